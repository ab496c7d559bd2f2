#include "core/sort/kernels.h"

namespace th::sort {

using namespace detail;

// By cpu::Level: baseline, AVX2, AVX-512.
const Kernels kKernels[cpu::kLevels] = {
    {
        .vectors = false,
        .sort_doubles = library_sort_doubles,
        .select_doubles = library_select,
        .in_order_from = in_order_scalar,
        .run = nullptr,
        .take = nullptr,
        .place_aside = place_aside_scalar,
        .write_zeros = write_zeros_scalar,
        .take_keys = nullptr,
        .count_few_keys = count_few_keys_scalar,
        .scatter_few_keys = scatter_few_keys_scalar,
        .gather_key = gather_scalar,
        .fill_streamed = fill_plain,
        .keys_other_than = others_scalar,
    },
    {
        .vectors = true,
        .sort_doubles = sort_avx2,
        .select_doubles = select_avx2,
        .in_order_from = in_order_avx2,
        .run = run_avx2,
        .take = take_avx2,
        .place_aside = place_aside_avx2,
        .write_zeros = write_zeros_avx2,
        .take_keys = take_keys_avx2,
        .count_few_keys = count_few_keys_avx2,
        .scatter_few_keys = scatter_few_keys_avx2,
        .gather_key = gather_avx2,
        .fill_streamed = fill_streamed_avx2,
        .keys_other_than = others_avx2,
    },
    {
        .vectors = true,
        .sort_doubles = sort_avx512,
        .select_doubles = select_avx512,
        .in_order_from = in_order_avx512,
        .run = run_avx512,
        .take = take_avx512,
        .place_aside = place_aside_avx512,
        .write_zeros = write_zeros_avx512,
        .take_keys = take_keys_avx512,
        .count_few_keys = count_few_keys_avx512,
        .scatter_few_keys = scatter_few_keys_avx512,
        .gather_key = gather_avx512,
        .fill_streamed = fill_streamed_avx2,
        .keys_other_than = others_avx512,
    },
};

}  // namespace th::sort

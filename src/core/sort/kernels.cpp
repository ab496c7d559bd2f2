/*
 * Lays the per-path functions into one constant table, a row per level, which kernels() indexes
 * with the numeric value of cpu::kLevel. The rows must therefore stand in the order of that enum:
 * the level field is only carried along and plays no part in the lookup. Designated initializers
 * leave an omitted entry null without an error, so a new kernel needs a line in each row, with
 * nullptr written out where the path has none. The AVX-512 row borrows the AVX2 versions of
 * fill_streamed and neighbour_steps. Every entry is a constant expression, so the table is ready
 * before any dynamic initializer runs.
 */
#include "core/sort/kernels.h"

#include <hwy/targets.h>

namespace th::sort {

using namespace detail;
using namespace sorting::detail;
using sorting::lomuto::kAvx2Kernels;
using sorting::lomuto::kAvx512Kernels;

namespace {

// The library's targets beyond a path: a lower bit is a wider target, and
// its versions differ in which AVX-512 targets they know, so each cap
// takes every bit below the widest target the path allows.
constexpr std::uint32_t kBeyondSsse3 = (HWY_SSSE3 << 1) - 1;
// Subtracting one from a single bit sets all the bits under it and leaves the bit itself clear, so
// AVX2 stays open to the library while the wider targets are shut. The cap above shifts first,
// which takes in its own bit too: were the bit 8, this form would give 7 and the shifted one 15,
// so the baseline path loses SSSE3 as well. The AVX-512 row needs no such mask and holds 0,
// barring nothing.
constexpr std::uint32_t kBeyondAvx2 = HWY_AVX2 - 1;

}  // namespace

// By cpu::Level: baseline, AVX2, AVX-512.
const Kernels kKernels[cpu::kLevels] = {
    {
        .level = cpu::Level::kBaseline,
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
        .neighbour_steps = neighbour_steps_sse2,
        .count_runs = count_runs,
        .write_runs = write_turned_scalar,
        .library_beyond = kBeyondSsse3,
        .gather_numbers = gather_numbers_plain,
        .number_groups = number_groups_plain,
        .count_groups = nullptr,
        .bracket = nullptr,
        .split_three = nullptr,
        .lomuto = nullptr,
    },
    {
        .level = cpu::Level::kAvx2,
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
        .neighbour_steps = neighbour_steps_avx2,
        .count_runs = count_runs_avx2,
        .write_runs = write_turned_avx2,
        .library_beyond = kBeyondAvx2,
        .gather_numbers = gather_numbers_avx2,
        .number_groups = number_groups_avx2,
        .count_groups = count_groups_avx2,
        .bracket = bracket_avx2,
        .split_three = split_three_avx2,
        .lomuto = &kAvx2Kernels,
    },
    {
        .level = cpu::Level::kAvx512,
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
        .neighbour_steps = neighbour_steps_avx2,
        .count_runs = count_runs_avx512,
        .write_runs = write_turned_avx512,
        .library_beyond = 0,
        .gather_numbers = gather_numbers_avx512,
        .number_groups = number_groups_avx512,
        .count_groups = count_groups_avx512,
        .bracket = bracket_avx512,
        .split_three = split_three_avx512,
        .lomuto = &kAvx512Kernels,
    },
};

}  // namespace th::sort

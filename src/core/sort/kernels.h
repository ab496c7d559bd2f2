// The sort engine's kernels of one vector path: one table per path
// (AVX-512, AVX2, baseline), the one cpu::kLevel names picked by
// kernels(). The engine calls through it rather than asking the processor
// at each site, so a path is one row of entries, and which code a call
// runs on a path is read here.
//
// Entries marked "vector paths" are null on the baseline path: their
// callers run only where `vectors` holds (the take while loading, keys
// sorted as doubles, the wide splits of the pool's small sorts), or take
// null for a pass without vectors (the partitions', argpartition's).
//
// The per-path functions are declared below, in detail, and defined by
// the file of their idea; kernels.cpp lays them into the tables. The
// partition's passes of sorting/ (their *_kernels files, built in the same
// library as the core) have rows here too, so that no file of the engine
// picks a path of its own; their types are only named here, and defined
// by those files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cpu_features.h"
#include "core/sort/few_key_count.h"
#include "core/sort/key_sort.h"
#include "core/sort/quicksort_avx2.h"
#include "core/sort/quicksort_avx512.h"

namespace th::sorting::detail {
struct Requested;      // many_kth_kernels.h
struct Ranked;         // partition_kernels.h
struct BracketCounts;  // partition_kernels.h
}  // namespace th::sorting::detail

namespace th::sorting::lomuto {
struct VectorKernels;  // lomuto_kernels.h
}  // namespace th::sorting::lomuto

namespace th::sort {

namespace detail {
struct KeyIntake;  // key_sort.cpp
}  // namespace detail

struct Kernels {
    // The path's level: the row of a limit that differs by path (routes.h).
    cpu::Level level;
    // AVX2 or wider.
    bool vectors;

    // vector_sort.cpp: doubles finite and other than zero sorted in place
    // (the quicksort, or the library's on the baseline path); the several
    // positions of vector_select; how far a vector test finds doubles in
    // order (0 when they are not; the baseline tests from 1 itself).
    void (*sort_doubles)(double* values, std::size_t n) noexcept;
    void (*select_doubles)(double* values, std::size_t n, const std::size_t* at, std::size_t count) noexcept;
    std::size_t (*in_order_from)(const double* x, std::size_t n) noexcept;

    // quicksort_avx2.h and quicksort_avx512.h, vector paths: F64Sort's run
    // test and take; and, on every path, its laying back of the values aside.
    int (*run)(const double* values, std::size_t n) noexcept;
    std::size_t (*take)(const double* in, std::size_t m, double pivot, TakeNumbers how, bool mixed,
                        Intake& to) noexcept;
    void (*place_aside)(const double* aside, std::size_t n, double* zeros, double* nans) noexcept;
    void (*write_zeros)(const std::uint64_t* signs, std::size_t n, double* out) noexcept;

    // key_sort.cpp, vector paths: KeySort's take of a piece (`mixed`: cut
    // every vector, without the branch between the two ways).
    void (*take_keys)(const std::uint64_t* in, std::size_t m, detail::KeyIntake& to, bool mixed) noexcept;

    // few_key_count.cpp: the passes of few_key_count.h (fill_streamed from
    // kStreamedFill values on).
    bool (*count_few_keys)(const double* values, std::size_t m, const FewKeys& keys, std::size_t* counts) noexcept;
    void (*scatter_few_keys)(const double* values, std::size_t m, std::size_t first, const FewKeys& keys,
                             double* order, std::size_t* at, const std::size_t* end) noexcept;
    std::size_t (*gather_key)(const double* values, std::size_t m, double key, bool nan, double* out) noexcept;
    void (*fill_streamed)(double* out, std::size_t n, double value) noexcept;

    // keys_apart.cpp: keys_other_than.
    std::size_t (*keys_other_than)(const std::uint64_t* keys, std::size_t m, const std::uint64_t* few,
                                   std::size_t count, std::uint64_t* out) noexcept;

    // runs.cpp: the steps between neighbours of values[from - 1, end) that
    // the run detector reads (bit 0 a rise, bit 1 a fall, bit 2 a tie; bit 3
    // alone for a NaN).
    unsigned (*neighbour_steps)(const double* values, std::size_t from, std::size_t end) noexcept;

    // key_runs.cpp: the runs of sorted keys counted, and the first key of
    // each written, turned back by `turn` (out_end: where the room for
    // them ends, which no store passes).
    std::size_t (*count_runs)(const std::uint64_t* keys, std::size_t n) noexcept;
    std::size_t (*write_runs)(detail::TurnBack turn, const std::uint64_t* keys, std::size_t n, std::uint64_t* out,
                              const std::uint64_t* out_end) noexcept;

    // vector_sort.cpp: the library's targets (its bits) beyond this path,
    // which it is kept from before its first sort.
    std::uint32_t library_beyond;

    // sorting/many_kth_kernels.cpp: a lane's numbers gathered (a zero as
    // +0.0), each value's group numbered in a byte, and (vector paths) the
    // groups counted by a compare with each one in use.
    std::size_t (*gather_numbers)(const double* x, std::size_t n, double* numbers) noexcept;
    void (*number_groups)(const double* x, std::size_t n, const sorting::detail::Requested& r,
                          std::uint8_t* groups) noexcept;
    void (*count_groups)(const std::uint8_t* groups, std::size_t n, std::size_t used, std::size_t* counts) noexcept;

    // sorting/partition_kernels.cpp, vector paths: bracket_and_select's
    // pass, and the split of a lane around one requested value.
    sorting::detail::BracketCounts (*bracket)(const double* x, std::size_t n, double low, double high,
                                              bool open_low, bool nan_high, std::uint64_t* scratch) noexcept;
    void (*split_three)(const double* x, std::size_t n, const sorting::detail::Ranked& v, double* out) noexcept;

    // sorting/lomuto_kernels.cpp, vector paths: the vector Lomuto
    // partition's kernels (argpartition's passes).
    const sorting::lomuto::VectorKernels* lomuto;
};

extern const Kernels kKernels[cpu::kLevels];

// The table of the path this process runs (cpu_features.h).
inline const Kernels& kernels() noexcept { return kKernels[static_cast<std::size_t>(cpu::kLevel)]; }

namespace detail {

// The per-path functions of the tables, by the file that defines them.
// vector_sort.cpp
void library_sort_doubles(double* values, std::size_t n) noexcept;
void library_select(double* values, std::size_t n, const std::size_t* at, std::size_t count) noexcept;
std::size_t in_order_avx512(const double* x, std::size_t n) noexcept;
std::size_t in_order_avx2(const double* x, std::size_t n) noexcept;
std::size_t in_order_scalar(const double* x, std::size_t n) noexcept;
// f64_sort.cpp
void place_aside_scalar(const double* aside, std::size_t n, double* zeros, double* nans) noexcept;
void write_zeros_scalar(const std::uint64_t* signs, std::size_t n, double* out) noexcept;
// key_sort.cpp
void take_keys_avx512(const std::uint64_t* in, std::size_t m, KeyIntake& to, bool mixed) noexcept;
void take_keys_avx2(const std::uint64_t* in, std::size_t m, KeyIntake& to, bool mixed) noexcept;
// few_key_count.cpp
bool count_few_keys_avx512(const double* values, std::size_t m, const FewKeys& keys, std::size_t* counts) noexcept;
bool count_few_keys_avx2(const double* values, std::size_t m, const FewKeys& keys, std::size_t* counts) noexcept;
bool count_few_keys_scalar(const double* values, std::size_t m, const FewKeys& keys, std::size_t* counts) noexcept;
void scatter_few_keys_avx512(const double* values, std::size_t m, std::size_t first, const FewKeys& keys,
                             double* order, std::size_t* at, const std::size_t* end) noexcept;
void scatter_few_keys_avx2(const double* values, std::size_t m, std::size_t first, const FewKeys& keys,
                           double* order, std::size_t* at, const std::size_t* end) noexcept;
void scatter_few_keys_scalar(const double* values, std::size_t m, std::size_t first, const FewKeys& keys,
                             double* order, std::size_t* at, const std::size_t* end) noexcept;
std::size_t gather_avx512(const double* values, std::size_t m, double key, bool nan, double* out) noexcept;
std::size_t gather_avx2(const double* values, std::size_t m, double key, bool nan, double* out) noexcept;
std::size_t gather_scalar(const double* values, std::size_t m, double key, bool nan, double* out) noexcept;
void fill_streamed_avx2(double* out, std::size_t n, double value) noexcept;
void fill_plain(double* out, std::size_t n, double value) noexcept;
// keys_apart.cpp
std::size_t others_avx512(const std::uint64_t* keys, std::size_t m, const std::uint64_t* few, std::size_t count,
                          std::uint64_t* out) noexcept;
std::size_t others_avx2(const std::uint64_t* keys, std::size_t m, const std::uint64_t* few, std::size_t count,
                        std::uint64_t* out) noexcept;
std::size_t others_scalar(const std::uint64_t* keys, std::size_t m, const std::uint64_t* few, std::size_t count,
                          std::uint64_t* out) noexcept;
// runs.cpp
unsigned neighbour_steps_sse2(const double* values, std::size_t from, std::size_t end) noexcept;
unsigned neighbour_steps_avx2(const double* values, std::size_t from, std::size_t end) noexcept;
// key_runs.cpp
std::size_t count_runs(const std::uint64_t* keys, std::size_t n) noexcept;
std::size_t count_runs_avx2(const std::uint64_t* keys, std::size_t n) noexcept;
std::size_t count_runs_avx512(const std::uint64_t* keys, std::size_t n) noexcept;
std::size_t write_turned_scalar(TurnBack turn, const std::uint64_t* keys, std::size_t n, std::uint64_t* out,
                                const std::uint64_t* out_end) noexcept;
std::size_t write_turned_avx2(TurnBack turn, const std::uint64_t* keys, std::size_t n, std::uint64_t* out,
                              const std::uint64_t* out_end) noexcept;
std::size_t write_turned_avx512(TurnBack turn, const std::uint64_t* keys, std::size_t n, std::uint64_t* out,
                                const std::uint64_t* out_end) noexcept;

}  // namespace detail

}  // namespace th::sort

namespace th::sorting::detail {

// many_kth_kernels.cpp
std::size_t gather_numbers_plain(const double* x, std::size_t n, double* numbers) noexcept;
std::size_t gather_numbers_avx2(const double* x, std::size_t n, double* numbers) noexcept;
std::size_t gather_numbers_avx512(const double* x, std::size_t n, double* numbers) noexcept;
void number_groups_plain(const double* x, std::size_t n, const Requested& r, std::uint8_t* groups) noexcept;
void number_groups_avx2(const double* x, std::size_t n, const Requested& r, std::uint8_t* groups) noexcept;
void number_groups_avx512(const double* x, std::size_t n, const Requested& r, std::uint8_t* groups) noexcept;
void count_groups_avx2(const std::uint8_t* groups, std::size_t n, std::size_t used, std::size_t* counts) noexcept;
void count_groups_avx512(const std::uint8_t* groups, std::size_t n, std::size_t used, std::size_t* counts) noexcept;
// partition_kernels.cpp
BracketCounts bracket_avx2(const double* x, std::size_t n, double low, double high, bool open_low, bool nan_high,
                           std::uint64_t* scratch) noexcept;
BracketCounts bracket_avx512(const double* x, std::size_t n, double low, double high, bool open_low, bool nan_high,
                             std::uint64_t* scratch) noexcept;
void split_three_avx2(const double* x, std::size_t n, const Ranked& v, double* out) noexcept;
void split_three_avx512(const double* x, std::size_t n, const Ranked& v, double* out) noexcept;

}  // namespace th::sorting::detail

namespace th::sorting::lomuto {

// lomuto_kernels.cpp
extern const VectorKernels kAvx2Kernels;
extern const VectorKernels kAvx512Kernels;

}  // namespace th::sorting::lomuto

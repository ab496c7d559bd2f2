// The Lomuto partition's steps over a lane of argpartition, a vector of
// pairs at a time on AVX2 and AVX-512: the kernels of its passes, of its
// first pass's reading of the lane, and of its runs of steps that only move
// the pivot. The selection that drives them is argpartition_kernels.cpp.
#pragma once

#include <cstddef>
#include <utility>

namespace th::sorting::lomuto {

// A lane of argpartition: each value beside its flat position, in two
// arrays, the positions already as the doubles of the result (exact below
// 2**53), moved as they are.
struct Pairs {
    double* value;
    double* position;

    void swap(std::size_t i, std::size_t j) const noexcept {
        std::swap(value[i], value[j]);
        std::swap(position[i], position[j]);
    }
};

// One step of the Lomuto pass, for the pair at m: the front's new end.
inline std::size_t lomuto_step(const Pairs& p, std::size_t s, std::size_t m, double pivot, bool nan_pivot) noexcept {
    const double x = p.value[m];
    if (!(nan_pivot ? x == x : x < pivot)) return s;
    p.swap(s, m);
    return s + 1;
}

// The steps of a pass for the pairs m..end, the front ending at s (it
// starts at `first`, the pass's first place), around `pivot` (nan_pivot:
// the pivot is a NaN, before which every number comes): the front's new
// end. `lane`, where given, is the lane along the last axis that the first
// pass reads as it goes, its first pair's position `first_position` (see
// lomuto_kernels.cpp). Only called where the processor has the path's
// instructions.
std::size_t lomuto_steps_avx512(const Pairs& p, std::size_t first, std::size_t s, std::size_t m, std::size_t end,
                                double pivot, bool nan_pivot, const double* lane, double first_position) noexcept;
std::size_t lomuto_steps_avx2(const Pairs& p, std::size_t first, std::size_t s, std::size_t m, std::size_t end,
                              double pivot, bool nan_pivot, const double* lane, double first_position) noexcept;

// The first pass's reading of a lane along the last axis into p[from, to),
// a vector at a time (eight pairs or four) up to the last whole vector:
// the positions count up as doubles (exact), since a conversion from
// integers has no vector instruction below AVX-512. Returns where it stopped.
std::size_t read_run_avx512(const Pairs& p, const double* lane, double first_position, std::size_t from,
                            std::size_t to) noexcept;
std::size_t read_run_avx2(const Pairs& p, const double* lane, double first_position, std::size_t from,
                          std::size_t to) noexcept;

// Where skip_runs stopped, and the pivot then.
struct SkipRun {
    std::size_t low;
    double top_value;
    double top_position;
};

// The quickselect's steps whose pivot is not above `lowest` (they only
// move the pivot), a vector of step pairs at a time from `low`, the pivot
// held as (top_value, top_position): see lomuto_kernels.cpp.
SkipRun skip_runs_avx512(const Pairs& p, std::size_t low, std::size_t high, std::size_t k, double lowest,
                         double top_value, double top_position) noexcept;
SkipRun skip_runs_avx2(const Pairs& p, std::size_t low, std::size_t high, std::size_t k, double lowest,
                       double top_value, double top_position) noexcept;

}  // namespace th::sorting::lomuto

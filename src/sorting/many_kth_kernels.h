// partition at several positions of a lane: every requested value selected
// in one multi-selection, then the lane split into all their groups in one
// scatter, where a split per value would pass over the lane once for each.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/sort/routes.h"
#include "core/storage.h"

namespace th::sorting::detail {

// Up to this many requested positions a lane takes the groups' route
// (Route::part_many_kth); its group numbers fit a byte.
using sort::kGroupedKthMost;

// The requested values of a lane, distinct and ascending: the numbers as
// doubles (a zero as +0.0, which compares equal to both), and whether NaN
// is among them, after every number. A value's group is the count of the
// numbers below it plus the count not above it; a NaN's is the count of
// numbers plus the count of all requested values. The vector paths' passes
// take it (core/sort/kernels.h).
struct Requested {
    // Past `count`, +inf: below no value, so a search may read them.
    std::array<double, kGroupedKthMost + 1> numbers;
    std::size_t count;  // of numbers
    std::size_t nan_group;
};

// The working room of the route (each value's group), for lanes of up to
// `length` values, taken once per call from the element storage (reused
// already faulted in).
class GroupScratch {
public:
    explicit GroupScratch(std::size_t length) : groups_(length) {}
    std::uint8_t* groups() noexcept { return groups_.data(); }

private:
    ScratchArray<std::uint8_t> groups_;
};

// The keys (core/sort/keys.h) of the values at the positions `kth` of
// the lane's NaN-last order, distinct and ascending, by one selection of
// all of them among the lane's numbers, copied to room[0, n) (the output,
// say, which is written later anyway). kth: ascending, without repeats,
// each below n.
std::vector<std::uint64_t> select_many(const double* x, std::size_t n, const std::vector<std::size_t>& kth,
                                       double* room);

// out[0, n): x's values grouped by where their key falls among `keys`
// (distinct, ascending, at most kGroupedKthMost): below the first, equal
// to it, between it and the next, ...; each group in lane order.
void split_into_groups(const double* x, std::size_t n, const std::vector<std::uint64_t>& keys, GroupScratch& scratch,
                       double* out);

}  // namespace th::sorting::detail

// partition at several positions of a lane: every requested value selected
// in one multi-selection, then the lane split into all their groups in one
// scatter, where a split per value would pass over the lane once for each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace th::sorting::detail {

// Up to this many requested positions a lane takes the groups' route; its
// group numbers (twice the values, plus one) fit a byte.
constexpr std::size_t kGroupedKthMost = 16;

// The working room of the route (each value's group), for lanes of up to `length` values,
// allocated once per call.
class GroupScratch {
public:
    explicit GroupScratch(std::size_t length) : groups_(new std::uint8_t[length]) {}
    std::uint8_t* groups() noexcept { return groups_.get(); }

private:
    std::unique_ptr<std::uint8_t[]> groups_;
};

// out[0, n): x's values grouped by where their key falls among the keys of
// the values at the positions `kth` of the lane's NaN-last order (below
// the first, equal to it, between it and the next, ...), each group in
// lane order. kth: ascending, without repeats, each below n, at most
// kGroupedKthMost of them.
void split_at_many(const double* x, std::size_t n, const std::vector<std::size_t>& kth, GroupScratch& scratch,
                   double* out);

}  // namespace th::sorting::detail

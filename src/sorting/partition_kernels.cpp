#include "sorting/partition_kernels.h"

#include <algorithm>
#include <utility>

#include "core/axis.h"
#include "core/sort/keys.h"

namespace th::sorting {
namespace {

// Selection by the NaN-last ordering, then a stable split around the chosen
// value: smaller, equal (IEEE ==, so ±0.0 together), then the rest. Earlier
// positions stay in place, since each split keeps the blocks before them.
void partition_lane(std::vector<double>& lane, const std::vector<std::size_t>& kth, std::vector<double>& scratch) {
    for (std::size_t k : kth) {
        scratch.assign(lane.begin(), lane.end());
        std::nth_element(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(k), scratch.end(),
                         nan_last_less);
        const double v = scratch[k];
        scratch.clear();
        for (double x : lane)
            if (nan_last_less(x, v)) scratch.push_back(x);
        for (double x : lane)
            if (x == v) scratch.push_back(x);
        for (double x : lane)
            if (!nan_last_less(x, v) && !(x == v)) scratch.push_back(x);
        lane.swap(scratch);
    }
}

// The Lomuto quickselect that defines argpartition's permutation, run for
// each k over the part of the lane after the previous k (whose left side is
// already in place), comparing NaN-last.
void argpartition_lane(std::vector<std::pair<double, std::size_t>>& pairs, const std::vector<std::size_t>& kth) {
    if (pairs.size() < 2) return;
    std::size_t lo = 0;
    for (std::size_t k : kth) {
        std::size_t low = lo;
        std::size_t high = pairs.size() - 1;
        while (low < high) {
            std::swap(pairs[(low + high) / 2], pairs[high]);
            const double pivot = pairs[high].first;
            std::size_t s = low;
            for (std::size_t m = low; m < high; ++m)
                if (nan_last_less(pairs[m].first, pivot)) std::swap(pairs[s++], pairs[m]);
            std::swap(pairs[s], pairs[high]);
            if (s == k) break;
            if (s < k)
                low = s + 1;
            else
                high = s - 1;
        }
        lo = k + 1;
    }
}

}  // namespace

F64Array partition_lanes(const F64Array& flat, std::size_t axis, const std::vector<std::size_t>& kth) {
    F64Array out = flat.copy();
    // No lanes, no scratch: an axis of an empty array may be 2**62 long, and
    // an empty axis may have 2**62 empty lanes beside it.
    if (out.size() == 0) return out;
    const AxisSplit split = split_at_axis(flat.shape(), axis);
    double* data = out.origin();
    std::vector<double> lane(split.length);
    std::vector<double> scratch;
    for (std::size_t k = 0; k < split.lanes(); ++k) {
        const std::size_t start = split.lane_start(k);
        for (std::size_t i = 0; i < split.length; ++i) lane[i] = data[start + i * split.inner];
        partition_lane(lane, kth, scratch);
        for (std::size_t i = 0; i < split.length; ++i) data[start + i * split.inner] = lane[i];
    }
    return out;
}

F64Array argpartition_lanes(const F64Array& flat, std::size_t axis, const std::vector<std::size_t>& kth) {
    F64Array out = F64Array::uninitialized(flat.shape());
    const double* values = flat.origin();
    double* to = out.origin();
    for (std::size_t p = 0; p < out.size(); ++p) to[p] = static_cast<double>(p);
    if (out.size() == 0) return out;
    const AxisSplit split = split_at_axis(flat.shape(), axis);
    std::vector<std::pair<double, std::size_t>> pairs(split.length);
    for (std::size_t k = 0; k < split.lanes(); ++k) {
        const std::size_t start = split.lane_start(k);
        for (std::size_t i = 0; i < split.length; ++i) {
            const std::size_t p = start + i * split.inner;
            pairs[i] = {values[p], p};
        }
        argpartition_lane(pairs, kth);
        for (std::size_t i = 0; i < split.length; ++i)
            to[start + i * split.inner] = static_cast<double>(pairs[i].second);
    }
    return out;
}

}  // namespace th::sorting

#include "sorting/partition_kernels.h"

#include <algorithm>
#include <utility>

#include "core/ordering.h"

namespace th::sorting {
namespace {

struct LaneGeometry {
    std::size_t length;
    std::size_t inner;
    std::size_t count;
    // Row-major position of lane k's first element.
    std::size_t start(std::size_t k) const noexcept { return k % inner + length * inner * (k / inner); }
};

LaneGeometry geometry(const Shape& shape, std::size_t axis) {
    std::size_t inner = 1;
    for (std::size_t d = axis + 1; d < shape.size(); ++d) inner *= shape[d];
    const std::size_t length = shape[axis];
    const std::size_t total = F64Array::size_of(shape);
    return LaneGeometry{length, inner, length * inner == 0 ? 0 : total / length};
}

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
    const LaneGeometry g = geometry(flat.shape(), axis);
    // No lanes, no scratch: the axis of an empty array may be 2**62 long.
    if (g.count == 0) return out;
    double* data = out.origin();
    std::vector<double> lane(g.length);
    std::vector<double> scratch;
    for (std::size_t k = 0; k < g.count; ++k) {
        const std::size_t start = g.start(k);
        for (std::size_t i = 0; i < g.length; ++i) lane[i] = data[start + i * g.inner];
        partition_lane(lane, kth, scratch);
        for (std::size_t i = 0; i < g.length; ++i) data[start + i * g.inner] = lane[i];
    }
    return out;
}

F64Array argpartition_lanes(const F64Array& flat, std::size_t axis, const std::vector<std::size_t>& kth) {
    F64Array out = F64Array::uninitialized(flat.shape());
    const LaneGeometry g = geometry(flat.shape(), axis);
    const double* values = flat.origin();
    double* to = out.origin();
    for (std::size_t p = 0; p < out.size(); ++p) to[p] = static_cast<double>(p);
    if (g.count == 0) return out;
    std::vector<std::pair<double, std::size_t>> pairs(g.length);
    for (std::size_t k = 0; k < g.count; ++k) {
        const std::size_t start = g.start(k);
        for (std::size_t i = 0; i < g.length; ++i) {
            const std::size_t p = start + i * g.inner;
            pairs[i] = {values[p], p};
        }
        argpartition_lane(pairs, kth);
        for (std::size_t i = 0; i < g.length; ++i) to[start + i * g.inner] = static_cast<double>(pairs[i].second);
    }
    return out;
}

}  // namespace th::sorting

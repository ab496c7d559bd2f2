#include "searching/searching_kernels.h"

#include <algorithm>

#include "core/lanes.h"
#include "core/nd_walk.h"
#include "core/pool.h"

namespace th::searching {
namespace {

// The three-argument choice runs in pieces of this many elements: bounds
// that depend on the length alone, and one piece (inline) for small input.
constexpr std::size_t kChoosePiece = std::size_t{1} << 16;

// The view with its axes of length 1 dropped and the axes its strides chain
// through merged: the same elements in the same row-major order, in as few
// and as long lanes as its layout allows.
ArrayView merged_axes(const ArrayView& view) {
    const WalkPlan plan = plan_walk<1>(view.shape, {&view.strides});
    ArrayView merged{view.origin, plan.shape, Strides(plan.shape.size(), 0)};
    for (std::size_t d = 0; d < plan.shape.size(); ++d) merged.strides[d] = plan.step(0, d);
    return merged;
}

// f(k, lane) for the lanes of the merged view along the axis that
// pick_axis(merged) names, in lane order, until f returns false.
template <class PickAxis, class F>
void walk_lanes(const ArrayView& view, PickAxis pick_axis, F&& f) {
    if (view.size() == 0) return;
    const ArrayView merged = merged_axes(view);
    if (merged.ndim() == 0) {
        f(std::size_t{0}, Lane{view.origin, 0, 1});
        return;
    }
    bool stopped = false;
    for_each_lane(merged, pick_axis(merged), kSerialLanes, [&](std::size_t k, Lane lane) {
        if (!stopped) stopped = !f(k, lane);
    });
}

// f(p, x) for every element with its flat position, in row-major order,
// until f returns false. The lanes run along the last axis and are numbered
// in row-major order, so lane k holds the flat positions from k * length on.
template <class F>
void walk(const ArrayView& view, F&& f) {
    const auto last_axis = [](const ArrayView& merged) { return merged.ndim() - 1; };
    walk_lanes(view, last_axis, [&](std::size_t k, Lane lane) {
        const std::size_t first = k * lane.length;
        for (std::size_t i = 0; i < lane.length; ++i)
            if (!f(first + i, lane[i])) return false;
        return true;
    });
}

// f(x) for every element in an order of the layout's choosing, until f
// returns false: for answers that need no position. The lanes run along the
// longest axis, since every lane costs a call beside its elements and a
// transposed array's last axis may be a short one.
template <class F>
void walk_values(const ArrayView& view, F&& f) {
    const auto longest_axis = [](const ArrayView& merged) {
        std::size_t axis = 0;
        for (std::size_t d = 1; d < merged.ndim(); ++d)
            if (merged.shape[d] > merged.shape[axis]) axis = d;
        return axis;
    };
    walk_lanes(view, longest_axis, [&](std::size_t, Lane lane) {
        for (std::size_t i = 0; i < lane.length; ++i)
            if (!f(lane[i])) return false;
        return true;
    });
}

}  // namespace

bool any_element_nonzero(const ArrayView& view) {
    bool any = false;
    walk_values(view, [&](double x) { return !(any = is_nonzero(x)); });
    return any;
}

std::vector<std::vector<std::uint64_t>> nonzero_indices(const ArrayView& view, bool reserve) {
    const std::size_t ndim = view.ndim();
    std::vector<std::vector<std::uint64_t>> lists(std::max<std::size_t>(ndim, 1));
    if (reserve)
        for (auto& list : lists) list.reserve(view.size());
    if (ndim == 0) {
        walk(view, [&](std::size_t, double x) {
            if (is_nonzero(x)) lists[0].push_back(0);
            return true;
        });
        return lists;
    }
    // The index of each position is carried from the one before, as an
    // odometer: the walk goes in row-major order, and a step costs less
    // than dividing a nonzero's position by every length.
    SmallVec<std::size_t> index(ndim, 0);
    walk(view, [&](std::size_t, double x) {
        if (is_nonzero(x))
            for (std::size_t d = 0; d < ndim; ++d) lists[d].push_back(index[d]);
        for (std::size_t d = ndim; d-- > 0;) {
            if (++index[d] < view.shape[d]) break;
            index[d] = 0;
        }
        return true;
    });
    return lists;
}

std::vector<double> flat_nonzero_positions(const ArrayView& view) {
    std::vector<double> positions;
    walk(view, [&](std::size_t p, double x) {
        if (is_nonzero(x)) positions.push_back(static_cast<double>(p));
        return true;
    });
    return positions;
}

std::uint64_t count_nonzero_elements(const ArrayView& view, std::uint64_t start) {
    walk_values(view, [&](double x) {
        start += is_nonzero(x) ? 1 : 0;
        return true;
    });
    return start;
}

std::vector<double> choose(const std::vector<double>& condition, const std::vector<double>& x,
                           const std::vector<double>& y) {
    const std::size_t m = std::min({condition.size(), x.size(), y.size()});
    std::vector<double> out(m);
    pool::parallel_for(m, kChoosePiece, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) out[i] = is_nonzero(condition[i]) ? x[i] : y[i];
    });
    return out;
}

std::vector<double> extract(const std::vector<double>& condition, const std::vector<double>& values) {
    const std::size_t m = std::min(condition.size(), values.size());
    std::vector<double> out;
    for (std::size_t j = 0; j < m; ++j)
        if (is_nonzero(condition[j])) out.push_back(values[j]);
    return out;
}

F64Array counting(std::size_t n) {
    // Through the element storage, which answers a request beyond memory
    // with MemoryError rather than whatever the C++ allocator does.
    F64Array out = F64Array::uninitialized(Shape{n});
    double* values = out.origin();
    for (std::size_t i = 0; i < n; ++i) values[i] = static_cast<double>(i);
    return out;
}

}  // namespace th::searching

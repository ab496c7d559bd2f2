// Lanes along an axis: for every position of the other axes, the 1-D run
// of elements along the axis, as an origin, a stride and a length. Work
// along an axis (sorting, cumulative sums, reductions, transforms of each
// row or column) is written once over a Lane and serves every layout:
// row-major, column-major, transposed, reversed.
//
// Lanes are numbered in row-major order of the other axes; that number,
// never the order in which tasks finish, decides where a lane's result
// goes, so the output is the same bytes at any pool size. On the pool, the
// lanes are handed out in tasks of a fixed number of lanes.
//
//     F64Array sums = reduce_lanes(x.view(), axis, kSerialLanes, [](Lane lane) {
//         double s = 0.0;
//         for (std::size_t i = 0; i < lane.length; ++i) s += lane[i];
//         return s;
//     });
//
// The walk over the lanes is compiled once; a visit reaches it through one
// function pointer per lane.
#pragma once

#include <cstddef>

#include "core/f64array.h"

namespace th {

struct Lane {
    const double* origin;
    std::ptrdiff_t stride;
    std::size_t length;
    double operator[](std::size_t i) const noexcept { return origin[static_cast<std::ptrdiff_t>(i) * stride]; }
};

struct MutableLane {
    double* origin;
    std::ptrdiff_t stride;
    std::size_t length;
    double& operator[](std::size_t i) const noexcept { return origin[static_cast<std::ptrdiff_t>(i) * stride]; }
};

// Where lanes run: on the calling thread, or on the pool in tasks of a
// fixed number of lanes.
struct LaneSchedule {
    bool on_pool = false;
    std::size_t lanes_per_task = 1;
};

inline constexpr LaneSchedule kSerialLanes{};

// On the pool when the array holds at least `threshold` elements, in tasks
// of `lanes_per_task` lanes; on the calling thread below it.
LaneSchedule lane_schedule(std::size_t elements, std::size_t threshold, std::size_t lanes_per_task) noexcept;

// The lengths of a shape at every position but `axis`, in order: the shape
// of a reduction along that axis (empty for a 1-D shape). An axis at or
// past the end removes nothing.
Shape shape_without_axis(const Shape& shape, std::size_t axis);

// The lanes of a shape along one of its axes.
class LaneSet {
public:
    LaneSet(const Shape& shape, std::size_t axis);

    std::size_t count() const noexcept { return count_; }
    std::size_t length() const noexcept { return length_; }
    std::size_t axis() const noexcept { return axis_; }
    // The shape without the axis: one element per lane.
    const Shape& others() const noexcept { return others_; }
    // The element offset of lane k's first element in an array of this
    // shape with `strides`, from its logical element 0.
    std::ptrdiff_t offset(const Strides& strides, std::size_t k) const noexcept;

private:
    Shape others_;
    std::size_t axis_;
    std::size_t length_;
    std::size_t count_;
};

// visit(context, k, in, out) for one lane; `out` is the lane at the same
// position of the output, or empty when there is none.
// The lanes go by reference: a lane passed by value is copied to the
// stack in wide moves from the narrow stores that just made it, which the
// processor cannot forward, and that stall costs more than a short lane's
// work.
using LaneFn = void (*)(const void* context, std::size_t k, const Lane& in, const MutableLane& out);

namespace detail {
// Every lane of `in` along `axis`, in lane order within a task; with an
// output (origin and strides of an array of in's shape) its lanes beside.
void visit_lanes(const ArrayView& in, std::size_t axis, double* out_origin, const Strides* out_strides,
                 LaneSchedule schedule, LaneFn fn, const void* context);

template <class F>
LaneFn lane_fn() noexcept {
    return [](const void* context, std::size_t k, const Lane& in, const MutableLane& out) {
        (*static_cast<const F*>(context))(k, in, out);
    };
}
}  // namespace detail

// visit(k, lane) for every lane of `view` along `axis` (axis < ndim).
template <class Visit>
void for_each_lane(const ArrayView& view, std::size_t axis, LaneSchedule schedule, const Visit& visit) {
    auto each = [&visit](std::size_t k, Lane in, MutableLane) { visit(k, in); };
    detail::visit_lanes(view, axis, nullptr, nullptr, schedule, detail::lane_fn<decltype(each)>(), &each);
}

// f(lane) for every lane, placed at the lane's number in a new row-major
// array of the view's shape without `axis`.
template <class F>
F64Array reduce_lanes(const ArrayView& view, std::size_t axis, LaneSchedule schedule, const F& f) {
    F64Array out = F64Array::uninitialized(shape_without_axis(view.shape, axis));
    double* to = out.storage();
    auto each = [&f, to](std::size_t k, Lane in, MutableLane) { to[k] = f(in); };
    detail::visit_lanes(view, axis, nullptr, nullptr, schedule, detail::lane_fn<decltype(each)>(), &each);
    return out;
}

// f(in, out) for every lane: `out` is the lane at the same position of a
// new row-major array of the view's shape, which f fills.
template <class F>
F64Array map_lanes(const ArrayView& view, std::size_t axis, LaneSchedule schedule, const F& f) {
    F64Array out = F64Array::uninitialized(view.shape);
    auto each = [&f](std::size_t, Lane in, MutableLane to) { f(in, to); };
    detail::visit_lanes(view, axis, out.origin(), &out.strides(), schedule, detail::lane_fn<decltype(each)>(), &each);
    return out;
}

}  // namespace th

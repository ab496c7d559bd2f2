#include "core/lanes.h"

#include "core/errors.h"
#include "core/pool.h"

namespace th {

LaneSchedule lane_schedule(std::size_t elements, std::size_t threshold, std::size_t lanes_per_task) noexcept {
    return LaneSchedule{elements >= threshold, lanes_per_task ? lanes_per_task : 1};
}

Shape shape_without_axis(const Shape& shape, std::size_t axis) {
    Shape out = shape;
    if (axis < out.size()) out.erase(axis);
    return out;
}

LaneSet::LaneSet(const Shape& shape, std::size_t axis) : others_(shape_without_axis(shape, axis)), axis_(axis) {
    TH_CHECK(axis < shape.size(), "lanes along an axis the array does not have");
    length_ = shape[axis];
    count_ = F64Array::size_of(others_);
}

std::ptrdiff_t LaneSet::offset(const Strides& strides, std::size_t k) const noexcept {
    std::ptrdiff_t offset = 0;
    for (std::size_t d = others_.size(); d-- > 0;) {
        const std::size_t stride_axis = d < axis_ ? d : d + 1;
        offset += static_cast<std::ptrdiff_t>(k % others_[d]) * strides[stride_axis];
        k /= others_[d];
    }
    return offset;
}

namespace detail {

namespace {

// The strides of the axes other than `axis`.
Strides other_strides(const Strides& strides, std::size_t axis) {
    Strides out = strides;
    out.erase(axis);
    return out;
}

}  // namespace

void visit_lanes(const ArrayView& in, std::size_t axis, double* out_origin, const Strides* out_strides,
                 LaneSchedule schedule, LaneFn fn, const void* context) {
    const LaneSet lanes(in.shape, axis);
    if (lanes.count() == 0) return;
    const Shape& others = lanes.others();
    const Strides in_others = other_strides(in.strides, axis);
    const Strides out_others = out_strides ? other_strides(*out_strides, axis) : Strides(others.size(), 0);
    const std::ptrdiff_t in_stride = in.strides[axis];
    const std::ptrdiff_t out_stride = out_strides ? (*out_strides)[axis] : 0;
    const std::size_t length = lanes.length();
    const std::size_t nd = others.size();

    // Lanes [first, last) in order: the position among the other axes is
    // carried from one lane to the next, as an odometer. A visit may write
    // any memory as far as the compiler knows, so what the odometer reads is
    // held in locals here: after each visit it reloads one level, not the
    // chain of references to the vectors, and short lanes stay cheap.
    const auto task = [&, fn, context, nd](std::size_t first, std::size_t last) {
        const std::size_t* const sizes = others.data();
        const std::ptrdiff_t* const in_steps = in_others.data();
        const std::ptrdiff_t* const out_steps = out_others.data();
        SmallVec<std::size_t> index(nd, 0);
        std::size_t rest = first;
        Lane in_lane{in.origin, in_stride, length};
        MutableLane out_lane{out_origin, out_stride, out_origin ? length : 0};
        for (std::size_t d = nd; d-- > 0;) {
            index[d] = rest % sizes[d];
            rest /= sizes[d];
            in_lane.origin += static_cast<std::ptrdiff_t>(index[d]) * in_steps[d];
            if (out_lane.origin) out_lane.origin += static_cast<std::ptrdiff_t>(index[d]) * out_steps[d];
        }
        for (std::size_t k = first;;) {
            fn(context, k, in_lane, out_lane);
            if (++k == last) break;
            for (std::size_t d = nd; d-- > 0;) {
                in_lane.origin += in_steps[d];
                if (out_lane.origin) out_lane.origin += out_steps[d];
                if (++index[d] < sizes[d]) break;
                in_lane.origin -= static_cast<std::ptrdiff_t>(sizes[d]) * in_steps[d];
                if (out_lane.origin) out_lane.origin -= static_cast<std::ptrdiff_t>(sizes[d]) * out_steps[d];
                index[d] = 0;
            }
        }
    };
    pool::for_pieces(lanes.count(), schedule.lanes_per_task, schedule.on_pool, task);
}

}  // namespace detail

}  // namespace th

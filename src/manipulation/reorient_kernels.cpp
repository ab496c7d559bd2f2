// The reorientation cores. Most are a strided view of the input (axes
// reversed, swapped or repeated) copied in one walk.
#include <algorithm>
#include <cstring>

#include "manipulation/manipulation_kernels.h"
#include "core/broadcast.h"

namespace th::manip {
namespace {

// The shortest block, in elements (4 KiB), that tiling copies as a whole
// rather than walking its copies.
constexpr std::size_t kCopiedBlockMin = 512;

// Reads axis d backwards: origin at its last position, stride negated.
void reverse_axis(ArrayView& v, std::size_t d) {
    if (v.shape[d] == 0) return;
    v.origin += static_cast<std::ptrdiff_t>(v.shape[d] - 1) * v.strides[d];
    v.strides[d] = -v.strides[d];
}

}  // namespace

F64Array flip_data(const F64Array& a, std::optional<std::size_t> axis) {
    ArrayView v = a.view();
    if (!axis) {
        for (std::size_t d = 0; d < v.ndim(); ++d) reverse_axis(v, d);
    } else if (*axis < v.ndim()) {
        reverse_axis(v, *axis);
    }
    return row_major_copy(v);
}

F64Array roll_data(const F64Array& a, std::size_t axis, std::int64_t shift) {
    const std::size_t n = a.shape()[axis];
    if (n == 0) return row_major_copy(a.view());
    std::int64_t rem = shift % static_cast<std::int64_t>(n);
    if (rem < 0) rem += static_cast<std::int64_t>(n);
    const std::size_t s = static_cast<std::size_t>(rem);
    // Slab p lands at (p + s) mod n: two block copies.
    F64Array out = F64Array::uninitialized(a.shape());
    if (out.size() == 0) return out;
    const ArrayView src = a.view();
    const std::ptrdiff_t step = out.strides()[axis];
    copy_view_into(out.origin() + static_cast<std::ptrdiff_t>(s) * step, out.strides(), axis_range(src, axis, 0, n - s));
    if (s) copy_view_into(out.origin(), out.strides(), axis_range(src, axis, n - s, s));
    return out;
}

F64Array tile_data(const F64Array& a, const std::vector<std::uint64_t>& reps) {
    if (reps.empty()) return a.copy();
    // The final shape is checked before any copy is made.
    Shape padded = a.shape();
    while (padded.size() < reps.size()) padded.insert(0, 1);
    Shape final_shape = padded;
    std::optional<std::size_t> last_repeated;
    for (std::size_t i = 0; i < reps.size(); ++i) {
        if (reps[i] < 2) continue;
        last_repeated = i;
        if (!checked_mul(final_shape[i], static_cast<std::size_t>(reps[i]), final_shape[i]))
            throw ShapeError(ShapeErrorKind::Overflow);
    }
    checked_element_count(final_shape);
    // Gaining leading axes reinterprets the memory as row-major.
    const std::size_t lead = padded.size() - a.ndim();
    if (lead && !a.is_row_major()) throw ShapeError(ShapeErrorKind::IncompatibleLayout);
    if (!last_repeated) return lead ? reshape_data(a, std::move(padded)) : a.copy();

    // The memory order is that of joining copies along each repeated axis in
    // turn, the last join deciding it. The result is written in one pass:
    // every repeated axis is split into (copy, position), the copy axis
    // reading the source with stride 0.
    const Strides out_strides = joined_strides(final_shape, *last_repeated);
    F64Array out = F64Array::uninitialized_like(ArrayView{nullptr, final_shape, out_strides});
    if (out.size() == 0) return out;
    struct SplitAxis {
        std::size_t length;
        std::ptrdiff_t source;
        std::ptrdiff_t dest;
    };
    std::vector<SplitAxis> axes;
    for (std::size_t i = 0; i < padded.size(); ++i) {
        const std::ptrdiff_t source = i < lead ? 0 : a.strides()[i - lead];
        const std::ptrdiff_t dest = out.strides()[i];
        if (i < reps.size() && reps[i] >= 2)
            axes.push_back({static_cast<std::size_t>(reps[i]), 0, dest * static_cast<std::ptrdiff_t>(padded[i])});
        axes.push_back({padded[i], source, dest});
    }
    // Walked in the result's memory order, so the writes stream.
    std::stable_sort(axes.begin(), axes.end(), [](const SplitAxis& x, const SplitAxis& y) { return x.dest > y.dest; });
    // Copy axes outermost in the result's memory hold whole copies of the
    // block inside them: that block is written once from the source (a
    // transposing walk when the memory orders differ) and then copied as it
    // stands, one contiguous run per copy. Short blocks stay in the walk,
    // whose fill serves a repeated value better than many short copies.
    std::size_t copies = 1;
    std::size_t first_walked = 0;
    while (first_walked < axes.size() && axes[first_walked].source == 0 &&
           out.size() / (copies * axes[first_walked].length) >= kCopiedBlockMin)
        copies *= axes[first_walked++].length;
    ArrayView source{a.origin(), Shape{}, Strides{}};
    Strides dest;
    for (std::size_t i = first_walked; i < axes.size(); ++i) {
        source.shape.push_back(axes[i].length);
        source.strides.push_back(axes[i].source);
        dest.push_back(axes[i].dest);
    }
    copy_view_into(out.origin(), dest, source);
    const std::size_t block = out.size() / copies;
    for (std::size_t k = 1; k < copies; ++k) std::memcpy(out.origin() + k * block, out.origin(), block * sizeof(double));
    return out;
}

F64Array rot90_data(const F64Array& a, std::int64_t k) {
    const unsigned turns = static_cast<unsigned>(static_cast<std::uint64_t>(k) & 3u);
    if (turns == 0) return a.copy();
    ArrayView v = a.view();
    // One turn: out(i, j) = in(j, cols − 1 − i); two: both axes reversed;
    // three: out(i, j) = in(rows − 1 − j, i). Further axes ride along.
    if (turns == 2) {
        reverse_axis(v, 0);
        reverse_axis(v, 1);
    } else {
        reverse_axis(v, turns == 1 ? 1 : 0);
        std::swap(v.shape[0], v.shape[1]);
        std::swap(v.strides[0], v.strides[1]);
    }
    return row_major_copy(v);
}

F64Array swap_axes_data(const F64Array& a, std::size_t axis1, std::size_t axis2) {
    ArrayView v = a.view();
    std::swap(v.shape[axis1], v.shape[axis2]);
    std::swap(v.strides[axis1], v.strides[axis2]);
    return F64Array::copy_of_view(v);
}

F64Array expand_dims_data(const F64Array& a, std::size_t position) {
    Shape shape = a.shape();
    shape.insert(position, 1);
    return reshape_data(a, std::move(shape));
}

bool broadcast_data(const F64Array& a, const Shape& target, F64Array& out) {
    ArrayView v;
    if (!broadcast_view(a.view(), target, v)) return false;
    const std::size_t lead = target.size() - a.ndim();
    bool repeated = false;
    for (std::size_t d = 0; d < target.size(); ++d)
        repeated = repeated || (target[d] > 1 && (d < lead || a.shape()[d - lead] == 1));
    checked_element_count(target);
    // Nothing actually repeated: a plain copy, memory order kept.
    out = repeated ? row_major_copy(v) : F64Array::copy_of_view(v);
    return true;
}

F64Array column_major_values(const F64Array& a) {
    ArrayView v = a.view();
    std::reverse(v.shape.begin(), v.shape.end());
    std::reverse(v.strides.begin(), v.strides.end());
    F64Array out = row_major_copy(v);
    out.reshape_in_place(Shape{out.size()});
    return out;
}

}  // namespace th::manip

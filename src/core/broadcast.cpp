/*
 * Works out the common shape of two operands and the strides that let a smaller one be read as if
 * it filled that shape, then runs element kernels over the result. Shapes are aligned at their
 * last axes, and a stretched axis gets stride 0, so no operand is copied to size. broadcast_binary
 * sends an operand without axes to map_pass when the shapes differ; the other cases end in
 * elementwise_pass, which allocates the output and walks it together with its inputs.
 */
#include "core/broadcast.h"

#include <limits>

#include "core/errors.h"
#include "core/nd_walk.h"
#include "core/pool.h"

namespace th {

namespace {
[[noreturn]] void incompatible(const Shape& a, const Shape& b, BroadcastWording wording) {
    if (wording == BroadcastWording::Complex)
        throw_value_error("operands could not be broadcast together with shapes " + shape_text(a) + " " +
                          shape_text(b));
    throw_value_error("Incompatible shapes for broadcasting: " + shape_text(a) + " and " + shape_text(b));
}

// Length of axis k of `shape` once padded in front to n axes.
std::size_t padded_length(const Shape& shape, std::size_t n, std::size_t k) noexcept {
    // n must be at least shape.size(), or this unsigned subtraction wraps.
    std::size_t pad = n - shape.size();
    return k < pad ? 1 : shape[k - pad];
}
}  // namespace

bool broadcast_shapes(const Shape& a, const Shape& b, Shape& out) {
    const std::size_t n = a.size() > b.size() ? a.size() : b.size();
    Shape result(n);
    for (std::size_t k = 0; k < n; ++k) {
        std::size_t da = padded_length(a, n, k);
        std::size_t db = padded_length(b, n, k);
        if (da != 1 && db != 1 && da != db) return false;
        // A 1 yields to the other length, even to 0: (3, 1) with (4) gives (3, 4), and (1) with
        // (0) gives (0).
        result[k] = da == 1 ? db : da;
    }
    // Written only on success, so a failed call leaves out as it was.
    out = std::move(result);
    return true;
}

Shape broadcast_shape(const Shape& a, const Shape& b, BroadcastWording wording) {
    Shape result;
    if (!broadcast_shapes(a, b, result)) incompatible(a, b, wording);
    // A result with an empty axis may still have huge other axes; their
    // product must fit a signed size for the strides to exist.
    std::size_t product = 1;
    for (std::size_t d : result) {
        // A zero would hide the other lengths by making the product 0; skipped, (0, 2^40, 2^40)
        // still throws.
        if (d == 0) continue;
        if (!checked_mul(product, d, product) ||
            product > static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()))
            throw_value_error("Broadcasting failed");
    }
    return result;
}

Strides broadcast_strides(const Shape& shape, const Strides& strides, const Shape& result) {
    const std::size_t n = result.size();
    const std::size_t pad = n - shape.size();
    Strides out(n, 0);
    // The shape must already broadcast to result. Padded axes keep stride 0: shape (3, 1) with
    // strides (1, 1) read as (2, 3, 4) gets (0, 1, 0).
    for (std::size_t k = pad; k < n; ++k)
        out[k] = shape[k - pad] == result[k] ? strides[k - pad] : 0;
    return out;
}

// Only the view may stretch: length 3 against a target length of 1 fails. The new view keeps the
// origin, so positions along a stretched axis share one element.
bool broadcast_view(const ArrayView& view, const Shape& target, ArrayView& out) {
    if (view.ndim() > target.size()) return false;
    const std::size_t lead = target.size() - view.ndim();
    for (std::size_t d = 0; d < view.ndim(); ++d)
        if (view.shape[d] != target[lead + d] && view.shape[d] != 1) return false;
    out = ArrayView{view.origin, target, broadcast_strides(view.shape, view.strides, target)};
    return true;
}

LayoutClass broadcast_layout(const Shape& shape, const Shape& result) {
    const std::size_t n = result.size();
    Shape padded(n);
    for (std::size_t k = 0; k < n; ++k) padded[k] = padded_length(shape, n, k);
    // Strides are made from the shape alone; the operand's real memory order plays no part in this
    // class.
    Strides strides = row_major_strides(padded);
    for (std::size_t k = 0; k < n; ++k)
        if (padded[k] != result[k]) strides[k] = 0;
    return classify_layout(result, strides);
}

namespace detail {

F64Array elementwise_pass(const ElementKernel& kernel, Shape shape, Order order, const PassInputs& inputs,
                          bool parallel, std::size_t grain, bool flat) {
    F64Array out = uninitialized_in(order, std::move(shape));
    const ElementRun context{kernel.op, parallel && streams(out.size())};
    // run holds a pointer to context, so context must outlive the whole walk.
    const RunKernel run{kernel.run, &context};
    const std::size_t operands = inputs.count + 1;
    // Slot 0 is the output and the inputs follow, which limits inputs.count to 2.
    double* origins[3] = {out.origin(), nullptr, nullptr};
    const Strides* strides[3] = {&out.strides(), nullptr, nullptr};
    for (std::size_t j = 0; j < inputs.count; ++j) {
        origins[j + 1] = writable(inputs.origins[j]);
        strides[j + 1] = inputs.strides[j];
    }
    // Flat needs each operand contiguous in the output's own order: element i then lies at origin
    // + i, and pieces can be cut without regard to the axes.
    if (flat) {
        static constexpr std::ptrdiff_t kUnitSteps[3] = {1, 1, 1};
        pool::for_pieces(out.size(), grain, parallel, [&](std::size_t begin, std::size_t end) {
            double* at[3];
            for (std::size_t j = 0; j < operands; ++j) at[j] = origins[j] + begin;
            run(at, kUnitSteps, end - begin);
        });
        return out;
    }
    walk_lockstep(out.shape(), strides, origins, operands, order, parallel, grain, run);
    return out;
}

F64Array broadcast_binary(const ArrayView& a, const ArrayView& b, const ElementKernel& op) {
    if (a.shape == b.shape) {
        LayoutClass classes[2] = {classify_layout(a.shape, a.strides), classify_layout(b.shape, b.strides)};
        // Equal shapes are not enough: a row-major and a column-major operand hold the same index
        // at different offsets, so they take the strided walk.
        const bool flat = (classes[0].row && classes[1].row) || (classes[0].column && classes[1].column);
        const PassInputs inputs{2, {a.origin, b.origin}, {&a.strides, &b.strides}};
        return elementwise_pass(op, a.shape, collected_order(classes, 2), inputs,
                                a.size() >= kBinaryParallelThreshold, kElementwiseGrain, flat);
    }
    // The side records which argument the single value is, since swapping the arguments would
    // change an operation such as subtraction.
    if (a.ndim() == 0) return map_pass(op, b, a.origin, ScalarSide::Left, kBinaryParallelThreshold);
    if (b.ndim() == 0) return map_pass(op, a, b.origin, ScalarSide::Right, kBinaryParallelThreshold);
    Shape shape = broadcast_shape(a.shape, b.shape, BroadcastWording::Driver);
    LayoutClass classes[2] = {broadcast_layout(a.shape, shape), broadcast_layout(b.shape, shape)};
    Strides sa = broadcast_strides(a.shape, a.strides, shape);
    Strides sb = broadcast_strides(b.shape, b.strides, shape);
    const Order order = collected_order(classes, 2);
    // The result's size decides, not the operands': (1000, 1) with (1, 1000) makes a million
    // elements. It is read here because shape is moved away in the call below.
    const bool parallel = F64Array::size_of(shape) >= kBinaryParallelThreshold;
    return elementwise_pass(op, std::move(shape), order, PassInputs{2, {a.origin, b.origin}, {&sa, &sb}}, parallel,
                            kElementwiseGrain);
}

}  // namespace detail

}  // namespace th

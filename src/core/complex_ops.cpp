/*
 * Runs complex arithmetic, comparisons and magnitude over operands held as separate real and
 * imaginary views. The public functions pick a functor, whose kernel reaches the binary or unary
 * pass; that pass settles shape, strides and memory order, then hands over to one shared routine
 * that allocates the result and walks it. Operands only borrow their buffers, so these must
 * outlive the call.
 */
#include "core/complex_ops.h"

#include "core/complex_functors.h"
#include "core/layout.h"

namespace th {

namespace {

// The imaginary part of a real operand: one zero read through stride 0.
const double kZero = 0.0;

// With every stride 0, each index lands on the same zero, so a real operand of any size needs no
// imaginary buffer.
ArrayView zeros_view(const Shape& shape) { return ArrayView{&kZero, shape, Strides(shape.size(), 0)}; }

// One serial pass of a parts kernel: `outputs` new arrays of `shape` in
// `order`, then the input parts read through their strides.
NdArray parts_pass(const detail::PartsKernel& kernel, const Shape& shape, Order order, std::size_t inputs,
                   const double* const* origins, const Strides* const* strides) {
    // The buffers start uninitialized; the kernel writes each element once. An empty imag marks a
    // real result.
    NdArray out{uninitialized_in(order, shape), std::nullopt};
    if (kernel.outputs == 2) out.imag = uninitialized_in(order, shape);
    double* at[kMaxWalkOperands];
    const Strides* steps[kMaxWalkOperands];
    at[0] = out.data.origin();
    steps[0] = &out.data.strides();
    if (out.imag) {
        at[1] = out.imag->origin();
        steps[1] = &out.imag->strides();
    }
    // Inputs follow the outputs because parts_run looks for them there: a complex binary kernel
    // fills slots 0-1 with results and 2-5 with operand parts. Constness is dropped only to share
    // one pointer array; parts_run just reads these slots.
    for (std::size_t j = 0; j < inputs; ++j) {
        at[kernel.outputs + j] = writable(origins[j]);
        steps[kernel.outputs + j] = strides[j];
    }
    walk_lockstep(shape, steps, at, kernel.outputs + inputs, order, false, kElementwiseGrain,
                  RunKernel{kernel.run, kernel.op});
    return out;
}

}  // namespace

ComplexOperand complex_operand(const NdArray& value) {
    ArrayView real = value.data.view();
    // The zeros take their shape from real, so this must come before real is moved from.
    ArrayView imag = value.imag ? value.imag->view() : zeros_view(real.shape);
    return ComplexOperand{std::move(real), std::move(imag)};
}

// Having no axes, it broadcasts with stride 0 along each axis of the other operand. Both pointers
// must stay valid until the pass ends.
ComplexOperand complex_scalar(const double* real, const double* imag) {
    return ComplexOperand{ArrayView{real, Shape{}, Strides{}}, ArrayView{imag, Shape{}, Strides{}}};
}

namespace detail {

NdArray complex_binary_pass(const ComplexOperand& a, const ComplexOperand& b, BroadcastWording wording,
                            const PartsKernel& kernel) {
    // The four parts are read under the common shape; the result takes the
    // order of row-major copies of the operands seen under it.
    const Shape shape = broadcast_shape(a.real.shape, b.real.shape, wording);
    // One class serves both parts of an operand, since they share a shape and the class ignores
    // their actual strides.
    const LayoutClass la = broadcast_layout(a.real.shape, shape);
    const LayoutClass lb = broadcast_layout(b.real.shape, shape);
    const LayoutClass classes[4] = {la, la, lb, lb};
    const ArrayView* parts[4] = {&a.real, &a.imag, &b.real, &b.imag};
    Strides strides[4];
    const Strides* pointers[4];
    const double* origins[4];
    for (std::size_t k = 0; k < 4; ++k) {
        // For example, a part of shape [3] with stride 1, read under [2, 3], gets strides [0, 1],
        // so its row is reused.
        strides[k] = broadcast_strides(parts[k]->shape, parts[k]->strides, shape);
        pointers[k] = &strides[k];
        origins[k] = parts[k]->origin;
    }
    return parts_pass(kernel, shape, collected_order(classes, 4), 4, origins, pointers);
}

// The shape comes from the real part alone, so the imaginary part must match it.
NdArray complex_unary_pass(const ComplexOperand& x, const PartsKernel& kernel) {
    const LayoutClass classes[2] = {classify_layout(x.real.shape, x.real.strides),
                                    classify_layout(x.imag.shape, x.imag.strides)};
    const double* origins[2] = {x.real.origin, x.imag.origin};
    const Strides* strides[2] = {&x.real.strides, &x.imag.strides};
    return parts_pass(kernel, x.real.shape, collected_order(classes, 2), 2, origins, strides);
}

}  // namespace detail

NdArray complex_binary(const ComplexOperand& a, const ComplexOperand& b, ComplexArithmetic op) {
    constexpr BroadcastWording kWording = BroadcastWording::Complex;
    switch (op) {
        case ComplexArithmetic::Add: return complex_elementwise(a, b, ops::ComplexAdd{}, kWording);
        case ComplexArithmetic::Subtract: return complex_elementwise(a, b, ops::ComplexSubtract{}, kWording);
        case ComplexArithmetic::Multiply: return complex_elementwise(a, b, ops::ComplexMultiply{}, kWording);
        case ComplexArithmetic::Divide: break;
    }
    return complex_elementwise(a, b, ops::ComplexDivide{}, kWording);
}

F64Array complex_compare(const ComplexOperand& a, const ComplexOperand& b, Comparison op) {
    // A comparison is the same operation whatever the operands' kind, so a
    // shape mismatch is worded as for real operands.
    constexpr BroadcastWording kWording = BroadcastWording::Driver;
    switch (op) {
        // The comparison functors return one double, so the result has no imaginary part and data
        // holds all of it.
        case Comparison::Less: return complex_elementwise(a, b, ops::ComplexLess{}, kWording).data;
        case Comparison::LessEqual: return complex_elementwise(a, b, ops::ComplexLessEqual{}, kWording).data;
        case Comparison::Equal: return complex_elementwise(a, b, ops::ComplexEqual{}, kWording).data;
        case Comparison::NotEqual: return complex_elementwise(a, b, ops::ComplexNotEqual{}, kWording).data;
        case Comparison::Greater: return complex_elementwise(a, b, ops::ComplexGreater{}, kWording).data;
        case Comparison::GreaterEqual: break;
    }
    return complex_elementwise(a, b, ops::ComplexGreaterEqual{}, kWording).data;
}

F64Array complex_magnitude(const ArrayView& real, const ArrayView& imag) {
    return map_complex(ComplexOperand{real, imag}, ops::ComplexMagnitude{}).data;
}

}  // namespace th

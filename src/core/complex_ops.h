// Complex elementwise work. Complex operands are pairs of real views (real
// part, imaginary part); a real operand pairs with a view of zeros that
// costs no memory. One driver applies any complex functor
// (complex_functors.h), with broadcasting for two operands:
//
//     NdArray q = complex_elementwise(a, b, ops::ComplexDivide{}, BroadcastWording::Complex);
//     F64Array m = map_complex(x, ops::ComplexMagnitude{}).data;
//
// A functor that writes a pair gives a complex result, one that returns a
// value a real one. Only the run loop is instantiated per functor; the walk
// is the shared one. Everything here runs serially on the calling thread
// and never touches Python.
#pragma once

#include <cstdint>
#include <type_traits>

#include "core/broadcast.h"
#include "core/f64array.h"
#include "core/nd_walk.h"

namespace th {

// The two parts of a complex operand, of one shape.
struct ComplexOperand {
    ArrayView real;
    ArrayView imag;
};

// A value as a complex operand: its parts, or its real part beside zeros.
ComplexOperand complex_operand(const NdArray& value);
// A single complex number as a zero-dimensional operand over the caller's two values.
ComplexOperand complex_scalar(const double* real, const double* imag);

enum class ComplexArithmetic : std::uint8_t { Add = 0, Subtract = 1, Multiply = 2, Divide = 3 };
// The interpreter's rich-comparison codes.
enum class Comparison : std::uint8_t { Less = 0, LessEqual = 1, Equal = 2, NotEqual = 3, Greater = 4, GreaterEqual = 5 };

namespace detail {

// A complex functor behind a run function over (outputs..., inputs...):
// `outputs` result parts (1 or 2), then the parts of each operand.
struct PartsKernel {
    RunFn run;
    const void* op;
    std::size_t outputs;
};

// Whether a functor of Inputs parts writes a pair (a complex result).
template <std::size_t Inputs, class Op>
inline constexpr bool kWritesPair =
    Inputs == 4 ? std::is_invocable_v<const Op&, double, double, double, double, double&, double&>
                : std::is_invocable_v<const Op&, double, double, double&, double&>;

template <std::size_t Inputs, class Op>
void parts_run(const void* context, double* const* p, const std::ptrdiff_t* s, std::size_t count) {
    const Op& op = *static_cast<const Op*>(context);
    constexpr bool pair = kWritesPair<Inputs, Op>;
    constexpr std::size_t in = pair ? 2 : 1;  // the first input's place
    for (std::size_t i = 0; i < count; ++i) {
        const auto k = static_cast<std::ptrdiff_t>(i);
        auto read = [&](std::size_t j) { return p[in + j][k * s[in + j]]; };
        if constexpr (Inputs == 4 && pair)
            op(read(0), read(1), read(2), read(3), p[0][k * s[0]], p[1][k * s[1]]);
        else if constexpr (Inputs == 4)
            p[0][k * s[0]] = op(read(0), read(1), read(2), read(3));
        else if constexpr (pair)
            op(read(0), read(1), p[0][k * s[0]], p[1][k * s[1]]);
        else
            p[0][k * s[0]] = op(read(0), read(1));
    }
}

template <std::size_t Inputs, class Op>
PartsKernel parts_kernel(const Op& op) noexcept {
    return PartsKernel{&parts_run<Inputs, Op>, &op, kWritesPair<Inputs, Op> ? 2u : 1u};
}

NdArray complex_binary_pass(const ComplexOperand& a, const ComplexOperand& b, BroadcastWording wording,
                            const PartsKernel& kernel);
NdArray complex_unary_pass(const ComplexOperand& x, const PartsKernel& kernel);

}  // namespace detail

// op over the broadcast of two complex operands; a failure to broadcast is
// worded as `wording` says. The result's memory order is that of row-major
// copies of the operands seen under the common shape.
template <class Op>
NdArray complex_elementwise(const ComplexOperand& a, const ComplexOperand& b, const Op& op,
                            BroadcastWording wording) {
    return detail::complex_binary_pass(a, b, wording, detail::parts_kernel<4>(op));
}

// f over every element of one complex operand; the result's memory order
// follows the layouts of both parts.
template <class F>
NdArray map_complex(const ComplexOperand& x, const F& f) {
    return detail::complex_unary_pass(x, detail::parts_kernel<2>(f));
}

// a op b with broadcasting (ValueError "operands could not be broadcast
// together with shapes [..] [..]"); the result is always complex.
NdArray complex_binary(const ComplexOperand& a, const ComplexOperand& b, ComplexArithmetic op);

// Comparisons that see both parts (see ops::ComplexEqual and the others).
// Shapes that do not broadcast fail with the real driver's wording
// ("Incompatible shapes ...").
F64Array complex_compare(const ComplexOperand& a, const ComplexOperand& b, Comparison op);

// |re + i im| for every element.
F64Array complex_magnitude(const ArrayView& real, const ArrayView& imag);

}  // namespace th

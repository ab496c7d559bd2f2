// Complex elementwise work: + - * / of complex operands, the comparisons
// of complex operands, and the magnitude. Complex operands are pairs of
// real views (real part, imaginary part); a real operand pairs with a view
// of zeros that costs no memory. Everything here runs serially on the
// calling thread and never touches Python.
#pragma once

#include <cstdint>

#include "core/f64array.h"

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

// a op b with broadcasting (ValueError "operands could not be broadcast
// together with shapes [..] [..]"); the result is always complex.
NdArray complex_binary(const ComplexOperand& a, const ComplexOperand& b, ComplexArithmetic op);

// Comparisons that see both parts: == and != hold when both parts are
// within the tolerance, the orderings compare lexicographically (real part,
// then imaginary part); any NaN part gives 0.0. Shapes that do not
// broadcast fail with the real driver's wording ("Incompatible shapes ...").
F64Array complex_compare(const ComplexOperand& a, const ComplexOperand& b, Comparison op);

// |re + i im| for every element.
F64Array complex_magnitude(const ArrayView& real, const ArrayView& imag);

}  // namespace th

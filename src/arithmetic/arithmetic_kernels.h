// The element functors of the arithmetic group, which the operators share.
#pragma once

#include "core/complex_ops.h"
#include "core/functors.h"
#include "core/errors.h"

namespace th {

// The functors of + - * / in their forward (self op other) and reflected
// (other op self, with self still the first operand) forms.
template <ComplexArithmetic Code>
struct ArithmeticOps;
template <>
struct ArithmeticOps<ComplexArithmetic::Add> {
    using Forward = ops::Add;
    using Reflected = ops::Add;  // addition commutes bit for bit
};
template <>
struct ArithmeticOps<ComplexArithmetic::Subtract> {
    using Forward = ops::Subtract;
    using Reflected = ops::ReflectedSubtract;
};
template <>
struct ArithmeticOps<ComplexArithmetic::Multiply> {
    using Forward = ops::Multiply;
    using Reflected = ops::Multiply;
};
template <>
struct ArithmeticOps<ComplexArithmetic::Divide> {
    using Forward = ops::Divide;
    using Reflected = ops::ReflectedDivide;
};

// The text of every operand that an operation cannot take.
[[noreturn]] inline void throw_unsupported_operand() { throw_type_error("Unsupported operand type"); }

}  // namespace th

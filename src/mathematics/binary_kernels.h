// Element functors of the two-operand mathematical functions, applied by
// the drivers of lib/broadcast.h (a new function is a functor here and a
// row in its group's table).
#pragma once

#include <cmath>

namespace th::ops {

// The C remainder: exact, with the sign of the dividend (-7 mod 3 is -1);
// NaN for a zero divisor or an infinite dividend.
struct Remainder {
    double operator()(double a, double b) const noexcept { return std::fmod(a, b); }
};

}  // namespace th::ops

// Decimal texts of single f64 values. Every digit comes from the standard
// library's exact conversions (std::to_chars: shortest round-trip, or a fixed
// number of correctly rounded digits, ties to even), so the texts depend on
// no locale and no hand-written digit generation. Every function appends to
// `out`, so a whole array is printed into one growing string.
#pragma once

#include <cstdint>
#include <string>

namespace th {

// Integral values below this magnitude print as integers, with no point and
// no exponent.
inline constexpr double kIntegerTextLimit = 1e16;

// A signed 64-bit integer in decimal.
void append_integer(std::int64_t value, std::string& out);
// A finite x with exactly `digits` digits after the point.
void append_fixed(double x, int digits, std::string& out);
// A finite x as "d.<digits>e<exponent>": the exponent without "+" and without
// leading zeros ("1.0000000000e-11", "1.2345678902e10").
void append_exponent_form(double x, int digits, std::string& out);

// The fewest significant digits that read back to the same finite f64 (the
// closest when several do): x = ±0.d1d2...dn × 10^(exponent + 1).
struct ShortestDigits {
    bool negative = false;
    char digits[24] = {};
    int count = 0;
    int exponent = 0;  // the power of ten of the first digit
};
ShortestDigits shortest_digits(double x);
// The shortest round-trip digits of a finite x laid out positionally, never
// with an exponent ("10000000000000000", "0.00000015").
void append_shortest_positional(double x, std::string& out);

// The interpreter's own float text: the shortest round-trip digits,
// positional from 1e-4 up to below 1e16 with at least one decimal ("0.4",
// "2.0"), else the exponent form with a signed two-digit exponent
// ("1e+16", "1.5e-05"); "nan", "inf", "-inf".
void append_float_repr(double x, std::string& out);

// Integral values as integers, others with at most 8 decimals: the element
// text of the class's own repr and str.
void append_int_val_text(double x, std::string& out);
// The element text of the floating-point style: "3.", "2.5", "nan",
// "1.0000000000e-11"; every finite value's text holds a ".".
void append_float_text(double x, std::string& out);

}  // namespace th

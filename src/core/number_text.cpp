#include "core/number_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "core/errors.h"

namespace th {
namespace {

// Room for the longest fixed text: 309 integer digits of the largest f64,
// a sign, a point and the requested decimals.
constexpr std::size_t kTextRoom = 400;

// Where the floating-point style switches to the exponent form.
constexpr double kTinyLimit = 1e-10;
constexpr double kHugeLimit = 1e10;
// The floating-point style shows at most 8 decimals.
constexpr int kDecimals = 8;
constexpr double kDecimalScale = 1e8;
constexpr int kExponentDigits = 10;

void append_chars(std::string& out, const char* begin, std::to_chars_result r) {
    TH_CHECK(r.ec == std::errc(), "number text does not fit its buffer");
    out.append(begin, static_cast<std::size_t>(r.ptr - begin));
}

void append_non_finite(double x, std::string& out) {
    if (std::isnan(x))
        out += "nan";
    else
        out += x > 0 ? "inf" : "-inf";
}

}  // namespace

void append_integer(std::int64_t value, std::string& out) {
    char buffer[24];
    append_chars(out, buffer, std::to_chars(buffer, buffer + sizeof buffer, value));
}

void append_fixed(double x, int digits, std::string& out) {
    char buffer[kTextRoom];
    append_chars(out, buffer, std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed, digits));
}

void append_exponent_form(double x, int digits, std::string& out) {
    char buffer[kTextRoom];
    std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::scientific, digits);
    TH_CHECK(r.ec == std::errc(), "number text does not fit its buffer");
    // The library writes "e+05"/"e-11"; rewrite the exponent plainly.
    const char* e = static_cast<const char*>(std::memchr(buffer, 'e', static_cast<std::size_t>(r.ptr - buffer)));
    TH_CHECK(e != nullptr, "exponent form without an exponent");
    out.append(buffer, static_cast<std::size_t>(e + 1 - buffer));
    const char* digits_begin = e + 1;
    if (*digits_begin == '+' || *digits_begin == '-') ++digits_begin;
    int exponent = 0;
    std::from_chars(digits_begin, r.ptr, exponent);
    append_integer(e[1] == '-' ? -exponent : exponent, out);
}

ShortestDigits shortest_digits(double x) {
    char buffer[64];
    std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::scientific);
    TH_CHECK(r.ec == std::errc(), "number text does not fit its buffer");
    ShortestDigits parts;
    const char* p = buffer;
    if (*p == '-') {
        parts.negative = true;
        ++p;
    }
    for (; p < r.ptr && *p != 'e'; ++p)
        if (*p != '.') parts.digits[parts.count++] = *p;
    TH_CHECK(p < r.ptr, "shortest form without an exponent");
    ++p;  // 'e'
    const bool negative_exponent = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    std::from_chars(p, r.ptr, parts.exponent);
    if (negative_exponent) parts.exponent = -parts.exponent;
    return parts;
}

void append_shortest_positional(double x, std::string& out) {
    const ShortestDigits s = shortest_digits(x);
    if (s.negative) out += '-';
    const int count = s.count;
    if (s.exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-s.exponent - 1), '0');
        out.append(s.digits, static_cast<std::size_t>(count));
    } else if (s.exponent + 1 >= count) {
        out.append(s.digits, static_cast<std::size_t>(count));
        out.append(static_cast<std::size_t>(s.exponent + 1 - count), '0');
    } else {
        out.append(s.digits, static_cast<std::size_t>(s.exponent + 1));
        out += '.';
        out.append(s.digits + s.exponent + 1, static_cast<std::size_t>(count - s.exponent - 1));
    }
}

void append_float_repr(double x, std::string& out) {
    if (!std::isfinite(x)) return append_non_finite(x, out);
    const int exponent = shortest_digits(x).exponent;
    if (exponent < -4 || exponent >= 16) {
        char buffer[64];
        return append_chars(out, buffer, std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::scientific));
    }
    const std::size_t start = out.size();
    append_shortest_positional(x, out);
    if (out.find('.', start) == std::string::npos) out += ".0";
}

void append_int_val_text(double x, std::string& out) {
    if (!std::isfinite(x)) return append_non_finite(x, out);
    if (x == std::floor(x) && std::fabs(x) < kIntegerTextLimit)
        return append_integer(static_cast<std::int64_t>(x), out);
    // At most 8 decimals: the fixed form with its trailing zeros and a bare
    // point dropped, so -1e-9 keeps its sign as "-0".
    const std::size_t start = out.size();
    append_fixed(x, kDecimals, out);
    while (out.size() > start && out.back() == '0') out.pop_back();
    if (out.size() > start && out.back() == '.') out.pop_back();
}

void append_float_text(double x, std::string& out) {
    if (!std::isfinite(x)) return append_non_finite(x, out);
    if (x == 0.0) {
        out += std::signbit(x) ? "-0." : "0.";
        return;
    }
    if (std::fabs(x) < kTinyLimit) return append_exponent_form(x, kExponentDigits, out);
    // Rounded to 8 decimals, halves away from zero; past about 1.8e300 the
    // scaled value overflows and the value is taken as it is.
    const double scaled = x * kDecimalScale;
    const double y = std::isinf(scaled) ? x : std::round(scaled) / kDecimalScale;
    if (y == std::floor(y) && std::fabs(y) < kIntegerTextLimit) {
        // A negative value that rounds to zero prints as "0.".
        append_integer(static_cast<std::int64_t>(y), out);
        out += '.';
        return;
    }
    if (std::fabs(y) >= kHugeLimit) return append_exponent_form(y, kExponentDigits, out);
    const std::size_t start = out.size();
    append_fixed(y, kDecimals, out);
    // The point and at least one digit after it stay.
    const std::size_t point = out.find('.', start);
    while (out.size() > point + 2 && out.back() == '0') out.pop_back();
}

}  // namespace th

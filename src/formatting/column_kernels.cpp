// The styles with one column width beside the integral-value one: integers
// from stored bits and complex notation.
#include <bit>
#include <cmath>
#include <cstdint>

#include "formatting/nested_kernels.h"
#include "formatting/formatting_kernels.h"
#include "core/number_text.h"

namespace th {
namespace {

// The 64 stored bits read as a two's-complement integer, no numeric
// conversion: the Python layer keeps integer arrays' bit patterns in f64
// storage, so 1.0 prints as 4607182418800017408 and -0.0 as INT64_MIN.
void append_bits_text(double x, std::string& out) { append_integer(std::bit_cast<std::int64_t>(x), out); }

// Only the real value enters the text; the imaginary part is always "+0.j".
void append_complex_text(double x, std::string& out) {
    if (std::isnan(x)) {
        out += "nan+nanj";
        return;
    }
    if (std::isinf(x)) {
        out += x > 0 ? "inf+0.j" : "-inf+0.j";
        return;
    }
    if (x == std::floor(x) && std::fabs(x) < kIntegerTextLimit) {
        append_integer(static_cast<std::int64_t>(x), out);
        out += ".+0.j";
        return;
    }
    append_shortest_positional(x, out);
    out += "+0.j";
}

}  // namespace

void format_int_array(const F64Array& array, std::string& out) { format_columns(array, append_bits_text, out); }

void format_complex_array(const F64Array& array, std::string& out) {
    format_columns(array, append_complex_text, out);
}

void format_int_val_array(const F64Array& array, std::string& out) {
    format_columns(array, append_int_val_text, out);
}

}  // namespace th

// The floating-point style: one layout, positional or scientific, chosen for
// the whole array from the magnitudes of its finite non-zero values, and
// column widths measured so that the points line up.
#include <algorithm>
#include <cmath>
#include <string_view>

#include "formatting/nested_kernels.h"
#include "formatting/formatting_kernels.h"
#include "core/number_text.h"

namespace th {
namespace {

// The scientific layout is taken when the largest magnitude reaches
// kScientificAbove, the smallest falls below kScientificBelow, or they lie
// more than kScientificRatio apart.
constexpr double kScientificAbove = 1e8;
constexpr double kScientificBelow = 1e-4;
constexpr double kScientificRatio = 1000.0;
// Exponents always show at least two digits ("e+05").
constexpr std::size_t kMinExponentWidth = 2;

// "nan", "inf" or "-inf" right-aligned in a + b + 1 columns, the width of a
// finite element of the same column.
void append_non_finite_text(double x, std::size_t a, std::size_t b, std::string& out) {
    const std::size_t start = out.size();
    out += std::isnan(x) ? "nan" : (x > 0 ? "inf" : "-inf");
    right_align(out, start, a + b + 1);
}

// A finite value's shortest round-trip exponent form, in pieces: the
// signed leading digit, the other digits and the power of ten.
struct ScientificParts {
    ShortestDigits shortest;

    explicit ScientificParts(double x) : shortest(shortest_digits(x)) {}
    std::size_t int_length() const { return shortest.negative ? 2 : 1; }
    std::string_view frac_part() const {
        return std::string_view(shortest.digits + 1, static_cast<std::size_t>(shortest.count - 1));
    }
    unsigned exponent_magnitude() const {
        return static_cast<unsigned>(shortest.exponent < 0 ? -shortest.exponent : shortest.exponent);
    }
    void append_int_part(std::string& out) const {
        if (shortest.negative) out += '-';
        out += shortest.digits[0];
    }
};

std::size_t decimal_digits(unsigned value) {
    std::size_t n = 1;
    while (value >= 10) {
        value /= 10;
        ++n;
    }
    return n;
}

// Integer part right-aligned, fraction padded with spaces on the right.
struct PositionalFormat {
    std::size_t int_width;
    std::size_t frac_width;
    void operator()(double x, std::string& word) const {
        word.clear();
        if (!std::isfinite(x)) return append_non_finite_text(x, int_width, frac_width, word);
        append_float_text(x, word);
        const std::size_t point = word.find('.');
        right_align(word, 0, int_width + (word.size() - point));
        const std::size_t frac_length = word.size() - word.find('.') - 1;
        if (frac_length < frac_width) word.append(frac_width - frac_length, ' ');
    }
};

// d.ddde±XX with the fraction padded with zeros and the exponent with
// leading zeros, so every finite element has the same width.
struct ScientificFormat {
    std::size_t int_width;
    std::size_t frac_width;
    std::size_t exp_width;
    void operator()(double x, std::string& word) const {
        word.clear();
        if (!std::isfinite(x)) return append_non_finite_text(x, int_width, frac_width + exp_width + 2, word);
        const ScientificParts parts(x);
        parts.append_int_part(word);
        right_align(word, 0, int_width);
        word += '.';
        const std::string_view frac = parts.frac_part();
        word += frac;
        if (frac.size() < frac_width) word.append(frac_width - frac.size(), '0');
        word += 'e';
        word += parts.shortest.exponent < 0 ? '-' : '+';
        const unsigned magnitude = parts.exponent_magnitude();
        const std::size_t digits = decimal_digits(magnitude);
        if (digits < exp_width) word.append(exp_width - digits, '0');
        append_integer(magnitude, word);
    }
};

}  // namespace

void format_float_array(const F64Array& array, std::string& out) {
    const ArrayView view = array.view();
    if (view.ndim() == 0) return append_float_text(*view.origin, out);

    bool any_non_finite = false;
    bool any_negative_infinity = false;
    double largest = 0.0;
    double smallest = 0.0;
    bool any_non_zero = false;
    for_each_element(view, [&](double x) {
        if (!std::isfinite(x)) {
            any_non_finite = true;
            if (x < 0) any_negative_infinity = true;
            return;
        }
        if (x == 0.0) return;
        const double magnitude = std::fabs(x);
        if (!any_non_zero) {
            largest = smallest = magnitude;
            any_non_zero = true;
        } else {
            largest = std::max(largest, magnitude);
            smallest = std::min(smallest, magnitude);
        }
    });
    const bool scientific = any_non_zero && (largest >= kScientificAbove || smallest < kScientificBelow ||
                                             largest / smallest > kScientificRatio);

    std::size_t int_width = 0;
    std::size_t frac_width = 0;
    if (scientific) {
        std::size_t exp_width = kMinExponentWidth;
        for_each_element(view, [&](double x) {
            if (!std::isfinite(x)) return;
            const ScientificParts parts(x);
            int_width = std::max(int_width, parts.int_length());
            frac_width = std::max(frac_width, parts.frac_part().size());
            exp_width = std::max(exp_width, decimal_digits(parts.exponent_magnitude()));
        });
        return format_layout(view, ScientificFormat{int_width, frac_width, exp_width}, out);
    }
    std::string text;
    for_each_element(view, [&](double x) {
        if (!std::isfinite(x)) return;
        text.clear();
        append_float_text(x, text);
        const std::size_t point = text.find('.');
        int_width = std::max(int_width, point);
        frac_width = std::max(frac_width, text.size() - point - 1);
    });
    if (any_non_finite) {
        // Room for "nan", "inf" or "-inf" in the element width.
        const std::size_t longest = any_negative_infinity ? 4 : 3;
        if (longest > frac_width + 1) int_width = std::max(int_width, longest - (frac_width + 1));
    }
    format_layout(view, PositionalFormat{int_width, frac_width}, out);
}

}  // namespace th

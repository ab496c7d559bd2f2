/*
 * Turns arrays into lines of decimal text and such lines back into arrays. On the way out, values
 * come in logical row-major order, are appended to a block of text, and the block goes to the sink
 * whenever it is full. On the way in, chunks of the file are cut into lines, and each line past
 * the skipped ones is checked as UTF-8, trimmed and split into tokens. The tokens that read as
 * numbers collect in one Rows, which becomes an array only after the input has ended, when its
 * shape is known.
 */
#include "io/text_kernels.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "core/number_text.h"
#include "io/unicode_kernels.h"

namespace th::io {
namespace {

// Formatted text goes to the file in blocks of about this size.
constexpr std::size_t kFlushAt = std::size_t{1} << 20;
// A line may be longer than a chunk: read_text_array carries its start over in `pending`.
constexpr std::size_t kReadChunk = std::size_t{1} << 16;

// Casting a NaN or an out-of-range double to an integer is undefined, so those cases leave first.
// 2^63 is itself a double but 2^63 - 1 is not, hence the limit and the `>=`. So -2.7 gives -2 and
// 1e300 gives 9223372036854775807.
std::int64_t truncate_to_i64(double x) noexcept {
    constexpr double limit = 9223372036854775808.0;  // 2^63
    if (std::isnan(x)) return 0;
    if (x >= limit) return std::numeric_limits<std::int64_t>::max();
    if (x <= -limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(x);
}

// Only `text` is folded; `lower` must already be in lower case.
bool ascii_lower_equals(std::string_view text, std::string_view lower) noexcept {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

// Gives 0 when `i` stands at or past the end, so a caller may ask just behind a final point.
std::size_t digit_run(std::string_view s, std::size_t i) noexcept {
    std::size_t j = i;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
    return j - i;
}

// The rows met so far: every value in order, and each row's length.
struct Rows {
    // The lengths always add up to the number of values, as parse_line records each row that added
    // any.
    std::vector<double> values;
    std::vector<std::size_t> lengths;
};

// A token that does not read leaves no gap and no NaN: "1,x,3" cut at commas becomes a row of two
// values.
void add_token(std::string_view token, Rows& rows, std::size_t& in_row) {
    if (auto value = parse_text_value(trim_white_space(token))) {
        rows.values.push_back(*value);
        ++in_row;
    }
}

// The values of one line (valid UTF-8, trimmed, not empty) as a new row,
// unless none reads.
void parse_line(std::string_view line, const std::optional<std::string>& delimiter, Rows& rows) {
    std::size_t in_row = 0;
    if (!delimiter) {
        std::size_t i = 0;
        while (i < line.size()) {
            std::size_t start = i;
            while (i < line.size() && !white_space_at(line.substr(i)))
                i += utf8_char_length(static_cast<unsigned char>(line[i]));
            if (i > start) add_token(line.substr(start, i - start), rows, in_row);
            while (std::size_t n = white_space_at(line.substr(i))) i += n;
        }
    } else if (delimiter->empty()) {
        // An empty delimiter cuts between every two characters.
        for (std::size_t i = 0; i < line.size();) {
            // With this delimiter "12" gives the two values 1 and 2, and a lone "-" or "." is
            // dropped.
            const std::size_t n = utf8_char_length(static_cast<unsigned char>(line[i]));
            add_token(line.substr(i, n), rows, in_row);
            i += n;
        }
    } else {
        // Two delimiters in a row enclose an empty token, which add_token drops, so "1,,2" has two
        // values. The search never matches an empty delimiter here; that would leave `start` in
        // place and loop forever.
        std::size_t start = 0;
        while (true) {
            const std::size_t at = line.find(*delimiter, start);
            add_token(line.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start), rows,
                      in_row);
            if (at == std::string_view::npos) break;
            start = at + delimiter->size();
        }
    }
    if (in_row) rows.lengths.push_back(in_row);
}

F64Array rows_to_array(Rows&& rows) {
    const std::size_t count = rows.lengths.size();
    if (count == 0) return F64Array::zeros(Shape{0});
    // One value in every row gives one dimension, so a file holding just "5" has shape (1) and not
    // (1, 1).
    bool single = true;
    for (std::size_t n : rows.lengths) single = single && n == 1;
    if (single) return F64Array::from_values(Shape{count}, rows.values);
    const std::size_t columns = rows.lengths[0];
    // The total is tested first, by from_values, and the row lengths after it. Rows of 2, 1 and 3
    // values hold six, which fill a 3 × 2 shape, and only the loop below refuses them.
    F64Array array = F64Array::from_values(Shape{count, columns}, rows.values);
    // The count matched; a ragged file may still have reached it.
    for (std::size_t n : rows.lengths)
        if (n != columns) throw ShapeError(ShapeErrorKind::IncompatibleShape);
    return array;
}

}  // namespace

bool text_format_is_integer(std::string_view fmt) noexcept {
    return fmt.find("%d") != std::string_view::npos || fmt.find("%i") != std::string_view::npos;
}

void append_text_value(double x, bool integer, std::string& out) {
    if (integer) {
        append_integer(truncate_to_i64(x), out);
        return;
    }
    // NaN and the infinities leave before the digits are asked for; a NaN is written without its
    // sign.
    if (std::isnan(x)) {
        out += "NaN";
        return;
    }
    if (std::isinf(x)) {
        out += x > 0 ? "inf" : "-inf";
        return;
    }
    const ShortestDigits parts = shortest_digits(x);
    if (parts.negative) out += '-';
    out += parts.digits[0];
    // The point follows the first digit only when more digits come: 5 is "5e0", and 0.25 is
    // "2.5e-1".
    if (parts.count > 1) {
        out += '.';
        out.append(parts.digits + 1, static_cast<std::size_t>(parts.count - 1));
    }
    out += 'e';
    append_integer(parts.exponent, out);
}

void write_text_lines(ByteSink& out, const F64Array& data, bool integer, std::string_view delimiter) {
    const Shape& shape = data.shape();
    const std::size_t total = F64Array::size_of(shape);
    // A line holds `per_line` values: a row, the whole array, or one value.
    std::size_t lines = total, per_line = 1;
    // A (3, 4) array gives 3 lines of 4 values. Arrays of no dimension or of three and more keep
    // the one value per line set above.
    if (shape.size() == 2) {
        lines = shape[0];
        per_line = shape[1];
    } else if (shape.size() == 1) {
        lines = 1;
        per_line = total;
    }
    std::string text;
    // The loop further down never runs for an array without values, so these line ends are written
    // here: three for shape (3, 0), one for shape (0).
    if (per_line == 0) {
        // Rows without values are bare line ends, whose count is known: a
        // count no disk can hold is refused before the first is written.
        out.expect(lines);
        // One block of line ends serves every write below, so even a vast count takes at most 1
        // MiB of memory.
        text.assign(static_cast<std::size_t>(std::min<std::uint64_t>(lines, kFlushAt)), '\n');
        for (std::uint64_t left = lines; left > 0; left -= std::min<std::uint64_t>(left, kFlushAt))
            out.write(text.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, kFlushAt)));
        return;
    }
    // The size is tested after a value is appended, so a block runs a little past kFlushAt; the
    // extra room usually spares a reallocation.
    text.reserve(kFlushAt + 1024);
    // The place of the next value in its line.
    std::size_t k = 0;
    // A piece need not end where a line does, so `k` and `text` live outside the callback and
    // carry over to the next piece.
    row_major_pieces(data, [&](const double* values, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            if (k) text += delimiter;
            append_text_value(values[i], integer, text);
            if (text.size() >= kFlushAt) {
                out.write(text);
                text.clear();
            }
            if (++k == per_line) {
                text += '\n';
                k = 0;
            }
        }
    });
    // What remains is less than a full block plus a line end, and nothing at all for an array such
    // as (0, 4).
    out.write(text);
}

std::optional<double> parse_text_value(std::string_view token) noexcept {
    if (token.empty()) return std::nullopt;
    std::size_t i = 0;
    const bool negative = token[0] == '-';
    if (token[0] == '+' || token[0] == '-') ++i;
    const std::string_view body = token.substr(i);
    // The words are tried before the digits and may carry one sign, so "-INF" reads as negative
    // infinity.
    if (ascii_lower_equals(body, "inf") || ascii_lower_equals(body, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (ascii_lower_equals(body, "nan"))
        return negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();

    // The grammar, checked in full before the conversion sees the text.
    const std::size_t whole = digit_run(token, i);
    std::size_t j = i + whole, fraction = 0;
    if (j < token.size() && token[j] == '.') {
        fraction = digit_run(token, j + 1);
        j += 1 + fraction;
    }
    // One digit on either side of the point is enough: "5." and ".5" read, "." and "e5" do not.
    if (whole + fraction == 0) return std::nullopt;
    std::int64_t exponent = 0;
    if (j < token.size() && (token[j] == 'e' || token[j] == 'E')) {
        std::size_t k = j + 1;
        bool exponent_negative = false;
        if (k < token.size() && (token[k] == '+' || token[k] == '-')) exponent_negative = token[k++] == '-';
        const std::size_t digits = digit_run(token, k);
        if (digits == 0) return std::nullopt;
        // The cap keeps a very long exponent from overflowing. It touches only the out-of-range
        // decision below, since from_chars reads the exponent from the text itself.
        for (std::size_t d = k; d < k + digits; ++d)
            exponent = std::min<std::int64_t>(exponent * 10 + (token[d] - '0'), 1'000'000'000);
        if (exponent_negative) exponent = -exponent;
        j = k + digits;
    }
    if (j != token.size()) return std::nullopt;

    // std::from_chars takes no leading '+'.
    const char* first = token.data() + (token[0] == '+' ? 1 : 0);
    double value = 0.0;
    // The grammar has already matched the token to its end, so only the error code is looked at
    // and not where the conversion stopped.
    const std::from_chars_result r = std::from_chars(first, token.data() + token.size(), value);
    if (r.ec == std::errc()) return value;
    // Out of range: overflow when the first significant digit stands above
    // the units, underflow otherwise.
    std::int64_t magnitude = exponent;
    // from_chars does not say which way a value left the range, so its size is estimated from the
    // first nonzero digit. "1e400" has one whole digit, giving 400 + 1 = 401 and infinity;
    // "0.001e-400" has two zeros after the point, giving -400 - 2 = -402 and zero.
    std::size_t lead = i;
    while (lead < i + whole && token[lead] == '0') ++lead;
    if (lead < i + whole) {
        magnitude += static_cast<std::int64_t>(i + whole - lead);
    } else {
        std::size_t f = i + whole + 1;
        while (f < i + whole + 1 + fraction && token[f] == '0') ++f;
        magnitude -= static_cast<std::int64_t>(f - (i + whole + 1));
    }
    const double limit = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -limit : limit;
}

F64Array read_text_array(FileReader& in, const std::optional<std::string>& delimiter, std::uint64_t skiprows) {
    Rows rows;
    rows.lengths.reserve(1000);
    std::string pending;  // the start of a line that the last chunk cut
    std::vector<char> chunk(kReadChunk);
    std::uint64_t line_number = 0;
    auto take_line = [&](std::string_view line) {
        // Blank lines count towards `skiprows`, and a skipped line is not checked for UTF-8.
        if (line_number++ < skiprows) return;
        // This comes before any trimming or splitting, as those step by first bytes and expect
        // valid text. A character cut by the end of a chunk does no harm, because the line is
        // whole by now.
        if (!is_valid_utf8(line)) throw_value_error("stream did not contain valid UTF-8");
        const std::string_view trimmed = trim_white_space(line);
        if (!trimmed.empty()) parse_line(trimmed, delimiter, rows);
    };
    for (;;) {
        const std::size_t got = in.read_some(chunk.data(), chunk.size());
        if (got == 0) break;
        std::string_view data(chunk.data(), got);
        while (true) {
            const std::size_t end = data.find('\n');
            if (end == std::string_view::npos) {
                pending.append(data);
                break;
            }
            std::string_view line = data.substr(0, end);
            // Only a line that spans chunks is copied. `line` then points into `pending`, which
            // must stay untouched until take_line returns.
            if (!pending.empty()) {
                pending.append(line);
                line = pending;
            }
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            take_line(line);
            pending.clear();
            data.remove_prefix(end + 1);
        }
    }
    // A last line without a line end still counts; a file that ends in one leaves `pending` empty
    // and adds no line.
    if (!pending.empty()) take_line(pending);
    return rows_to_array(std::move(rows));
}

}  // namespace th::io

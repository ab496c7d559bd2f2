// The nested printer: square brackets per axis, one separator between
// elements, lines wrapped at a fixed width, every element printed. How one
// element becomes text is the job of an element formatter, a small function
// object `void operator()(double x, std::string& word) const` that replaces
// `word` with the element's text. The styles differ only in their formatter.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/f64array.h"
#include "core/nd_walk.h"

namespace th {

// The layout every style prints with.
inline constexpr std::string_view kLayoutPrefix = " ";
inline constexpr std::size_t kLineWidth = 75;
inline constexpr std::string_view kLayoutSeparator = " ";

// An array without elements prints one empty bracket pair per block of the
// axes before its first zero-length one. Past this many such blocks a level
// longer than twice kEdgeBlocks shows its first and last kEdgeBlocks blocks
// around a "..." line, so the text stays a few lines however long the
// axes are; below it every block is printed.
inline constexpr std::size_t kEmptyBlockLimit = 1000;
inline constexpr std::size_t kEdgeBlocks = 3;

// Alignment widths come from element texts, which are a few hundred
// characters at most; anything larger is a broken promise.
inline constexpr std::size_t kMaxAlignWidth = 65535;

// Puts spaces before word[start..] until it is `width` long; a longer text
// stays whole.
inline void right_align(std::string& word, std::size_t start, std::size_t width) {
    TH_CHECK(width <= kMaxAlignWidth, "Formatting argument out of range");
    const std::size_t length = word.size() - start;
    if (length < width) word.insert(start, width - length, ' ');
}

// Calls visit(x) for every element in logical row-major order.
template <class Visit>
void for_each_element(const ArrayView& view, Visit&& visit) {
    walk_all<1>(view.shape, {&view.strides}, {writable(view.origin)},
                [&](std::array<double*, 1> at, std::array<std::ptrdiff_t, 1> stride, std::size_t count) {
                    const double* p = at[0];
                    for (std::size_t i = 0; i < count; ++i, p += stride[0]) visit(*p);
                });
}

namespace detail {

inline bool is_layout_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline std::string_view trim_end(std::string_view text) {
    while (!text.empty() && is_layout_space(text.back())) text.remove_suffix(1);
    return text;
}

// Writes straight into one output string. Each level's text is what the
// recursive definition gives ("[" + its lines, the first one's prefix cut
// away, + "]"), but nothing is built twice: the prefix of the first line is
// never written, and a wrapped line is trimmed where it lies, so the work
// is linear in the length of the output.
template <class Format>
class NestedPrinter {
public:
    NestedPrinter(const ArrayView& view, std::string_view prefix, const Format& format, std::string_view separator,
                  std::string& out)
        : view_(view), format_(format), separator_(separator), separator_trimmed_(trim_end(separator)), out_(out) {
        // Every level adds one space to the prefix: all prefixes are
        // leading parts of this one string.
        prefixes_.assign(prefix);
        prefixes_.append(view.ndim(), ' ');
        std::size_t blocks = 1;
        for (std::size_t length : view.shape) {
            if (length == 0) {
                empty_ = true;
                break;
            }
            // Saturates past the limit, which is all that matters, so the
            // product of vast lengths cannot wrap to a small count.
            blocks = blocks > kEmptyBlockLimit || length > kEmptyBlockLimit ? kEmptyBlockLimit + 1 : blocks * length;
        }
        summarize_ = empty_ && blocks > kEmptyBlockLimit;
    }

    void print(std::size_t prefix_length, std::size_t width) {
        if (view_.ndim() == 0) {
            format_(*view_.origin, word_);
            out_ += word_;
            return;
        }
        print_levels(prefix_length, width);
    }

private:
    // The levels above the last axis, walked with a stack of open brackets
    // rather than a native frame per axis, so an array of any rank prints
    // without exhausting the thread's stack. Level k is indented k spaces
    // more than the first and is k columns narrower.
    void print_levels(std::size_t prefix_length, std::size_t width) {
        const std::size_t last = view_.ndim() - 1;
        struct Open {
            const double* origin;
            std::size_t next;  // the block being printed
        };
        std::vector<Open> open;
        open.reserve(last);
        const double* origin = view_.origin;
        std::size_t axis = 0;
        while (true) {
            // Open the brackets from `axis` down, entering the first block of
            // each level, and print the line they lead to.
            bool empty_level = false;
            for (; axis < last; ++axis) {
                out_ += '[';
                if (view_.shape[axis] == 0) {
                    out_ += ']';
                    empty_level = true;
                    break;
                }
                open.push_back({origin, 0});
            }
            if (!empty_level) print_line(origin, last, prefix_length + last, width > last ? width - last : 0);
            // Close the finished levels, then step to the next block of the
            // innermost one still open.
            while (!open.empty() && open.back().next + 1 == view_.shape[open.size() - 1]) {
                out_ += ']';
                open.pop_back();
            }
            if (open.empty()) return;
            const std::size_t level_axis = open.size() - 1;
            Open& level = open.back();
            ++level.next;
            start_block(level_axis, prefix_length);
            if (summarize_ && level.next == kEdgeBlocks && view_.shape[level_axis] > 2 * kEdgeBlocks) {
                out_ += "...";
                start_block(level_axis, prefix_length);
                level.next = view_.shape[level_axis] - kEdgeBlocks;
            }
            // An empty array's origin addresses nothing, and its saturated
            // strides would step it out of any range.
            if (!empty_) origin = level.origin + static_cast<std::ptrdiff_t>(level.next) * view_.strides[level_axis];
            axis = level_axis + 1;
        }
    }

    // The separator and line break before the next block of a level.
    void start_block(std::size_t level_axis, std::size_t prefix_length) {
        out_ += separator_trimmed_;
        out_.append(view_.ndim() - 1 - level_axis, '\n');
        out_.append(prefixes_, 0, prefix_length + level_axis);
    }

    void print_line(const double* origin, std::size_t axis, std::size_t prefix_length, std::size_t width) {
        const std::size_t n = view_.shape[axis];
        const std::ptrdiff_t stride = view_.strides[axis];
        const std::size_t reserve = separator_trimmed_.size() > 1 ? separator_trimmed_.size() : 1;
        const std::size_t limit = width > reserve ? width - reserve : 0;
        const std::string_view prefix(prefixes_.data(), prefix_length);
        out_ += '[';
        // The current line is prefix + out_[line_start..]; the first line's
        // prefix is the one cut away, so it is never written.
        std::size_t line_start = out_.size();
        for (std::size_t i = 0; i < n; ++i) {
            format_(origin[static_cast<std::ptrdiff_t>(i) * stride], word_);
            const std::size_t line_length = prefix_length + (out_.size() - line_start);
            if (line_length + word_.size() > limit && line_length > prefix_length) {
                // Element texts are never blank, so trimming stays within
                // the line's words.
                while (out_.size() > line_start && is_layout_space(out_.back())) out_.pop_back();
                out_ += '\n';
                out_ += prefix;
                line_start = out_.size();
            }
            out_ += word_;
            if (i + 1 < n) out_ += separator_;
        }
        out_ += ']';
    }

    const ArrayView& view_;
    const Format& format_;
    std::string_view separator_;
    std::string_view separator_trimmed_;
    std::string prefixes_;
    std::string word_;
    std::string& out_;
    bool empty_ = false;
    bool summarize_ = false;
};

}  // namespace detail

// Appends the nested text of `view` to `out`. Elements are visited in
// logical row-major order whatever the strides; each deeper level indents by
// one space and has one column less; blocks of d - 1 dimensions are parted
// by d - 2 blank lines; wrapped lines end without trailing spaces.
template <class Format>
void format_nested(const ArrayView& view, std::string_view prefix, std::size_t width, const Format& format,
                   std::string_view separator, std::string& out) {
    detail::NestedPrinter<Format> printer(view, prefix, format, separator, out);
    printer.print(prefix.size(), width);
}

// format_nested with the layout constants of every style.
template <class Format>
void format_layout(const ArrayView& view, const Format& format, std::string& out) {
    format_nested(view, kLayoutPrefix, kLineWidth, format, kLayoutSeparator, out);
}

// An element text right-aligned in a fixed column width.
template <class Text>
struct ColumnFormat {
    Text text;
    std::size_t width;
    void operator()(double x, std::string& word) const {
        word.clear();
        text(x, word);
        right_align(word, 0, width);
    }
};

// The styles with one column width (stored-bit integers, integral values,
// complex notation): a 0-d array is its element's text alone; otherwise every
// element is right-aligned in the width of the longest element text.
template <class Text>
void format_columns(const F64Array& array, Text text, std::string& out) {
    const ArrayView view = array.view();
    if (view.ndim() == 0) return text(*view.origin, out);
    std::size_t width = 1;  // also the width of an array without elements
    std::string word;
    for_each_element(view, [&](double x) {
        word.clear();
        text(x, word);
        if (word.size() > width) width = word.size();
    });
    format_layout(view, ColumnFormat<Text>{text, width}, out);
}

}  // namespace th

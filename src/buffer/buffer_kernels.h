// Arrays as typed bytes and back, and the gather of one range per axis:
// the work of the buffer group on plain arrays and byte blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/f64array.h"

namespace th::buffer {

// An element type of the array interface, read from its typestr ("<f8",
// ">i2", "|b1"): the byte order, the kind character and the size in bytes.
// The kind is a whole character; one outside ASCII is kept as 0, which no
// conversion knows.
struct Typestr {
    bool big_endian = false;
    char kind = 0;
    std::uint64_t size = 0;
};

// Reads a typestr; ValueError "invalid array interface typestr" when it is
// malformed. Kind and size are not checked here.
Typestr parse_typestr(std::string_view text);

// Whether the conversion table knows this kind and size.
bool is_supported(const Typestr& type) noexcept;

// Throws ValueError "unsupported array interface typestr".
[[noreturn]] void throw_unsupported();

// Writes every element of `source`, in logical row-major order, converted to
// `type` (which must be supported), to `out`: size × count bytes.
void encode_elements(const ArrayView& source, const Typestr& type, unsigned char* out);

// Reads `count` elements of `type` (supported) from `in` into `out`.
void decode_elements(const unsigned char* in, const Typestr& type, std::size_t count, double* out);

// One range per axis: start, stop, step.
struct Range {
    std::int64_t start;
    std::int64_t stop;
    std::int64_t step;
};

// The sub-array the ranges pick from `source`, row-major. Every range with
// positions must lie inside its axis (ValueError with the OutOfBounds shape
// text otherwise), checked before anything is reserved; a forward range
// with a step of 0 or below runs with step 1.
F64Array gather_ranges(const ArrayView& source, const std::vector<Range>& ranges);

}  // namespace th::buffer

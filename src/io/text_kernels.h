// Plain-text array files: the value texts written, the number grammar read,
// and the rows of a text file as an array.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/f64array.h"
#include "io/file_kernels.h"
#include "io/stream_kernels.h"

namespace th::io {

// Whether a format asks for integers: it holds "%d" or "%i". Nothing else
// of a format is read.
bool text_format_is_integer(std::string_view fmt) noexcept;

// One value as text: an integer (truncated toward zero, held to the signed
// 64-bit range, NaN as 0), or the shortest digits that read back to the
// same value in exponent form ("1.23456e5", "-0e0", "NaN", "-inf").
void append_text_value(double x, bool integer, std::string& out);

// The lines of an array, values in row-major order: a row per line for two
// dimensions, one line for one, a value per line otherwise; formatted a
// block at a time.
void write_text_lines(ByteSink& out, const F64Array& data, bool integer, std::string_view delimiter);

// A token by the grammar of value texts (sign, digits with an optional point,
// exponent; or inf, infinity, nan in any case), correctly rounded; overflow
// gives ±inf, underflow ±0.0. Nothing for a token outside the grammar.
std::optional<double> parse_text_value(std::string_view token) noexcept;

// The array a text file holds: the lines after the first `skiprows`, split
// by `delimiter` (white space when absent), tokens that do not read
// dropped, lines without a value ignored. One value per row gives a
// one-dimensional array; otherwise rows × first-row length, with the
// OutOfBounds or IncompatibleShape shape error when the values do not fill
// it or a row's length differs from the first's.
F64Array read_text_array(FileReader& in, const std::optional<std::string>& delimiter, std::uint64_t skiprows);

}  // namespace th::io

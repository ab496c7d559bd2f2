// UTF-8 text as the file readers meet it: decoding with replacement, the
// Unicode White_Space property, and trimming and splitting by it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace th::io {

// The text with every ill-formed sequence replaced by U+FFFD, one
// replacement per maximal ill-formed subpart.
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes) noexcept;

// Whether the code point has the White_Space property.
bool is_white_space(char32_t c) noexcept;

// The length of the white-space character at the start of `text` (valid
// UTF-8), or 0 when it starts with anything else.
std::size_t white_space_at(std::string_view text) noexcept;
// The length of the white-space character that ends `text`, or 0.
std::size_t white_space_before_end(std::string_view text) noexcept;

// The text without white space at either end.
std::string_view trim_white_space(std::string_view text) noexcept;

// The byte length of the UTF-8 character that starts with this byte.
inline std::size_t utf8_char_length(unsigned char lead) noexcept {
    return lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
}

}  // namespace th::io

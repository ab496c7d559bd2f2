/*
 * Steps through UTF-8 text a character at a time to check it, repair it and find white space at
 * its ends. The check and the repair share one strict test of a sequence, while the white-space
 * functions trust the first byte for a character's length. Bytes from a file must therefore pass
 * is_valid_utf8 or utf8_lossy before they are trimmed or split.
 */
#include "io/unicode_kernels.h"

#include <cstdint>

namespace th::io {
namespace {

constexpr const char kReplacement[] = "\xEF\xBF\xBD";

// The length of the well-formed sequence at p (at most n bytes), or 0 with
// `bad` set to the length of the maximal ill-formed subpart there.
std::size_t well_formed_at(const unsigned char* p, std::size_t n, std::size_t& bad) noexcept {
    const unsigned char lead = p[0];
    if (lead < 0x80) return 1;
    std::size_t need;
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        // The narrowed bounds refuse what the lead byte alone would let through: E0 9F BF would
        // spell U+07FF, which fits in two bytes, and F4 90 would begin a code point above
        // U+10FFFF.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        // Continuation bytes, C0 and C1 (which begin only overlong forms) and F5 and above cannot
        // start a character.
        bad = 1;
        return 0;
    }
    std::size_t i = 1;
    for (; i < need && i < n; ++i) {
        const unsigned char c = p[i];
        const bool fits = i == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
        if (!fits) break;
    }
    if (i == need) return need;
    // In E2 82 41 the loop stops at the third byte, so `bad` is 2 and 41 is read afresh. It is at
    // least 1, which keeps utf8_lossy moving.
    bad = i;
    return 0;
}

// Checks nothing: `length` must fit the lead byte and be readable. E2 82 AC gives 2000 + 80 + 2C,
// that is U+20AC.
char32_t decode_at(const unsigned char* p, std::size_t length) noexcept {
    switch (length) {
        case 1: return p[0];
        case 2: return char32_t(p[0] & 0x1F) << 6 | (p[1] & 0x3F);
        case 3: return char32_t(p[0] & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
        default:
            return char32_t(p[0] & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 | char32_t(p[2] & 0x3F) << 6 |
                   (p[3] & 0x3F);
    }
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    // Only a first guess, as one bad byte can grow into the three of the replacement.
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t bad = 0;
        const std::size_t good = well_formed_at(p + i, bytes.size() - i, bad);
        if (good) {
            out.append(bytes.data() + i, good);
            i += good;
        } else {
            out += kReplacement;
            i += bad;
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Runs of ASCII, eight bytes at a time.
        while (i + 8 <= bytes.size()) {
            std::uint64_t word;
            __builtin_memcpy(&word, p + i, 8);
            // A set high bit marks a byte outside ASCII. The step below then takes one character,
            // and the fast loop is tried again from there.
            if (word & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i >= bytes.size()) break;
        std::size_t bad = 0;
        const std::size_t good = well_formed_at(p + i, bytes.size() - i, bad);
        if (!good) return false;
        i += good;
    }
    return true;
}

bool is_white_space(char32_t c) noexcept {
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    switch (c) {
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::size_t white_space_at(std::string_view text) noexcept {
    if (text.empty()) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t length = utf8_char_length(p[0]);
    // Keeps decode_at from reading past the end when the text stops inside a character.
    if (length > text.size()) return 0;
    return is_white_space(decode_at(p, length)) ? length : 0;
}

std::size_t white_space_before_end(std::string_view text) noexcept {
    if (text.empty()) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t start = text.size() - 1;
    // Step back over continuation bytes to the character's first byte.
    while (start > 0 && text.size() - start < 4 && (p[start] & 0xC0) == 0x80) --start;
    const std::size_t length = text.size() - start;
    // The bytes stepped over must be as many as the first byte announces, so a stray continuation
    // byte at the end is not taken for white space.
    if (utf8_char_length(p[start]) != length) return 0;
    return is_white_space(decode_at(p + start, length)) ? length : 0;
}

std::string_view trim_white_space(std::string_view text) noexcept {
    while (std::size_t n = white_space_at(text)) text.remove_prefix(n);
    while (std::size_t n = white_space_before_end(text)) text.remove_suffix(n);
    // Text of white space alone is emptied by the first loop, and the second then finds nothing to
    // remove.
    return text;
}

}  // namespace th::io

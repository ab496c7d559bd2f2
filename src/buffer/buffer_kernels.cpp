/*
 * Converts between strided arrays of doubles and packed element bytes, and copies out the
 * sub-array picked by one range per axis. A typestr is first parsed, then tested for support, and
 * only then may it reach the encoder or decoder, which choose the element conversion and byte
 * order once and run a loop specialised for both. The conversions clamp instead of overflowing, so
 * every double has a defined integer form. The gather validates all ranges before it allocates or
 * forms an address, then copies row by row.
 */
#include "buffer/buffer_kernels.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "core/nd_walk.h"

namespace th::buffer {

// The loops copy host bytes as they are for little-endian types and swap them for big-endian ones;
// on a big-endian host both would come out reversed.
static_assert(std::endian::native == std::endian::little, "element bytes are written for a little-endian host");

namespace {

[[noreturn]] void throw_invalid() { throw_value_error("invalid array interface typestr"); }

// The byte length of the UTF-8 character that starts with `lead`.
std::size_t utf8_length(unsigned char lead) noexcept {
    // The tests run from ASCII to the longest form and then down, so what remains is a two-byte
    // lead. The text is taken to be valid UTF-8; continuation bytes are not detected.
    if (lead < 0x80) return 1;
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    return 2;
}

template <class T>
T swap_bytes(T value) noexcept {
    if constexpr (sizeof(T) == 1) {
        return value;
    } else {
        using U = std::conditional_t<sizeof(T) == 2, std::uint16_t,
                                     std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>;
        // The swap works on an unsigned integer of the same width, reached by memcpy, so floats
        // are reversed by their bits and not by their value: 0x0102 becomes 0x0201.
        U bits;
        std::memcpy(&bits, &value, sizeof bits);
        if constexpr (sizeof(T) == 2)
            bits = __builtin_bswap16(bits);
        else if constexpr (sizeof(T) == 4)
            bits = __builtin_bswap32(bits);
        else
            bits = __builtin_bswap64(bits);
        std::memcpy(&value, &bits, sizeof bits);
        return value;
    }
}

// x truncated toward zero and held to the range of I; NaN gives 0.
template <class I>
I saturate(double x) noexcept {
    if constexpr (std::is_signed_v<I>) {
        // The limit is one past the largest value because 2^63 - 1 has no exact double, while 2^63
        // has. For 8 bits it is 128: 127.9 passes to the cast and gives 127, and 128.0 is clamped.
        // A cast outside the range would be undefined.
        constexpr double limit = static_cast<double>(std::numeric_limits<I>::max()) + 1.0;  // 2^(bits-1), exact
        if (std::isnan(x)) return 0;
        if (x >= limit) return std::numeric_limits<I>::max();
        if (x <= -limit) return std::numeric_limits<I>::min();
        return static_cast<I>(x);
    } else {
        // Halving first keeps the sum exact: for 8 bits, 127 + 1 = 128, doubled to 256. For 64
        // bits the half rounds to 2^63, adding 1 leaves it there, and doubling gives 2^64.
        constexpr double limit = (static_cast<double>(std::numeric_limits<I>::max() / 2) + 1.0) * 2.0;  // 2^bits
        if (!(x >= 0.0)) return 0;  // negative values and NaN
        if (x >= limit) return std::numeric_limits<I>::max();
        return static_cast<I>(x);
    }
}

struct AsBool {
    using Stored = std::uint8_t;
    // NaN compares unequal to 0.0 and so is stored as 1, while -0.0 is stored as 0.
    static Stored to(double x) noexcept { return x == 0.0 ? 0 : 1; }
    static double from(Stored v) noexcept { return v != 0 ? 1.0 : 0.0; }
};
template <class F>
struct AsFloat {
    using Stored = F;
    static Stored to(double x) noexcept { return static_cast<F>(x); }
    static double from(Stored v) noexcept { return static_cast<double>(v); }
};
template <class I>
struct AsInteger {
    using Stored = I;
    static Stored to(double x) noexcept { return saturate<I>(x); }
    // Integers of 64 bits beyond 2^53 in magnitude may be rounded, as a double has 53 bits of
    // precision.
    static double from(Stored v) noexcept { return static_cast<double>(v); }
};

template <class Conv, bool Big>
void encode_as(const ArrayView& source, unsigned char* out) {
    using S = typename Conv::Stored;
    // The walk takes mutable pointers, hence the cast; the source is only read here.
    walk_all<1>(source.shape, {&source.strides}, {writable(source.origin)},
                [&](std::array<double*, 1> at, std::array<std::ptrdiff_t, 1> stride, std::size_t n) {
                    // The output position in a local: through the captured
                    // reference every store would reload it, and the dense
                    // loop below would not become whole-register conversions.
                    const double* p = at[0];
                    unsigned char* to = out;
                    if (stride[0] == 1) {
                        for (std::size_t i = 0; i < n; ++i) {
                            S v = Conv::to(p[i]);
                            if constexpr (Big) v = swap_bytes(v);
                            std::memcpy(to + i * sizeof(S), &v, sizeof v);
                        }
                    } else {
                        for (std::size_t i = 0; i < n; ++i, p += stride[0]) {
                            S v = Conv::to(*p);
                            if constexpr (Big) v = swap_bytes(v);
                            std::memcpy(to + i * sizeof(S), &v, sizeof v);
                        }
                    }
                    // The walk hands over one run at a time, so the position is stored back for
                    // the next run to continue where this one ended.
                    out = to + n * sizeof(S);
                });
}

template <class Conv, bool Big>
void decode_as(const unsigned char* in, std::size_t count, double* out) {
    using S = typename Conv::Stored;
    for (std::size_t i = 0; i < count; ++i, in += sizeof(S)) {
        S v;
        // The input may start at any address, so each element is copied out instead of being read
        // through a typed pointer.
        std::memcpy(&v, in, sizeof v);
        if constexpr (Big) v = swap_bytes(v);
        out[i] = Conv::from(v);
    }
}

// Calls f.template operator()<Conv>() for the conversion of a supported type.
template <class F>
void with_conversion(const Typestr& type, F&& f) {
    // Requires a type that passed is_supported: the default branches stand for the 8-byte sizes
    // and for kind 'u', so anything else would silently be handled as one of those.
    switch (type.kind) {
        case 'b': return f.template operator()<AsBool>();
        case 'f':
            if (type.size == 4) return f.template operator()<AsFloat<float>>();
            return f.template operator()<AsFloat<double>>();
        case 'i':
            switch (type.size) {
                case 1: return f.template operator()<AsInteger<std::int8_t>>();
                case 2: return f.template operator()<AsInteger<std::int16_t>>();
                case 4: return f.template operator()<AsInteger<std::int32_t>>();
                default: return f.template operator()<AsInteger<std::int64_t>>();
            }
        default:
            switch (type.size) {
                case 1: return f.template operator()<AsInteger<std::uint8_t>>();
                case 2: return f.template operator()<AsInteger<std::uint16_t>>();
                case 4: return f.template operator()<AsInteger<std::uint32_t>>();
                default: return f.template operator()<AsInteger<std::uint64_t>>();
            }
    }
}

}  // namespace

Typestr parse_typestr(std::string_view text) {
    if (text.empty()) throw_invalid();
    std::size_t first = utf8_length(static_cast<unsigned char>(text[0]));
    // Something must follow the byte-order character, which also makes the read of text[first]
    // valid. For ">i2" both lengths are 1 and the digits are "2".
    if (first >= text.size()) throw_invalid();
    std::size_t second = utf8_length(static_cast<unsigned char>(text[first]));
    if (first + second > text.size()) throw_invalid();
    Typestr type;
    // Only '>' means big-endian; any other first character, '|' included, leaves the host order.
    type.big_endian = first == 1 && text[0] == '>';
    type.kind = second == 1 ? text[first] : 0;
    std::string_view digits = text.substr(first + second);
    // One leading plus is accepted, so "<f+8" has size 8, but a plus with no digits after it is
    // malformed.
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    if (digits.empty()) throw_invalid();
    std::uint64_t size = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') throw_invalid();
        // A size past 64 bits is malformed too, so it can't wrap round to a small, supported one.
        if (__builtin_mul_overflow(size, 10u, &size) || __builtin_add_overflow(size, unsigned(c - '0'), &size))
            throw_invalid();
    }
    type.size = size;
    return type;
}

// Must stay in step with with_conversion, which relies on this answer and has no error path.
bool is_supported(const Typestr& type) noexcept {
    switch (type.kind) {
        case 'b': return type.size == 1;
        case 'f': return type.size == 4 || type.size == 8;
        case 'i':
        case 'u': return type.size == 1 || type.size == 2 || type.size == 4 || type.size == 8;
        default: return false;
    }
}

void throw_unsupported() { throw_value_error("unsupported array interface typestr"); }

void encode_elements(const ArrayView& source, const Typestr& type, unsigned char* out) {
    with_conversion(type, [&]<class Conv>() {
        if (type.big_endian)
            encode_as<Conv, true>(source, out);
        else
            encode_as<Conv, false>(source, out);
    });
}

void decode_elements(const unsigned char* in, const Typestr& type, std::size_t count, double* out) {
    with_conversion(type, [&]<class Conv>() {
        if (type.big_endian)
            decode_as<Conv, true>(in, count, out);
        else
            decode_as<Conv, false>(in, count, out);
    });
}

F64Array gather_ranges(const ArrayView& source, const std::vector<Range>& ranges) {
    const std::size_t nd = ranges.size();
    Shape shape(nd, 0);
    SmallVec<std::ptrdiff_t> first(nd, 0);  // element offset of each range's first position
    Strides steps(nd, 0);                   // element offset between positions
    for (std::size_t k = 0; k < nd; ++k) {
        // 128-bit arithmetic: stop - start and the last position can pass
        // the 64-bit range for ranges a caller wrote by hand.
        const __int128 start = ranges[k].start, stop = ranges[k].stop;
        const __int128 step = ranges[k].step > 0 ? ranges[k].step : 1;
        // The division rounds up: start 1, stop 8, step 3 gives (7 + 2) / 3 = 3 positions, 1, 4
        // and 7. Only the last position is tested against the axis, so stop itself may lie beyond
        // it.
        const __int128 count = start < stop ? (stop - start + step - 1) / step : 0;
        // An empty range keeps length 0 and is never bounds-checked, wherever it starts.
        if (count == 0) continue;
        const __int128 last = start + (count - 1) * step;
        if (start < 0 || last >= static_cast<__int128>(source.shape[k])) throw ShapeError(ShapeErrorKind::OutOfBounds);
        shape[k] = static_cast<std::size_t>(count);
    }
    // Every count is at most its axis's length, so the product is at most
    // the source's element count.
    F64Array result = F64Array::uninitialized(shape);
    const std::size_t total = result.size();
    // Must come before the offsets: the start of an empty range is unchecked, and multiplying it
    // by a stride could overflow.
    if (total == 0) return result;
    // The source has elements now, so its strides address real memory and
    // every picked position lies inside it; a single position needs no step.
    for (std::size_t k = 0; k < nd; ++k) {
        first[k] = static_cast<std::ptrdiff_t>(ranges[k].start) * source.strides[k];
        const std::ptrdiff_t step = ranges[k].step > 0 ? static_cast<std::ptrdiff_t>(ranges[k].step) : 1;
        // The step of a single position is likewise unchecked and may be huge, so it is left out
        // of the product.
        steps[k] = shape[k] > 1 ? step * source.strides[k] : 0;
    }
    const double* origin = source.origin;
    for (std::size_t k = 0; k < nd; ++k) origin += first[k];
    double* out = result.origin();
    // With no axes there is one element to copy, and shape[nd - 1] below would index out of range.
    if (nd == 0) {
        *out = *origin;
        return result;
    }
    // An odometer over the picked positions, the last axis innermost.
    SmallVec<std::size_t> index(nd, 0);
    const double* row = origin;
    const std::size_t inner = shape[nd - 1];
    const std::ptrdiff_t inner_step = steps[nd - 1];
    // Each turn copies one row of the last axis. The total is not 0 here, so inner is at least 1
    // and the loop ends.
    for (std::size_t done = 0; done < total; done += inner) {
        const double* p = row;
        for (std::size_t i = 0; i < inner; ++i, p += inner_step) *out++ = *p;
        // Advances the outer axes, starting at the second last. With shape (2, 2, 3), after the
        // second row axis 1 reaches 2, is rewound by two steps and set to 0, and the carry moves
        // axis 0 on.
        for (std::size_t d = nd - 1; d-- > 0;) {
            row += steps[d];
            if (++index[d] < shape[d]) break;
            row -= static_cast<std::ptrdiff_t>(shape[d]) * steps[d];
            index[d] = 0;
        }
    }
    return result;
}

}  // namespace th::buffer

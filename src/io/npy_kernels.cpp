#include "io/npy_kernels.h"

#include <bit>
#include <cstring>
#include <vector>

#include "io/file_kernels.h"
#include "io/unicode_kernels.h"

namespace th::io {

static_assert(std::endian::native == std::endian::little, "values are stored as little-endian float64");

namespace {

constexpr std::size_t kAlignment = 64;
constexpr std::size_t kMaxHeaderV1 = 65535;

[[noreturn]] void throw_not_npy() { throw_value_error("Not a valid .npy file"); }

// The quoted text after `'key':`, when the header holds the key. A value
// that is no quoted text comes back as its first word.
std::optional<std::string_view> header_value(std::string_view header, std::string_view key) {
    const std::size_t at = header.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = trim_white_space(header.substr(at + key.size()));
    if (rest.empty() || rest[0] != ':') return std::string_view();
    rest = trim_white_space(rest.substr(1));
    if (!rest.empty() && (rest[0] == '\'' || rest[0] == '"')) {
        const std::size_t end = rest.find(rest[0], 1);
        if (end == std::string_view::npos) return std::string_view();
        return rest.substr(1, end - 1);
    }
    std::size_t end = 0;
    while (end < rest.size() && rest[end] != ',' && rest[end] != '}' && !white_space_at(rest.substr(end))) ++end;
    return rest.substr(0, end);
}

// One length of the shape tuple: digits with an optional leading "+";
// anything else is no length. Digits past 64 bits are a length no array
// can have: the shape error, as for any length past the signed range.
std::optional<std::uint64_t> dimension(std::string_view piece) {
    if (!piece.empty() && piece[0] == '+') piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    for (char c : piece)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t value = 0;
    for (char c : piece)
        if (__builtin_mul_overflow(value, 10u, &value) || __builtin_add_overflow(value, unsigned(c - '0'), &value))
            throw ShapeError(ShapeErrorKind::Overflow);
    return value;
}

}  // namespace

std::string npy_preamble(const Shape& shape) {
    std::string dims;
    for (std::size_t d = 0; d < shape.size(); ++d) {
        if (d) dims += ", ";
        dims += std::to_string(shape[d]);
    }
    if (shape.size() == 1) dims += ",";
    const std::string dict = "{'descr': '<f8', 'fortran_order': False, 'shape': (" + dims + "), }";
    const std::size_t total = (dict.size() + 10 + kAlignment - 1) / kAlignment * kAlignment;
    const std::size_t header_length = total - 10;
    if (header_length > kMaxHeaderV1)
        throw_value_error("the .npy header of a shape of " + std::to_string(shape.size()) +
                          " dimensions exceeds 65535 bytes");
    std::string out(reinterpret_cast<const char*>(kNpyMagic), sizeof kNpyMagic);
    out += '\x01';
    out += '\x00';
    out += static_cast<char>(header_length & 0xFF);
    out += static_cast<char>(header_length >> 8);
    out += dict;
    out.append(total - out.size(), ' ');
    return out;
}

void write_npy_image(ByteSink& out, std::string_view preamble, const F64Array& data) {
    out.write(preamble);
    row_major_pieces(data, [&](const double* values, std::size_t n) { out.write(values, n * sizeof(double)); });
}

std::size_t npy_length_field_size(unsigned char major, unsigned char minor) {
    if (minor == 0 && major == 1) return 2;
    if (minor == 0 && (major == 2 || major == 3)) return 4;
    throw_value_error("unsupported .npy format version " + std::to_string(major) + "." + std::to_string(minor));
}

std::uint64_t npy_read_length(const unsigned char* field, std::size_t size) noexcept {
    std::uint64_t value = 0;
    for (std::size_t i = size; i-- > 0;) value = value << 8 | field[i];
    return value;
}

Shape npy_header_shape(std::string_view raw_header) {
    const std::string header = utf8_lossy(raw_header);
    if (auto descr = header_value(header, "'descr'"); descr && *descr != "<f8")
        throw_value_error("unsupported .npy element type '" + std::string(*descr) +
                          "': only little-endian float64 ('<f8') is read");
    if (auto order = header_value(header, "'fortran_order'"); order && *order == "True")
        throw_value_error("Fortran-ordered .npy data is not supported");

    Shape shape;
    const std::size_t at = header.find("shape");
    if (at == std::string::npos) return shape;
    // The rest starts after "shape" and the one character closing the key;
    // a header that stops there, or a wider character there, is cut wrong.
    const std::size_t after = at + 5;
    if (after >= header.size() || static_cast<unsigned char>(header[after]) >= 0x80) throw_not_npy();
    const std::string_view rest = std::string_view(header).substr(after + 1);
    const std::size_t open = rest.find('('), close = rest.find(')');
    if (open == std::string_view::npos || close == std::string_view::npos) return shape;
    if (close < open) throw_not_npy();
    std::string_view inside = rest.substr(open + 1, close - open - 1);
    // Every piece is a length, except an empty one closing the tuple, as in
    // "()" or "(3,)". A piece that is no length refuses the file: dropping
    // it would read the values under another shape.
    while (true) {
        const std::size_t comma = inside.find(',');
        std::string_view piece = trim_white_space(inside.substr(0, comma));
        if (comma == std::string_view::npos && piece.empty()) break;
        // Writers of the old interpreters wrote their long integers with
        // an "L" after the digits, as in "(2L,)".
        if (!piece.empty() && piece.back() == 'L') piece = trim_white_space(piece.substr(0, piece.size() - 1));
        const std::optional<std::uint64_t> length = dimension(piece);
        if (!length) throw_not_npy();
        shape.push_back(*length);
        if (comma == std::string_view::npos) break;
        inside.remove_prefix(comma + 1);
    }
    return shape;
}

std::uint64_t npy_element_count(const Shape& shape) {
    std::uint64_t n = 1;
    for (std::size_t d : shape)
        if (__builtin_mul_overflow(n, static_cast<std::uint64_t>(d), &n)) throw ShapeError(ShapeErrorKind::Overflow);
    return n;
}

namespace {

// The values of an image whose remaining bytes are known: refused before
// any room is made when the image holds fewer than `count`.
template <class Fill>
F64Array present_values(Shape shape, std::uint64_t count, std::uint64_t available, Fill fill) {
    if (npy_values_exceed(count, available)) throw_value_error(kShortRead);
    F64Array array = F64Array::uninitialized(std::move(shape));
    if (count) fill(array.origin(), static_cast<std::size_t>(count) * sizeof(double));
    return array;
}

// An NPY image in a file. A preamble cut short is the short-read error.
class FileImage {
public:
    explicit FileImage(FileReader& file) : file_(file) {}

    bool read(void* out, std::size_t n) {
        file_.read_exact(out, n);
        return true;
    }
    // Grown as the bytes arrive: a declared length reserves nothing unread.
    std::optional<std::vector<unsigned char>> read_header(std::uint64_t n) { return file_.read_bytes(n); }
    F64Array read_values(Shape shape, std::uint64_t count) {
        if (file_.regular())
            return present_values(std::move(shape), count, file_.remaining(),
                                  [&](void* out, std::size_t n) { file_.read_exact(out, n); });
        // The size of a pipe is known only once it has been read.
        std::uint64_t bytes = 0;
        if (__builtin_mul_overflow(count, sizeof(double), &bytes)) throw_value_error(kShortRead);
        const std::vector<unsigned char> block = file_.read_bytes(bytes);
        F64Array array = F64Array::uninitialized(std::move(shape));
        if (count) std::memcpy(array.origin(), block.data(), block.size());
        return array;
    }

private:
    FileReader& file_;
};

// An NPY image held in memory. A preamble cut short makes it no image.
class MemoryImage {
public:
    MemoryImage(const unsigned char* bytes, std::size_t size) : bytes_(bytes), size_(size) {}

    bool read(void* out, std::size_t n) {
        if (n > size_ - at_) return false;
        std::memcpy(out, bytes_ + at_, n);
        at_ += n;
        return true;
    }
    std::optional<std::vector<unsigned char>> read_header(std::uint64_t n) {
        if (n > size_ - at_) return std::nullopt;
        const unsigned char* start = bytes_ + at_;
        at_ += static_cast<std::size_t>(n);
        return std::vector<unsigned char>(start, bytes_ + at_);
    }
    F64Array read_values(Shape shape, std::uint64_t count) {
        return present_values(std::move(shape), count, size_ - at_,
                              [&](void* out, std::size_t n) { std::memcpy(out, bytes_ + at_, n); });
    }

private:
    const unsigned char* bytes_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Magic, version, header length, header and values, in the order they are
// stored; nothing when the image has another magic or its preamble is cut
// short.
template <class Image>
std::optional<F64Array> read_image(Image& image) {
    unsigned char magic[sizeof kNpyMagic];
    if (!image.read(magic, sizeof magic) || std::memcmp(magic, kNpyMagic, sizeof magic) != 0) return std::nullopt;
    unsigned char version[2];
    if (!image.read(version, sizeof version)) return std::nullopt;
    const std::size_t field = npy_length_field_size(version[0], version[1]);
    unsigned char length[4];
    if (!image.read(length, field)) return std::nullopt;
    const std::optional<std::vector<unsigned char>> header = image.read_header(npy_read_length(length, field));
    if (!header) return std::nullopt;
    Shape shape = npy_header_shape(std::string_view(reinterpret_cast<const char*>(header->data()), header->size()));
    const std::uint64_t count = npy_element_count(shape);
    return image.read_values(std::move(shape), count);
}

}  // namespace

F64Array npy_file_array(FileReader& file) {
    FileImage image(file);
    std::optional<F64Array> array = read_image(image);
    if (!array) throw_not_npy();
    return std::move(*array);
}

std::optional<F64Array> npy_image_array(const unsigned char* bytes, std::size_t size) {
    // Shorter than the least preamble: no image, whatever its version bytes say.
    if (size < 10) return std::nullopt;
    MemoryImage image(bytes, size);
    return read_image(image);
}

}  // namespace th::io

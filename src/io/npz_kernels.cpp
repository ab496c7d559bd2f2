/*
 * Turns one opened archive member into an array. A stored member is first tried in place: its
 * header is parsed, its values go directly into the new array, and one CRC runs over the pieces in
 * file order. Where that try gives nothing, the whole member is read and decoded from memory.
 */
#include "io/npz_kernels.h"

#include <cstring>
#include <string>
#include <vector>

#include "io/npy_kernels.h"

namespace th::io {
namespace {

constexpr std::uint16_t kStored = 0;

// The array of a stored member with a sound header, read in place; nothing
// when the member must take the general road.
std::optional<F64Array> read_in_place(ZipReader& archive, const ZipMember& m, std::uint64_t data_start) {
    const std::uint64_t size = m.size;
    unsigned char head[12];
    // Twelve bytes hold the longest fixed part, 8 bytes and a 4-byte length field, so size -
    // header_at below cannot wrap.
    if (size < sizeof head) return std::nullopt;
    archive.read_stored(data_start, 0, head, sizeof head);
    if (std::memcmp(head, kNpyMagic, sizeof kNpyMagic) != 0 || head[7] != 0 || head[6] < 1 || head[6] > 3)
        return std::nullopt;
    const std::size_t field = head[6] == 1 ? 2 : 4;
    const std::uint64_t header_at = 8 + field;
    const std::uint64_t header_length = npy_read_length(head + 8, field);
    if (header_length > size - header_at) return std::nullopt;
    std::string header(static_cast<std::size_t>(header_length), '\0');
    archive.read_stored(data_start, header_at, header.data(), header.size());
    Shape shape;
    std::uint64_t count = 0;
    try {
        shape = npy_header_shape(header);
        count = npy_element_count(shape);
    } catch (...) {
        return std::nullopt;  // the general road reports it, after the checksum
    }
    const std::uint64_t data_at = header_at + header_length;
    // Comes before the allocation, so a huge declared shape in a small member reserves nothing,
    // and the byte count below cannot overflow.
    if (npy_values_exceed(count, size - data_at)) return std::nullopt;
    F64Array array = F64Array::uninitialized(std::move(shape));
    const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(double);
    archive.read_stored(data_start, data_at, array.origin(), bytes);
    // Bytes after the values stay out of the array, but the checksum covers them.
    std::vector<unsigned char> rest(static_cast<std::size_t>(size - data_at - bytes));
    archive.read_stored(data_start, data_at + bytes, rest.data(), rest.size());
    // Stops at header_at: in version 1.0 that is 10, and head's last two bytes are read again as
    // the header's first two.
    std::uint32_t crc = zip_crc(0, head, header_at);
    crc = zip_crc(crc, header.data(), header.size());
    crc = zip_crc(crc, array.origin(), bytes);
    crc = zip_crc(crc, rest.data(), rest.size());
    if (crc != m.crc) throw_value_error("Invalid checksum");
    return array;
}

}  // namespace

std::optional<F64Array> read_npy_member(ZipReader& archive, const ZipMember& m, std::uint64_t data_start) {
    if (m.method == kStored && m.size == m.compressed)
        if (std::optional<F64Array> array = read_in_place(archive, m, data_start)) return array;
    const HeapBytes image = archive.read(m, data_start);
    return npy_image_array(image.data(), image.size());
}

}  // namespace th::io

// NPY images: the preamble written before the values, and the reading of
// an image from a file or an archive member, one sequence for both. Only
// little-endian float64 in row-major order is ever written or read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/f64array.h"
#include "io/stream_kernels.h"

namespace th::io {

inline constexpr unsigned char kNpyMagic[6] = {0x93, 'N', 'U', 'M', 'P', 'Y'};

// Magic, version 1.0, the header length and the header dictionary padded
// with spaces so that the values start at a multiple of 64 bytes. ValueError
// when the header would pass the 65,535 bytes its length field can count.
std::string npy_preamble(const Shape& shape);

// The NPY image of `data`: its preamble (as npy_preamble made it), then its
// values in row-major order, streamed without a copy of the array.
void write_npy_image(ByteSink& out, std::string_view preamble, const F64Array& data);

// The size of the header-length field after the version bytes: 2 for
// version 1.0, 4 for 2.0 and 3.0; ValueError for any other version.
std::size_t npy_length_field_size(unsigned char major, unsigned char minor);

// The header-length field, little-endian.
std::uint64_t npy_read_length(const unsigned char* field, std::size_t size) noexcept;

// The shape a header declares. Headers that declare another element type or
// Fortran order are refused; a header the shape cannot be cut from raises
// "Not a valid .npy file"; shapes are read leniently otherwise.
Shape npy_header_shape(std::string_view raw_header);

// The element count of a shape in 64 bits: ValueError with the Overflow
// shape text beyond.
std::uint64_t npy_element_count(const Shape& shape);

// Whether `count` values need more than `available` bytes.
inline bool npy_values_exceed(std::uint64_t count, std::uint64_t available) noexcept {
    return count > available / sizeof(double);
}

class FileReader;

// The array of the NPY image a file holds from its read position: magic,
// version, header and values read in that order. ValueError "Not a valid
// .npy file" for another magic, "failed to fill whole buffer" for an image
// cut short. A length the header declares reserves nothing the file does
// not hold.
F64Array npy_file_array(FileReader& file);

// The array of an NPY image held in memory (an archive member), or nothing
// when the bytes are no NPY image (too short, no magic, header cut off).
// Values the image lacks raise "failed to fill whole buffer".
std::optional<F64Array> npy_image_array(const unsigned char* bytes, std::size_t size);

}  // namespace th::io

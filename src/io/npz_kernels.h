// The NPY images inside an archive, read straight into arrays.
#pragma once

#include <cstdint>
#include <optional>

#include "core/f64array.h"
#include "io/zip_kernels.h"

namespace th::io {

// The array of an opened member, or nothing when its bytes are no NPY
// image. A stored member that holds a sound image is read into the array's
// own storage, its CRC-32 checked over every byte; any other member is read
// whole and checked first, then decoded, so both ways report the same
// failures.
std::optional<F64Array> read_npy_member(ZipReader& archive, const ZipMember& member, std::uint64_t data_start);

}  // namespace th::io

// ZIP archives of our own: a writer of stored members with a fixed time
// stamp, and a reader of stored and DEFLATE members (zlib's raw inflate,
// CRC-32 checked) that trusts no offset or size it reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/file_kernels.h"
#include "io/stream_kernels.h"

namespace th::io {

// Members written are at most this large: beyond it, sizes need the ZIP64
// extension, which the archives we write do not use for members.
inline constexpr std::uint64_t kMaxStoredMember = 0xFFFFFFFFull;

// Member names are at most this many bytes: the length field is 16 bits.
inline constexpr std::size_t kMaxMemberName = 0xFFFF;

// ValueError for a member name an archive cannot hold: one longer than its
// name field, or one with a NUL, at which other readers cut the name.
void check_member_name(std::string_view name);

// CRC-32 of the bytes, continuing from `crc` (0 to start).
std::uint32_t zip_crc(std::uint32_t crc, const void* data, std::size_t n);

// An archive of stored members, laid out whole before its first byte is
// written: the first write takes each member's CRC-32 and size in a pass
// over its bytes, so the archive then streams into a file, the same bytes
// at every write, without a copy of any member.
class ZipWriter {
public:
    // A stored member whose bytes `bytes` makes (as often as the archive is
    // written, and once more before); `name` is UTF-8. Names outside ASCII
    // are marked as UTF-8 in the member's flags.
    void add_stored(std::string_view name, Producer bytes);
    // The archive: each member after its local header, then the central
    // directory and the end records.
    void write(ByteSink& out);

private:
    void lay_out();
    struct Written {
        std::string name;
        std::uint16_t flags;
        std::uint32_t crc;
        std::uint64_t size;
        std::uint64_t offset;
        Producer bytes;
    };
    std::vector<Written> members_;
    bool laid_out_ = false;  // the members' checksums, sizes and offsets are known
    std::uint64_t directory_start_ = 0;
    static void put_member_fields(std::string& out, const Written& m);
};

// Bytes in one block of the C heap, as an inflating member's room that grows
// many times (see read): the C library can grow a large block by remapping
// its pages rather than copying them and faulting new ones in, and the bytes
// it gains stay unset, as the stream writes them.
class HeapBytes {
public:
    unsigned char* data() noexcept { return block_.get(); }
    const unsigned char* data() const noexcept { return block_.get(); }
    std::size_t size() const noexcept { return size_; }
    // Keeps the first bytes up to n; std::bad_alloc when the room is not there.
    void resize(std::size_t n);

private:
    struct Free {
        void operator()(unsigned char* p) const noexcept;
    };
    std::unique_ptr<unsigned char, Free> block_;
    std::size_t size_ = 0;
};

struct ZipMember {
    std::string name;  // UTF-8, decoded by the member's flags
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;
    std::uint64_t size = 0;
    std::uint64_t header_offset = 0;
};

class ZipReader {
public:
    // Reads the end records and the central directory; ValueError with the
    // archive failure's text when they are damaged.
    explicit ZipReader(FileReader& file);
    const std::vector<ZipMember>& members() const noexcept { return members_; }
    // Opens a member: refuses encryption, unknown methods, a damaged local
    // header and data outside the archive or overlapping another member.
    // Returns where its data starts.
    std::uint64_t open(const ZipMember& member);
    // The member's bytes, inflated when compressed, with the CRC-32 checked.
    // A deflated member's room grows with what inflates, never beyond the
    // size it declares.
    HeapBytes read(const ZipMember& member, std::uint64_t data_start);
    // n bytes of a stored member's data from `offset` on, unchecked: the
    // caller checks the CRC-32 over every byte it read.
    void read_stored(std::uint64_t data_start, std::uint64_t offset, void* out, std::size_t n) {
        fetch(data_start + offset, out, n, "member data");
    }

private:
    void fetch(std::uint64_t offset, void* out, std::size_t n, const char* record);
    FileReader& file_;
    std::vector<unsigned char> memory_;  // the whole archive, for files that cannot be read at offsets
    bool in_memory_ = false;
    std::uint64_t size_ = 0;
    std::uint64_t directory_start_ = 0;
    std::vector<ZipMember> members_;
    std::map<std::uint64_t, std::uint64_t> claimed_;  // member ranges seen so far: start -> end
};

}  // namespace th::io

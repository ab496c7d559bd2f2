#include "io/zip_kernels.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <vector>

#include "core/errors.h"
#include "core/pool.h"
#include "io/unicode_kernels.h"

namespace th::io {
namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEnd64Signature = 0x06064b50;
constexpr std::uint32_t kLocator64Signature = 0x07064b50;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kEnd64Size = 56;
constexpr std::size_t kLocator64Size = 20;
constexpr std::uint16_t kZip64ExtraId = 0x0001;

constexpr std::uint16_t kVersion = 20;         // 2.0: stored and DEFLATE members
constexpr std::uint16_t kVersionZip64 = 45;    // 4.5: ZIP64 records
constexpr std::uint16_t kMadeByUnix = 3 << 8;  // external attributes hold Unix permission bits
constexpr std::uint16_t kFlagEncrypted = 1 << 0;
constexpr std::uint16_t kFlagUtf8 = 1 << 11;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflate = 8;
// Every member carries 1980-01-01 00:00:00, so equal inputs give equal archives.
constexpr std::uint16_t kDosTime = 0;
constexpr std::uint16_t kDosDate = 0x0021;
constexpr std::uint32_t kRegularFileRwRR = 0100644;
// DEFLATE cannot expand data by more than this factor (plus a small
// constant), so a larger declared size is a lie told to make us reserve.
constexpr std::uint64_t kMaxInflateRatio = 1032;

constexpr std::uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

[[noreturn]] void invalid(const std::string& detail) { throw_value_error("invalid Zip archive: " + detail); }
[[noreturn]] void unsupported(const std::string& detail) { throw_value_error("unsupported Zip archive: " + detail); }

// Little-endian fields.
void put16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}
void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
std::uint16_t get16(const unsigned char* p) noexcept { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t get32(const unsigned char* p) noexcept {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint64_t get64(const unsigned char* p) noexcept { return get32(p) | std::uint64_t(get32(p + 4)) << 32; }

std::uint32_t cap32(std::uint64_t v) noexcept { return v >= 0xFFFFFFFFull ? 0xFFFFFFFFu : std::uint32_t(v); }

// zlib counts in 32 bits; longer blocks go in slices.
constexpr std::size_t kZlibSlice = std::size_t{1} << 30;

// A deflated member's declared size is a claim its stream may not keep, so
// the room it inflates into grows with what comes out: it starts at twice
// the compressed size (or this floor) and doubles when full, never past the
// declared size. A lie then reserves no more than twice the larger of the
// bytes the archive holds and what they really inflate to. Most arrays of
// doubles fit the first room, as their values deflate by little.
constexpr std::size_t kInflateFirstRoom = std::size_t{1} << 16;

void grow_room(HeapBytes& out, std::size_t compressed, std::size_t declared) {
    const std::size_t first = std::max(kInflateFirstRoom, 2 * compressed);
    out.resize(std::min(declared, std::max(first, 2 * out.size())));
}

}  // namespace

namespace {

// A long block's checksum is taken in pieces of this many bytes on the pool,
// and zlib joins the pieces' checksums into the block's: the value of one
// pass over the block, whatever the number of threads. The pass is the
// slowest part of reading or writing a large archive otherwise.
constexpr std::size_t kCrcPiece = std::size_t{1} << 20;
constexpr std::size_t kCrcParallelMin = 4 * kCrcPiece;

std::uint32_t crc_serial(std::uint32_t crc, const Bytef* p, std::size_t n) {
    while (n > 0) {
        const std::size_t step = std::min(n, kZlibSlice);
        crc = static_cast<std::uint32_t>(crc32(crc, p, static_cast<uInt>(step)));
        p += step;
        n -= step;
    }
    return crc;
}

}  // namespace

std::uint32_t zip_crc(std::uint32_t crc, const void* data, std::size_t n) {
    const auto* p = static_cast<const Bytef*>(data);
    if (n < kCrcParallelMin) return crc_serial(crc, p, n);
    const std::size_t pieces = (n + kCrcPiece - 1) / kCrcPiece;
    std::vector<std::uint32_t> values(pieces);
    pool::parallel_for(n, kCrcPiece, [&](std::size_t begin, std::size_t end) {
        values[begin / kCrcPiece] = crc_serial(0, p + begin, end - begin);
    });
    for (std::size_t k = 0; k < pieces; ++k) {
        const std::size_t length = std::min(kCrcPiece, n - k * kCrcPiece);
        crc = static_cast<std::uint32_t>(crc32_combine(crc, values[k], static_cast<z_off_t>(length)));
    }
    return crc;
}

namespace {

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// A member name by its flags: UTF-8 when bit 11 is set, else code page 437.
std::string decode_name(const unsigned char* p, std::size_t n, std::uint16_t flags) {
    std::string_view raw(reinterpret_cast<const char*>(p), n);
    if (flags & kFlagUtf8) return utf8_lossy(raw);
    std::string name;
    name.reserve(n);
    for (unsigned char c : raw) append_utf8(name, c < 0x80 ? char32_t(c) : char32_t(kCp437High[c - 0x80]));
    return name;
}

bool is_ascii(std::string_view text) noexcept {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

// ---------------------------------------------------------------- writing

void check_member_name(std::string_view name) {
    if (name.size() > kMaxMemberName)
        throw_value_error("archive member name too long: " + std::to_string(name.size()) + " bytes, at most " +
                          std::to_string(kMaxMemberName));
    if (name.find('\0') != std::string_view::npos) throw_value_error("archive member name contains a NUL character");
}

// The run of fields that a member's local header and its directory entry
// both hold, in the same order: flags, method, time, date, checksum, both
// sizes (stored, so equal) and the name's length.
void ZipWriter::put_member_fields(std::string& out, const Written& m) {
    put16(out, m.flags);
    put16(out, kMethodStored);
    put16(out, kDosTime);
    put16(out, kDosDate);
    put32(out, m.crc);
    put32(out, static_cast<std::uint32_t>(m.size));
    put32(out, static_cast<std::uint32_t>(m.size));
    put16(out, static_cast<std::uint16_t>(m.name.size()));
}

namespace {

// The CRC-32 and the count of a member's bytes, in one pass.
struct CrcPass {
    void write(const void* data, std::size_t n) {
        crc = zip_crc(crc, data, n);
        size += n;
    }
    std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
    std::uint64_t size = 0;
};

}  // namespace

void ZipWriter::add_stored(std::string_view name, Producer bytes) {
    members_.push_back(
        Written{std::string(name), static_cast<std::uint16_t>(is_ascii(name) ? 0 : kFlagUtf8), 0, 0, 0, std::move(bytes)});
}

void ZipWriter::lay_out() {
    std::uint64_t position = 0;
    for (Written& m : members_) {
        CrcPass pass;
        ByteSink out = ByteSink::to(pass);
        m.bytes(out);
        m.crc = pass.crc;
        m.size = pass.size;
        m.offset = position;
        position += kLocalSize + m.name.size() + m.size;  // the local header holds no extra field
    }
    directory_start_ = position;
    laid_out_ = true;
}

void ZipWriter::write(ByteSink& out) {
    if (!laid_out_) lay_out();
    for (const Written& m : members_) {
        std::string header;
        put32(header, kLocalSignature);
        put16(header, kVersion);
        put_member_fields(header, m);
        put16(header, 0);
        header += m.name;
        out.write(header);
        m.bytes(out);
    }
    const std::uint64_t directory_start = directory_start_;
    std::uint64_t directory_size = 0;
    for (const Written& m : members_) {
        // Members that start past 4 GiB (after large earlier ones) keep
        // their offset in a ZIP64 extra field.
        const bool far = m.offset >= 0xFFFFFFFFull;
        std::string entry;
        put32(entry, kCentralSignature);
        put16(entry, kMadeByUnix | (far ? kVersionZip64 : kVersion));
        put16(entry, far ? kVersionZip64 : kVersion);
        put_member_fields(entry, m);
        put16(entry, far ? 12 : 0);
        put16(entry, 0);  // comment
        put16(entry, 0);  // disk
        put16(entry, 0);  // internal attributes
        put32(entry, kRegularFileRwRR << 16);
        put32(entry, cap32(m.offset));
        entry += m.name;
        if (far) {
            put16(entry, kZip64ExtraId);
            put16(entry, 8);
            put64(entry, m.offset);
        }
        out.write(entry);
        directory_size += entry.size();
    }
    const std::uint64_t count = members_.size();
    std::string end;
    if (count >= 0xFFFF || directory_size >= 0xFFFFFFFFull || directory_start >= 0xFFFFFFFFull) {
        const std::uint64_t end64_at = directory_start + directory_size;
        put32(end, kEnd64Signature);
        put64(end, kEnd64Size - 12);
        put16(end, kMadeByUnix | kVersionZip64);
        put16(end, kVersionZip64);
        put32(end, 0);
        put32(end, 0);
        put64(end, count);
        put64(end, count);
        put64(end, directory_size);
        put64(end, directory_start);
        put32(end, kLocator64Signature);
        put32(end, 0);
        put64(end, end64_at);
        put32(end, 1);
    }
    put32(end, kEndSignature);
    put16(end, 0);
    put16(end, 0);
    put16(end, static_cast<std::uint16_t>(std::min<std::uint64_t>(count, 0xFFFF)));
    put16(end, static_cast<std::uint16_t>(std::min<std::uint64_t>(count, 0xFFFF)));
    put32(end, cap32(directory_size));
    put32(end, cap32(directory_start));
    put16(end, 0);  // no comment
    out.write(end);
}

// ---------------------------------------------------------------- reading

void HeapBytes::Free::operator()(unsigned char* p) const noexcept { std::free(p); }

void HeapBytes::resize(std::size_t n) {
    if (n == 0) {  // realloc to nothing would free the block and may return null
        size_ = 0;
        return;
    }
    void* grown = std::realloc(block_.get(), n);
    if (grown == nullptr) throw std::bad_alloc();
    static_cast<void>(block_.release());
    block_.reset(static_cast<unsigned char*>(grown));
    size_ = n;
}

void ZipReader::fetch(std::uint64_t offset, void* out, std::size_t n, const char* record) {
    if (offset > size_ || n > size_ - offset) invalid(std::string("Unexpected end of ") + record);
    if (in_memory_)
        std::memcpy(out, memory_.data() + offset, n);
    else
        file_.read_at(offset, out, n);
}

ZipReader::ZipReader(FileReader& file) : file_(file) {
    if (file.regular()) {
        size_ = file.size();
    } else {
        memory_ = file.read_rest();
        in_memory_ = true;
        size_ = memory_.size();
    }
    // The end record sits in the last 22 bytes plus at most a 65,535-byte comment.
    if (size_ < kEndSize) invalid("Could not find EOCD");
    const std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(size_, kEndSize + 0xFFFF));
    std::vector<unsigned char> tail(tail_size);
    const std::uint64_t tail_at = size_ - tail_size;
    fetch(tail_at, tail.data(), tail_size, "end of central directory");
    std::size_t end_at = tail_size;  // within tail
    bool found = false, bad_comment = false;
    for (std::size_t p = tail_size - kEndSize + 1; p-- > 0;) {
        if (get32(&tail[p]) != kEndSignature) continue;
        if (p + kEndSize + get16(&tail[p + 20]) > tail_size) {
            bad_comment = true;
            continue;
        }
        end_at = p;
        found = true;
        break;
    }
    if (!found) invalid(bad_comment ? "Invalid EOCD comment length" : "Could not find EOCD");
    const unsigned char* end = &tail[end_at];
    if (get16(end + 4) != 0 || get16(end + 6) != 0) unsupported("Support for multi-disk files is not implemented");
    std::uint64_t count = get16(end + 10);
    std::uint64_t directory_size = get32(end + 12);
    std::uint64_t directory_start = get32(end + 16);
    std::uint64_t directory_limit = tail_at + end_at;  // the directory ends before the end records

    if (end_at >= kLocator64Size && get32(end - kLocator64Size) == kLocator64Signature) {
        const unsigned char* locator = end - kLocator64Size;
        const std::uint64_t end64_at = get64(locator + 8);
        const std::uint64_t locator_at = directory_limit - kLocator64Size;
        if (end64_at > locator_at || locator_at - end64_at < kEnd64Size) invalid("Invalid EOCD64 Locator CD offset");
        unsigned char end64[kEnd64Size];
        fetch(end64_at, end64, kEnd64Size, "zip64 end of central directory");
        if (get32(end64) != kEnd64Signature) invalid("Could not find EOCD64");
        if (get32(end64 + 16) != 0 || get32(end64 + 20) != 0) unsupported("Support for multi-disk files is not implemented");
        if (get64(end64 + 24) > get64(end64 + 32))
            invalid("ZIP64 footer indicates more files on this disk than in the whole archive");
        count = get64(end64 + 32);
        directory_size = get64(end64 + 40);
        directory_start = get64(end64 + 48);
        directory_limit = end64_at;
    }
    std::uint64_t directory_end = 0;
    if (__builtin_add_overflow(directory_start, directory_size, &directory_end) || directory_end > directory_limit)
        invalid("Invalid central directory size or offset");
    // Each entry takes at least 46 bytes, which bounds the count by the
    // directory's own size before anything is reserved for it.
    if (count > directory_size / kCentralSize) invalid("Invalid central directory size or offset");
    directory_start_ = directory_start;

    std::vector<unsigned char> directory(static_cast<std::size_t>(directory_size));
    fetch(directory_start, directory.data(), directory.size(), "central directory");
    members_.reserve(static_cast<std::size_t>(count));
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (directory.size() - at < kCentralSize) invalid("Unexpected end of central directory header");
        const unsigned char* e = &directory[at];
        if (get32(e) != kCentralSignature) invalid("No CDFH found");
        ZipMember m;
        m.flags = get16(e + 8);
        m.method = get16(e + 10);
        m.crc = get32(e + 16);
        m.compressed = get32(e + 20);
        m.size = get32(e + 24);
        const std::size_t name_length = get16(e + 28), extra_length = get16(e + 30), comment_length = get16(e + 32);
        m.header_offset = get32(e + 42);
        if (directory.size() - at - kCentralSize < name_length + extra_length + comment_length)
            invalid("Unexpected end of central directory header");
        const unsigned char* name = e + kCentralSize;
        m.name = decode_name(name, name_length, m.flags);
        // ZIP64 sizes and offset, each present when its 32-bit field is full.
        const unsigned char* extra = name + name_length;
        for (std::size_t x = 0; x + 4 <= extra_length;) {
            const std::uint16_t id = get16(extra + x), length = get16(extra + x + 2);
            if (x + 4 + length > extra_length) break;
            if (id == kZip64ExtraId) {
                const unsigned char* f = extra + x + 4;
                std::size_t left = length;
                auto take = [&](std::uint64_t& field) {
                    if (field != 0xFFFFFFFFull) return;
                    if (left < 8) invalid("Unexpected end of zip64 extra field");
                    field = get64(f);
                    f += 8;
                    left -= 8;
                };
                take(m.size);
                take(m.compressed);
                take(m.header_offset);
            }
            x += 4 + length;
        }
        members_.push_back(std::move(m));
        at += kCentralSize + name_length + extra_length + comment_length;
    }
}

std::uint64_t ZipReader::open(const ZipMember& m) {
    if (m.flags & kFlagEncrypted) unsupported("Password required to decrypt file");
    if (m.method != kMethodStored && m.method != kMethodDeflate)
        throw_value_error("compression method not supported: " + std::to_string(m.method));
    unsigned char local[kLocalSize];
    if (m.header_offset >= directory_start_) invalid("Invalid local file header");
    fetch(m.header_offset, local, kLocalSize, "local file header");
    if (get32(local) != kLocalSignature) invalid("Invalid local file header");
    const std::uint64_t data_start = m.header_offset + kLocalSize + get16(local + 26) + get16(local + 28);
    std::uint64_t data_end = 0;
    if (__builtin_add_overflow(data_start, m.compressed, &data_end) || data_end > directory_start_)
        invalid("Unexpected end of member data");
    // Members may not share bytes: one stretch of data read under many
    // names would let a small archive claim any amount of memory.
    auto next = claimed_.lower_bound(m.header_offset);
    if (next != claimed_.end() && next->first < data_end) invalid("Overlapping members");
    if (next != claimed_.begin() && std::prev(next)->second > m.header_offset) invalid("Overlapping members");
    claimed_.emplace(m.header_offset, data_end);
    return data_start;
}

HeapBytes ZipReader::read(const ZipMember& m, std::uint64_t data_start) {
    HeapBytes out;
    if (m.method == kMethodStored) {
        if (m.size != m.compressed) invalid("Sizes of a stored member disagree");
        out.resize(static_cast<std::size_t>(m.size));
        fetch(data_start, out.data(), out.size(), "member data");
    } else {
        if (m.size / kMaxInflateRatio > m.compressed + 1) throw_value_error("corrupt deflate stream");
        std::vector<unsigned char> packed(static_cast<std::size_t>(m.compressed));
        fetch(data_start, packed.data(), packed.size(), "member data");
        const std::size_t declared = static_cast<std::size_t>(m.size);
        z_stream stream{};
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
        struct End {
            z_stream* s;
            ~End() { inflateEnd(s); }
        } end{&stream};
        std::size_t in_at = 0, out_at = 0;
        unsigned char spare;  // room for one byte past the declared size, to see an overlong stream
        int status = Z_OK;
        while (status == Z_OK) {
            if (out_at == out.size() && out.size() < declared) grow_room(out, packed.size(), declared);
            const std::size_t in_step = std::min(packed.size() - in_at, kZlibSlice);
            const std::size_t out_step = std::min(out.size() - out_at, kZlibSlice);
            stream.next_in = packed.data() + in_at;
            stream.avail_in = static_cast<uInt>(in_step);
            stream.next_out = out_step ? out.data() + out_at : &spare;
            stream.avail_out = static_cast<uInt>(out_step ? out_step : 1);
            status = inflate(&stream, Z_NO_FLUSH);
            in_at += in_step - stream.avail_in;
            if (out_step == 0) {
                if (stream.avail_out == 0) throw_value_error("corrupt deflate stream");
            } else {
                out_at += out_step - stream.avail_out;
            }
            if (status == Z_BUF_ERROR && in_step == 0) break;
            if (status == Z_BUF_ERROR) status = Z_OK;
        }
        if (status != Z_STREAM_END || out_at != declared) throw_value_error("corrupt deflate stream");
    }
    if (zip_crc(static_cast<std::uint32_t>(crc32(0, nullptr, 0)), out.data(), out.size()) != m.crc)
        throw_value_error("Invalid checksum");
    return out;
}

}  // namespace th::io

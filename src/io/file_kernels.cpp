#include "io/file_kernels.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/errors.h"
#include "io/unicode_kernels.h"

namespace th::io {
namespace {

// The C library offers two strerror_r: the XSI one returns a status, the GNU
// one the text. Overloads take whichever this library declares.
[[maybe_unused]] const char* error_description(int status, const char* buffer) {
    return status == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char* error_description(const char* text, const char*) { return text; }

constexpr std::size_t kReadChunk = std::size_t{1} << 16;

}  // namespace

std::string os_error_text(int code) {
    char buffer[256] = {};
    std::string text = error_description(::strerror_r(code, buffer, sizeof buffer), buffer);
    return text + " (os error " + std::to_string(code) + ")";
}

namespace detail {

[[noreturn]] void throw_os_error(int code) { throw_value_error(os_error_text(code)); }

void check_name(const std::string& path, const char* prefix) {
    if (path.find('\0') != std::string::npos) throw_value_error(std::string(prefix) + kNulInName);
}

void interrupted(OnInterrupt on_interrupt) {
    if (on_interrupt) on_interrupt();
}

int open_retrying(const char* path, int flags, mode_t mode, OnInterrupt on_interrupt) {
    return retrying(on_interrupt, [&] { return ::open(path, flags | O_CLOEXEC, mode); });
}

void read_exactly_at(int fd, std::uint64_t offset, void* out, std::size_t n, OnInterrupt on_interrupt) {
    auto* p = static_cast<unsigned char*>(out);
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r =
            retrying(on_interrupt, [&] { return ::pread(fd, p + got, n - got, static_cast<off_t>(offset + got)); });
        if (r < 0) throw_os_error(errno);
        if (r == 0) throw_value_error(kShortRead);
        got += static_cast<std::size_t>(r);
    }
}

void write_all(int fd, const void* data, std::size_t n, OnInterrupt on_interrupt, std::uint64_t* offset) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (n > 0) {
        ssize_t r = offset ? ::pwrite(fd, p, n, static_cast<off_t>(*offset)) : ::write(fd, p, n);
        if (r < 0) {
            if (errno != EINTR) throw_os_error(errno);
            interrupted(on_interrupt);
            continue;
        }
        if (r == 0) throw_value_error(kShortWrite);
        p += r;
        if (offset) *offset += static_cast<std::uint64_t>(r);
        n -= static_cast<std::size_t>(r);
    }
}

std::string quoted_name(const std::string& path) { return "'" + utf8_lossy(path) + "'"; }

}  // namespace detail

using namespace detail;

// ---------------------------------------------------------------- reading

FileReader::FileReader(const std::string& path, OnInterrupt on_interrupt) : on_interrupt_(on_interrupt) {
    static constexpr const char* kPrefix = "Failed to open file: ";
    check_name(path, kPrefix);
    fd_ = open_retrying(path.c_str(), O_RDONLY, 0, on_interrupt_);
    if (fd_ < 0) throw_value_error(kPrefix + os_error_text(errno));
    struct stat st;
    if (retrying(on_interrupt_, [&] { return ::fstat(fd_, &st); }) == 0 && S_ISREG(st.st_mode)) {
        // Taken before the size is read. A file system without locks is
        // read without waiting.
        (void)retrying(on_interrupt_, [&] { return ::flock(fd_, LOCK_SH); });
        if (retrying(on_interrupt_, [&] { return ::fstat(fd_, &st); }) != 0) throw_os_error(errno);
        regular_ = true;
        size_ = static_cast<std::uint64_t>(st.st_size);
    }
}

FileReader::~FileReader() {
    if (fd_ >= 0) ::close(fd_);
}

std::size_t FileReader::read_some(void* out, std::size_t n) {
    auto* p = static_cast<unsigned char*>(out);
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd_, p + got, n - got);
        if (r < 0) {
            if (errno != EINTR) throw_os_error(errno);
            interrupted(on_interrupt_);
            continue;
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    position_ += got;
    return got;
}

void FileReader::read_exact(void* out, std::size_t n) {
    if (read_some(out, n) != n) throw_value_error(kShortRead);
}

std::vector<unsigned char> FileReader::read_bytes(std::uint64_t n) {
    if (regular_ && n > remaining()) throw_value_error(kShortRead);
    std::vector<unsigned char> bytes;
    if (regular_) bytes.reserve(static_cast<std::size_t>(n));
    while (bytes.size() < n) {
        const std::size_t had = bytes.size();
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(
            n - had, regular_ ? n - had : std::max<std::size_t>(kReadChunk, had)));
        bytes.resize(had + want);
        const std::size_t got = read_some(bytes.data() + had, want);
        bytes.resize(had + got);
        if (got < want) throw_value_error(kShortRead);
    }
    return bytes;
}

std::vector<unsigned char> FileReader::read_rest() {
    std::vector<unsigned char> bytes;
    if (regular_) bytes.reserve(static_cast<std::size_t>(remaining()));
    for (;;) {
        const std::size_t had = bytes.size();
        const std::size_t want = regular_ && bytes.capacity() > had ? bytes.capacity() - had : kReadChunk;
        bytes.resize(had + want);
        const std::size_t got = read_some(bytes.data() + had, want);
        bytes.resize(had + got);
        if (got == 0) break;
    }
    return bytes;
}

void FileReader::read_at(std::uint64_t offset, void* out, std::size_t n) {
    read_exactly_at(fd_, offset, out, n, on_interrupt_);
}

}  // namespace th::io

#include "io/file_kernels.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/errors.h"

namespace th::io {
namespace {

// The C library offers two strerror_r: the XSI one returns a status, the GNU
// one the text. Overloads take whichever this library declares.
[[maybe_unused]] const char* error_description(int status, const char* buffer) {
    return status == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char* error_description(const char* text, const char*) { return text; }

[[noreturn]] void throw_os_error(int code) { throw_value_error(os_error_text(code)); }

void check_name(const std::string& path, const char* prefix) {
    if (path.find('\0') != std::string::npos) throw_value_error(std::string(prefix) + kNulInName);
}

int open_retrying(const char* path, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Follows symbolic links to the file they name, so that a save replaces
// that file and leaves the link in place. A loop of links stops after as
// many hops as the system itself follows; the open then reports it.
std::string resolve_links(std::string path) {
    constexpr int kMaxHops = 40;
    for (int hop = 0; hop < kMaxHops; ++hop) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
        ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return path;
        target.resize(static_cast<std::size_t>(n));
        if (!target.empty() && target[0] == '/') {
            path = target;
        } else {
            std::size_t slash = path.rfind('/');
            path = slash == std::string::npos ? target : path.substr(0, slash + 1) + target;
        }
    }
    return path;
}

// Names of temporaries differ by process and by save.
std::atomic<std::uint64_t> g_temporary_serial{0};

constexpr std::size_t kWriteBuffer = std::size_t{1} << 20;
constexpr std::size_t kReadChunk = std::size_t{1} << 16;

}  // namespace

std::string os_error_text(int code) {
    char buffer[256] = {};
    std::string text = error_description(::strerror_r(code, buffer, sizeof buffer), buffer);
    return text + " (os error " + std::to_string(code) + ")";
}

// ---------------------------------------------------------------- reading

FileReader::FileReader(const std::string& path) {
    static constexpr const char* kPrefix = "Failed to open file: ";
    check_name(path, kPrefix);
    fd_ = open_retrying(path.c_str(), O_RDONLY, 0);
    if (fd_ < 0) throw_value_error(kPrefix + os_error_text(errno));
    struct stat st;
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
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
            if (errno == EINTR) continue;
            throw_os_error(errno);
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
    auto* p = static_cast<unsigned char*>(out);
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = ::pread(fd_, p + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0) {
            if (errno == EINTR) continue;
            throw_os_error(errno);
        }
        if (r == 0) throw_value_error(kShortRead);
        got += static_cast<std::size_t>(r);
    }
}

// ---------------------------------------------------------------- writing

AtomicWriter::AtomicWriter(const std::string& path) {
    static constexpr const char* kPrefix = "Failed to create file: ";
    check_name(path, kPrefix);
    target_ = resolve_links(path);
    struct stat st;
    const bool exists = ::stat(target_.c_str(), &st) == 0;
    const std::size_t slash = target_.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    // A name without a last component ("", "dir/") names no file to
    // replace: the open below reports why.
    if (!base.empty() && (!exists || S_ISREG(st.st_mode))) {
        for (int attempt = 0; attempt < 16; ++attempt) {
            std::string name = folder + "." + base + ".tmp-" + std::to_string(::getpid()) + "-" +
                               std::to_string(g_temporary_serial.fetch_add(1, std::memory_order_relaxed));
            int fd = open_retrying(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
            if (fd >= 0) {
                // The replacement keeps the permissions of the file it replaces.
                if (exists) (void)::fchmod(fd, st.st_mode & 07777);
                fd_ = fd;
                temporary_ = std::move(name);
                replacing_ = exists;
                break;
            }
            if (errno != EEXIST) break;
        }
    }
    if (fd_ < 0) {
        // Not a regular file, or no temporary could be made beside it.
        fd_ = open_retrying(target_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (fd_ < 0) throw_value_error(kPrefix + os_error_text(errno));
    }
    pending_.reserve(kWriteBuffer);
}

AtomicWriter::~AtomicWriter() {
    if (fd_ >= 0) ::close(fd_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

void AtomicWriter::write_through(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (n > 0) {
        ssize_t r = ::write(fd_, p, n);
        if (r < 0) {
            if (errno == EINTR) continue;
            throw_os_error(errno);
        }
        if (r == 0) throw_value_error(kShortWrite);
        p += r;
        n -= static_cast<std::size_t>(r);
    }
}

void AtomicWriter::flush() {
    if (pending_.empty()) return;
    write_through(pending_.data(), pending_.size());
    pending_.clear();
}

void AtomicWriter::write(const void* data, std::size_t n) {
    if (pending_.size() + n <= kWriteBuffer) {
        const auto* p = static_cast<const unsigned char*>(data);
        pending_.insert(pending_.end(), p, p + n);
        return;
    }
    flush();
    if (n < kWriteBuffer / 4) {
        const auto* p = static_cast<const unsigned char*>(data);
        pending_.insert(pending_.end(), p, p + n);
    } else {
        write_through(data, n);
    }
}

void AtomicWriter::commit() {
    flush();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) throw_os_error(errno);
    if (temporary_.empty()) return;
    // Renamed over an existing file, a new one is written back at once by
    // some file systems (ext4 guards replace-by-rename without fsync that
    // way), which costs as much as the save itself. Exchanging the two
    // names is as atomic for readers and lets the old contents go by an
    // unlink; where the exchange is not offered, the rename replaces.
    if (replacing_ && ::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) == 0) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
        return;
    }
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) throw_os_error(errno);
    temporary_.clear();
}

}  // namespace th::io

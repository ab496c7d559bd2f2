#include "io/file_kernels.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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

constexpr const char* kCreatePrefix = "Failed to create file: ";

[[noreturn]] void throw_create_error(int code) { throw_value_error(kCreatePrefix + os_error_text(code)); }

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
// that file and leaves the link in place. The caller has seen the name
// lead to a file or to none, not into a loop.
std::string resolve_links(std::string path) {
    constexpr int kMaxHops = 40;  // as many as the system follows
    for (int hop = 0; hop < kMaxHops; ++hop) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        // The system's own links may report a size shorter than their text.
        std::string target(std::max<std::size_t>(static_cast<std::size_t>(st.st_size), 255) + 1, '\0');
        ssize_t n;
        while ((n = ::readlink(path.c_str(), target.data(), target.size())) >= 0 &&
               static_cast<std::size_t>(n) >= target.size() && target.size() <= PATH_MAX)
            target.resize(2 * target.size());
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

// Gives a new file the owner, group and permission bits of the one it is
// to replace. False when this process may not (another owner, a group it
// is not in, a set-group-ID bit for such a group): the old file is then
// written in place instead.
bool take_identity(int fd, const struct stat& old) {
    struct stat now;
    if (::fstat(fd, &now) != 0) return false;
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0)
        return false;
    // After the change of owner, which clears the set-ID bits.
    if (::fchmod(fd, old.st_mode & 07777) != 0 || ::fstat(fd, &now) != 0) return false;
    return now.st_uid == old.st_uid && now.st_gid == old.st_gid && (now.st_mode & 07777) == (old.st_mode & 07777);
}

// All n bytes, at the file position, or at `*offset` (advanced) when given.
void write_all(int fd, const void* data, std::size_t n, std::uint64_t* offset = nullptr) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (n > 0) {
        ssize_t r = offset ? ::pwrite(fd, p, n, static_cast<off_t>(*offset)) : ::write(fd, p, n);
        if (r < 0) {
            if (errno == EINTR) continue;
            throw_os_error(errno);
        }
        if (r == 0) throw_value_error(kShortWrite);
        p += r;
        if (offset) *offset += static_cast<std::uint64_t>(r);
        n -= static_cast<std::size_t>(r);
    }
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
    check_name(path, kCreatePrefix);
    // Looked up as opening the name would: through its links, a loop refused.
    struct stat st;
    const bool found = ::stat(path.c_str(), &st) == 0;
    if (!found && errno == ELOOP) throw_create_error(ELOOP);
    const bool missing = !found && errno == ENOENT;
    const bool regular = found && S_ISREG(st.st_mode);
    if (regular) {
        // Renaming over a file needs only the folder's permission; a save
        // asks for the file's own, as writing into it would.
        existing_ = open_retrying(path.c_str(), O_WRONLY, 0);
        if (existing_ < 0) throw_create_error(errno);
        (void)::fstat(existing_, &st);
    }
    // A file with other names keeps them only when written in place.
    if (missing || (regular && st.st_nlink == 1)) {
        // The temporary goes beside the file the links lead to. The text of
        // the links must lead there too, which the system's own links (to a
        // pipe, to a file since deleted) need not; such a file is written
        // in place.
        target_ = resolve_links(path);
        struct stat named;
        const bool named_found = ::lstat(target_.c_str(), &named) == 0;
        const bool leads_there = regular ? named_found && named.st_dev == st.st_dev && named.st_ino == st.st_ino
                                         : !named_found && errno == ENOENT;
        const std::size_t slash = target_.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
        const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
        // A name without a last component ("", "dir/") names no file to
        // replace.
        for (int attempt = 0; leads_there && !base.empty() && attempt < 16; ++attempt) {
            std::string name = folder + "." + base + ".tmp-" + std::to_string(::getpid()) + "-" +
                               std::to_string(g_temporary_serial.fetch_add(1, std::memory_order_relaxed));
            // Private until it has the old file's owner and permissions.
            int fd = open_retrying(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, regular ? 0600 : 0666);
            if (fd >= 0) {
                if (regular && !take_identity(fd, st)) {
                    ::close(fd);
                    ::unlink(name.c_str());
                    break;
                }
                fd_ = fd;
                temporary_ = std::move(name);
                replacing_ = regular;
                break;
            }
            if (errno != EEXIST) break;
        }
    }
    if (fd_ >= 0 && existing_ >= 0) {
        ::close(existing_);
        existing_ = -1;
    }
    if (fd_ < 0 && existing_ < 0) {
        // Not a regular file (a device, a pipe), or a new file where no
        // temporary could be made: the name itself is opened, and the open
        // reports a name that cannot be.
        fd_ = open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (fd_ < 0) throw_create_error(errno);
    }
    pending_.reserve(kWriteBuffer);
}

AtomicWriter::~AtomicWriter() {
    if (fd_ >= 0) ::close(fd_);
    if (existing_ >= 0) ::close(existing_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

void AtomicWriter::write_through(const void* data, std::size_t n) { write_all(fd_, data, n); }

void AtomicWriter::flush() {
    if (pending_.empty()) return;
    write_through(pending_.data(), pending_.size());
    pending_.clear();
}

void AtomicWriter::expect(std::uint64_t n) {
    const int fd = fd_ >= 0 ? fd_ : existing_;
    struct stat st;
    struct statvfs space;
    // A pipe or a device takes what it is given; only a file's folder fills up.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fstatvfs(fd, &space) != 0) return;
    const std::uint64_t free_bytes = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
    if (n > free_bytes) throw_os_error(ENOSPC);
}

void AtomicWriter::write(const void* data, std::size_t n) {
    if (existing_ >= 0 || pending_.size() + n <= kWriteBuffer) {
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

// The new bytes past the old end go first: a full disk or a size limit
// then fails before any old byte is overwritten, and the file is cut back
// to its old length. The rest overwrites blocks the file already holds.
void AtomicWriter::rewrite_existing() {
    const int fd = existing_;
    struct stat st;
    if (::fstat(fd, &st) != 0) throw_os_error(errno);
    const std::uint64_t old_size = static_cast<std::uint64_t>(st.st_size);
    const std::size_t n = pending_.size();
    if (n > old_size) {
        std::uint64_t at = old_size;
        try {
            write_all(fd, pending_.data() + old_size, n - old_size, &at);
        } catch (...) {
            (void)::ftruncate(fd, static_cast<off_t>(old_size));
            throw;
        }
    }
    std::uint64_t at = 0;
    write_all(fd, pending_.data(), static_cast<std::size_t>(std::min<std::uint64_t>(n, old_size)), &at);
    if (n < old_size && ::ftruncate(fd, static_cast<off_t>(n)) != 0) throw_os_error(errno);
    existing_ = -1;
    if (::close(fd) != 0 && errno != EINTR) throw_os_error(errno);
}

void AtomicWriter::commit() {
    if (existing_ >= 0) {
        rewrite_existing();
        return;
    }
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

#include "io/file_kernels.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

// A descriptor of a file call in flight (see enter_in_flight): the thread
// that entered it, and the file it was open on. The owner is set first and
// freed last, the descriptor set last and cleared first, so a slot whose
// descriptor a reader sees has its owner and file set.
struct InFlight {
    std::atomic<pthread_t> owner{};  // zero while the slot is free
    std::atomic<dev_t> device{0};
    std::atomic<ino_t> inode{0};
    std::atomic<int> fd{-1};
};
static_assert(std::atomic<pthread_t>::is_always_lock_free && std::atomic<dev_t>::is_always_lock_free &&
              std::atomic<ino_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// Two descriptors a call at most (the file, the copy of its old bytes).
constexpr std::size_t kInFlightSlots = 128;
InFlight g_in_flight[kInFlightSlots];

// Runs in a fork's child, before fork returns there. The child of a process
// with threads may make only the calls a signal handler may: this makes
// fstat and close, atomic loads and stores, and pthread_self (which reads
// the thread's own register in the C libraries of Linux; the forking
// thread keeps its identity in the child). The calls of other threads do
// not go on in the child, so their descriptors are closed; the forking
// thread's own (a signal handler that forked in the middle of one of its
// calls) go on with theirs. A descriptor is closed only while it is still
// open on the file it was entered with: a number another thread closed
// and used again in the moment the fork copied the descriptors and then
// the memory is left alone.
void close_in_child() {
    const pthread_t self = ::pthread_self();
    for (InFlight& slot : g_in_flight) {
        const int fd = slot.fd.load(std::memory_order_acquire);
        if (fd < 0 || ::pthread_equal(slot.owner.load(std::memory_order_relaxed), self)) continue;
        struct stat st;
        if (::fstat(fd, &st) == 0 && st.st_dev == slot.device.load(std::memory_order_relaxed) &&
            st.st_ino == slot.inode.load(std::memory_order_relaxed))
            ::close(fd);
        slot.fd.store(-1, std::memory_order_relaxed);
        slot.owner.store(pthread_t{}, std::memory_order_release);
    }
}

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

bool lock_byte(int fd, std::int64_t byte, short type, OnInterrupt on_interrupt) {
    struct flock range = {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(byte);
    range.l_len = 1;
    const int command = type == F_UNLCK ? F_OFD_SETLK : F_OFD_SETLKW;
    return retrying(on_interrupt, [&] { return ::fcntl(fd, command, &range); }) == 0;
}

void enter_in_flight(int fd) noexcept {
    // Installed by the first call, once for the process.
    static const bool installed = ::pthread_atfork(nullptr, nullptr, close_in_child) == 0;
    (void)installed;
    struct stat st;
    if (retrying(nullptr, [&] { return ::fstat(fd, &st); }) != 0) return;
    const pthread_t self = ::pthread_self();
    for (InFlight& slot : g_in_flight) {
        pthread_t free{};
        if (!slot.owner.compare_exchange_strong(free, self, std::memory_order_acquire, std::memory_order_relaxed))
            continue;
        slot.device.store(st.st_dev, std::memory_order_relaxed);
        slot.inode.store(st.st_ino, std::memory_order_relaxed);
        slot.fd.store(fd, std::memory_order_release);
        return;
    }
}

int close_in_flight(int fd) noexcept {
    // Left before the close: a number closed is free for any other open,
    // which a child must not close. An open descriptor is in one slot at
    // most.
    for (InFlight& slot : g_in_flight) {
        if (slot.fd.load(std::memory_order_acquire) != fd) continue;
        slot.fd.store(-1, std::memory_order_relaxed);
        slot.owner.store(pthread_t{}, std::memory_order_release);
        break;
    }
    return ::close(fd);
}

int close_locked(int fd) noexcept {
    // Both bytes at once; a byte not held, or a file system without
    // locks, makes no difference.
    struct flock range = {};
    range.l_type = F_UNLCK;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(kGateByte);
    range.l_len = 2;
    static_assert(kDataByte == kGateByte + 1);
    (void)retrying(nullptr, [&] { return ::fcntl(fd, F_OFD_SETLK, &range); });
    return close_in_flight(fd);
}

}  // namespace detail

using namespace detail;

// ---------------------------------------------------------------- reading

FileReader::FileReader(const std::string& path, OnInterrupt on_interrupt) : on_interrupt_(on_interrupt) {
    check_name(path, kOpenPrefix);
    fd_ = open_retrying(path.c_str(), O_RDONLY, 0, on_interrupt_);
    if (fd_ < 0) throw_value_error(kOpenPrefix + os_error_text(errno));
    try {
        struct stat st;
        if (retrying(on_interrupt_, [&] { return ::fstat(fd_, &st); }) == 0 && S_ISREG(st.st_mode)) {
            // Taken before the size is read. A file system without locks
            // is read without waiting.
            enter_in_flight(fd_);
            if (lock_byte(fd_, kGateByte, F_RDLCK, on_interrupt_)) {
                (void)lock_byte(fd_, kDataByte, F_RDLCK, on_interrupt_);
                (void)lock_byte(fd_, kGateByte, F_UNLCK, nullptr);
            }
            if (retrying(on_interrupt_, [&] { return ::fstat(fd_, &st); }) != 0) throw_os_error(errno);
            regular_ = true;
            size_ = static_cast<std::uint64_t>(st.st_size);
        }
    } catch (...) {
        // A wait stopped by a signal: the descriptor and its locks go with it.
        (void)close_locked(fd_);
        throw;
    }
}

FileReader::~FileReader() {
    if (fd_ < 0) return;
    if (regular_)
        (void)close_locked(fd_);
    else
        ::close(fd_);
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

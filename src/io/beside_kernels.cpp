// What a save does beside the file it replaces (see beside_kernels.h).
#include "io/beside_kernels.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "core/errors.h"
#include "io/unicode_kernels.h"

namespace th::io::detail {

namespace {

constexpr const char* kCopyPrefix = "Failed to copy the file's old bytes: ";

// Names of temporaries differ by process and by save.
std::atomic<std::uint64_t> g_temporary_serial{0};

// The longest name a folder entry may have on the file systems of Linux.
constexpr std::size_t kNameMax = 255;
// Tries at a free name before the road without one is taken.
constexpr int kNameAttempts = 16;

// The first `limit` bytes of `name`, or fewer: a name in UTF-8 is cut
// between two characters, as the file systems that keep names in another
// encoding (exFAT, NTFS) refuse a broken one; any other is cut as bytes.
std::string shortened(const std::string& name, std::size_t limit) {
    if (name.size() <= limit) return name;
    std::size_t cut = limit;
    if (is_valid_utf8(name))
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut);
}

// `.NAME.<tag>-PID-N`, with NAME cut short where the whole would not fit in
// a folder entry: the name of a file beside NAME, in NAME's folder.
std::string name_beside(const std::string& base, const char* tag) {
    const std::string suffix = std::string(".") + tag + "-" + std::to_string(::getpid()) + "-" +
                               std::to_string(g_temporary_serial.fetch_add(1, std::memory_order_relaxed));
    return "." + shortened(base, kNameMax - 1 - suffix.size()) + suffix;
}

// The file's bytes on the disk: false, with errno, when that failed. A
// file system that keeps nothing on a disk to flush says so with EINVAL.
bool flushed(int fd, OnInterrupt on_interrupt) {
    return retrying(on_interrupt, [&] { return ::fsync(fd); }) == 0 || errno == EINVAL;
}

// The bytes from `begin` to `end` of `from` to the same offsets of `to`, in
// the kernel where it can, through memory where it cannot.
void copy_bytes(int from, int to, std::uint64_t begin, std::uint64_t end, OnInterrupt on_interrupt) {
    std::uint64_t done = begin;
    bool in_kernel = true;
    std::vector<unsigned char> chunk;
    while (done < end) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(end - done, kWriteBuffer));
        if (in_kernel) {
            off_t in = static_cast<off_t>(done), out = static_cast<off_t>(done);
            const ssize_t r = ::copy_file_range(from, &in, to, &out, want, 0);
            if (r > 0) {
                done += static_cast<std::uint64_t>(r);
                continue;
            }
            if (r == 0) throw_value_error(kShortRead);
            if (errno == EINTR) {
                interrupted(on_interrupt);
                continue;
            }
            // Not offered between these two files: through memory instead.
            if (errno != EXDEV && errno != EINVAL && errno != EOPNOTSUPP && errno != ENOSYS) throw_os_error(errno);
            in_kernel = false;
            chunk.resize(kWriteBuffer);
        }
        const ssize_t r = ::pread(from, chunk.data(), want, static_cast<off_t>(done));
        if (r < 0 && errno == EINTR) {
            interrupted(on_interrupt);
            continue;
        }
        if (r < 0) throw_os_error(errno);
        if (r == 0) throw_value_error(kShortRead);
        std::uint64_t at = done;
        write_all(to, chunk.data(), static_cast<std::size_t>(r), on_interrupt, &at);
        done = at;
    }
}

// Runs `visit(begin, end)` on each run of `fd` between `begin` and `end` that
// holds data, in order; the rest are holes, which read as zeros and take no
// room on the disk. Where the file system cannot tell them apart, it is all
// data.
template <class Visit>
void for_each_data_run(int fd, std::uint64_t begin, std::uint64_t end, Visit visit) {
    for (std::uint64_t at = begin; at < end;) {
        const off_t data = ::lseek(fd, static_cast<off_t>(at), SEEK_DATA);
        if (data < 0 && errno == ENXIO) return;  // a hole to the end of the file
        const std::uint64_t from = data < 0 ? at : static_cast<std::uint64_t>(data);
        if (from >= end) return;
        const off_t hole = data < 0 ? -1 : ::lseek(fd, data, SEEK_HOLE);
        const std::uint64_t to = hole < 0 ? end : std::min(static_cast<std::uint64_t>(hole), end);
        visit(from, to);
        at = to;
    }
}

// Makes the bytes from `begin` to `end` of `fd` zeros: a hole where the
// file system can punch one, else zeros written over its runs of data
// only, so the file takes no room it did not take.
void clear_bytes(int fd, std::uint64_t begin, std::uint64_t end) {
    if (begin >= end ||
        retrying(nullptr, [&] {
            return ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(begin),
                               static_cast<off_t>(end - begin));
        }) == 0)
        return;
    const std::vector<unsigned char> zeros(
        static_cast<std::size_t>(std::min<std::uint64_t>(end - begin, kWriteBuffer)));
    for_each_data_run(fd, begin, end, [&](std::uint64_t at, std::uint64_t stop) {
        while (at < stop)
            write_all(fd, zeros.data(), static_cast<std::size_t>(std::min<std::uint64_t>(stop - at, zeros.size())),
                      nullptr, &at);
    });
}

}  // namespace

int open_in(int folder, const std::string& name, int flags, mode_t mode, OnInterrupt on_interrupt) {
    return retrying(on_interrupt, [&] { return ::openat(folder, name.c_str(), flags | O_CLOEXEC, mode); });
}

namespace {

// After a create of `name` answered EINTR: a file system in user space
// (FUSE) may have made the file all the same (it answers EINTR to a create
// whose caller stopped waiting, and makes it). Removes the file, so that
// nothing is left behind, where it is provably the one that create made,
// and says whether it did; errno is kept. The name holds this process's ID
// and a number no other save of this process takes, so in this process's
// PID namespace only this call, or a process of the same ID that died
// before it, could have made it; and the file this call made is a regular
// file with a single name, still empty, owned by this process's user. A
// file that is all of that holds no byte anyone could lose, whoever made
// it, and is removed; one that is not (it has bytes, other links, another
// owner) stays where it is, and the call takes another name. Such a file
// is never taken as this call's own, which would send two saves into one
// file were it another's (a process of the same ID in another PID
// namespace sharing the folder): removing it can at most fail that save,
// never mix its bytes.
bool removed_if_made(const SaveFolder& folder, const std::string& name) noexcept {
    const int code = errno;
    struct stat st;
    const bool made =
        retrying(nullptr, [&] { return ::fstatat(folder.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW); }) == 0 &&
        S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_size == 0 && st.st_uid == ::geteuid() &&
        retrying(nullptr, [&] { return ::unlinkat(folder.fd, name.c_str(), 0); }) == 0;
    errno = code;
    return made;
}

}  // namespace

// An interrupted create is tried again under the same name; should that
// find the name taken, the file the interrupted try made is removed and
// the name tried once more.
int create_beside(const SaveFolder& folder, const std::string& base, const char* tag, mode_t mode,
                  OnInterrupt on_interrupt, std::string& name) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        name = name_beside(base, tag);
        bool interrupted_once = false;
        for (;;) {
            const int fd = ::openat(folder.fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            if (fd >= 0) return fd;
            if (errno == EINTR) {
                interrupted_once = true;
                try {
                    interrupted(on_interrupt);
                } catch (...) {
                    (void)removed_if_made(folder, name);
                    name.clear();
                    throw;
                }
                continue;
            }
            if (!interrupted_once) break;
            interrupted_once = false;
            // A failure other than EEXIST (no descriptor left, no room)
            // ends the call, with nothing left behind either.
            if (!removed_if_made(folder, name) || errno != EEXIST) break;
        }
        if (errno != EEXIST) break;
    }
    name.clear();
    return -1;
}

void remove_beside(const SaveFolder& folder, const std::string& name) noexcept {
    (void)retrying(nullptr, [&] { return ::unlinkat(folder.fd, name.c_str(), 0); });
}

void sync_file(int fd, OnInterrupt on_interrupt) {
    if (!flushed(fd, on_interrupt)) throw_os_error(errno);
}

void sync_folder(const SaveFolder& folder, int member, OnInterrupt on_interrupt) {
    if (!folder.readable) {
        if (retrying(on_interrupt, [&] { return ::syncfs(member); }) != 0) throw_os_error(errno);
        return;
    }
    if (!flushed(folder.fd, on_interrupt)) throw_os_error(errno);
}

std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

int create_unnamed(const SaveFolder& folder, mode_t mode, OnInterrupt on_interrupt, bool named_later) {
    const int fd = open_in(folder.fd, ".", O_TMPFILE | O_RDWR, mode, on_interrupt);
    if (fd >= 0 && named_later &&
        retrying(on_interrupt, [&] { return ::access(descriptor_path(fd).c_str(), F_OK); }) != 0) {
        ::close(fd);
        errno = EOPNOTSUPP;
        return -1;
    }
    return fd;
}

namespace {

// Whether `name` in `folder` leads to the file open as `fd`; errno kept.
bool names_file(const SaveFolder& folder, const std::string& name, int fd) noexcept {
    const int code = errno;
    struct stat named, held;
    const bool same =
        retrying(nullptr, [&] { return ::fstatat(folder.fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW); }) == 0 &&
        retrying(nullptr, [&] { return ::fstat(fd, &held); }) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino;
    errno = code;
    return same;
}

}  // namespace

// A link that answers EINTR may have been made (FUSE): tried again, it then
// answers EEXIST, and a name that leads to this very file can only be the
// one the interrupted try made, as the file had no name it did not give.
bool link_named(int fd, const SaveFolder& folder, const std::string& name, OnInterrupt on_interrupt) {
    const std::string from = descriptor_path(fd);
    bool interrupted_once = false;
    while (::linkat(AT_FDCWD, from.c_str(), folder.fd, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        if (errno != EINTR) return interrupted_once && errno == EEXIST && names_file(folder, name, fd);
        interrupted_once = true;
        try {
            interrupted(on_interrupt);
        } catch (...) {
            if (names_file(folder, name, fd)) remove_beside(folder, name);
            throw;
        }
    }
    return true;
}

std::string link_beside(int fd, const SaveFolder& folder, const std::string& base, const char* tag,
                        OnInterrupt on_interrupt) {
    for (int attempt = 0;; ++attempt) {
        std::string name = name_beside(base, tag);
        if (link_named(fd, folder, name, on_interrupt)) return name;
        if (errno != EEXIST || attempt + 1 == kNameAttempts) throw_os_error(errno);
    }
}

void check_size_limit(std::uint64_t size) {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && size > limit.rlim_cur)
        throw_os_error(EFBIG);
}

bool denied(int code) { return code == EACCES || code == EPERM || code == EROFS; }

[[noreturn]] void throw_copy_error(int code) { throw_value_error(kCopyPrefix + os_error_text(code)); }

OldCopy::~OldCopy() {
    if (fd >= 0) (void)close_in_flight(fd);
}

void OldCopy::make(int from, std::uint64_t size, const SaveFolder& in, const std::string& base,
                   OnInterrupt on_interrupt) {
    folder = &in;
    const int access = ::fcntl(from, F_GETFL);
    if (access >= 0 && (access & O_ACCMODE) == O_WRONLY) return;
    fd = create_unnamed(in, 0600, on_interrupt, !in.keeps_names);
    const bool unnamed = fd >= 0;
    if (!unnamed && !in.keeps_names) fd = create_beside(in, base, "old", 0600, on_interrupt, name);
    if (fd < 0) {
        if (denied(errno)) return;
        throw_copy_error(errno);
    }
    // No fork's child keeps it, nor the room its bytes take.
    enter_in_flight(fd);
    try {
        check_size_limit(size);
        for_each_data_run(from, 0, size, [&](std::uint64_t begin, std::uint64_t end) {
            copy_bytes(from, fd, begin, end, on_interrupt);
        });
        if (retrying(on_interrupt, [&] { return ::ftruncate(fd, static_cast<off_t>(size)); }) != 0)
            throw_os_error(errno);
        sync_file(fd, on_interrupt);
        if (unnamed && !in.keeps_names) name = link_beside(fd, in, base, "old", on_interrupt);
        if (!name.empty()) sync_folder(in, fd, on_interrupt);
    } catch (const Error& e) {
        drop();
        throw_value_error(kCopyPrefix + e.message());
    } catch (...) {
        drop();
        throw;
    }
}

void OldCopy::keep(const std::string& base) noexcept {
    if (fd < 0 || !name.empty()) return;
    try {
        name = link_beside(fd, *folder, base, "old", nullptr);
        sync_folder(*folder, fd, nullptr);
    } catch (...) {
        if (name.empty()) drop();
    }
}

void OldCopy::drop() noexcept {
    if (fd < 0) return;
    (void)close_in_flight(fd);
    fd = -1;
    if (!name.empty()) remove_beside(*folder, name);
}

// Every interrupted call is tried again at once: the failure is already on
// its way.
bool put_back(int fd, OldCopy& copy, std::uint64_t old_size, bool overwriting) noexcept {
    try {
        if (overwriting && copy.fd < 0) return false;
        if (retrying(nullptr, [&] { return ::ftruncate(fd, static_cast<off_t>(old_size)); }) != 0) return false;
        if (overwriting) {
            std::uint64_t restored = 0;
            for_each_data_run(copy.fd, 0, old_size, [&](std::uint64_t begin, std::uint64_t end) {
                clear_bytes(fd, restored, begin);
                copy_bytes(copy.fd, fd, begin, end, nullptr);
                restored = end;
            });
            clear_bytes(fd, restored, old_size);
            sync_file(fd, nullptr);
        }
        copy.drop();
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace th::io::detail

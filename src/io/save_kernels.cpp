// The writing half of the file kernels: AtomicWriter and its two roads.
#include "io/file_kernels.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <utility>

#include "core/errors.h"

namespace th::io {

using namespace detail;

namespace {

constexpr const char* kCreatePrefix = "Failed to create file: ";

[[noreturn]] void throw_create_error(int code) { throw_value_error(kCreatePrefix + os_error_text(code)); }

// A failure after the new bytes reached the file: its message says what
// the disk holds, names the files, and goes out as it is.
class AfterCommit : public Error {
public:
    explicit AfterCommit(std::string message) : Error(ErrorKind::Value, std::move(message)) {}
};

// Runs one step of a save, adding the file's name to a failure's message.
template <class Step>
void naming_the_file(const std::string& path, Step&& step) {
    try {
        step();
    } catch (const AfterCommit&) {
        throw;
    } catch (const Error& e) {
        throw Error(e.kind(), e.message() + ": " + quoted_name(path));
    } catch (const std::bad_alloc&) {
        throw Error(ErrorKind::Memory, os_error_text(ENOMEM) + ": " + quoted_name(path));
    }
}

// "<failure>: 'NAME' <state>", for a failure after the commit.
[[noreturn]] void throw_after_commit(const std::string& failure, const std::string& path, const std::string& state) {
    throw AfterCommit(failure + ": " + quoted_name(path) + " " + state);
}

constexpr const char* kNotConfirmed = "holds the new bytes, not confirmed on the disk";

// The target as a save opens it: for writing, and for reading too where it
// may, so the in-place road can keep a copy of the old bytes.
int open_existing(const std::string& path, OnInterrupt on_interrupt) {
    const int fd = open_retrying(path.c_str(), O_RDWR, 0, on_interrupt);
    return fd < 0 && errno == EACCES ? open_retrying(path.c_str(), O_WRONLY, 0, on_interrupt) : fd;
}

// Follows symbolic links to the file they name, so that a save replaces
// that file and leaves the link in place. The caller has seen the name
// lead to a file or to none, not into a loop.
std::string resolve_links(std::string path, OnInterrupt on_interrupt) {
    constexpr int kMaxHops = 40;  // as many as the system follows
    for (int hop = 0; hop < kMaxHops; ++hop) {
        struct stat st;
        if (retrying(on_interrupt, [&] { return ::lstat(path.c_str(), &st); }) != 0 || !S_ISLNK(st.st_mode))
            return path;
        // The system's own links may report a size shorter than their text.
        std::string target(std::max<std::size_t>(static_cast<std::size_t>(st.st_size), 255) + 1, '\0');
        const auto read_text = [&] { return ::readlink(path.c_str(), target.data(), target.size()); };
        ssize_t n;
        while ((n = retrying(on_interrupt, read_text)) >= 0 &&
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
// written in place instead. The bits are given again after the last write,
// which clears the set-ID ones.
bool take_identity(int fd, const struct stat& old, OnInterrupt on_interrupt) {
    struct stat now;
    const auto status = [&] { return retrying(on_interrupt, [&] { return ::fstat(fd, &now); }); };
    if (status() != 0) return false;
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
        retrying(on_interrupt, [&] { return ::fchown(fd, old.st_uid, old.st_gid); }) != 0)
        return false;
    // After the change of owner, which clears the set-ID bits.
    if (retrying(on_interrupt, [&] { return ::fchmod(fd, old.st_mode & 07777); }) != 0 || status() != 0) return false;
    return now.st_uid == old.st_uid && now.st_gid == old.st_gid && (now.st_mode & 07777) == (old.st_mode & 07777);
}

// Names of temporaries differ by process and by save.
std::atomic<std::uint64_t> g_temporary_serial{0};

// The longest name a folder entry may have on the file systems of Linux.
constexpr std::size_t kNameMax = 255;
// Tries at a free name before the road without one is taken.
constexpr int kNameAttempts = 16;

// `.NAME.<tag>-PID-N` in `folder`, with NAME cut short where the whole
// would not fit in a folder entry: the name of a file beside NAME.
std::string name_beside(const std::string& folder, const std::string& base, const char* tag) {
    const std::string suffix = std::string(".") + tag + "-" + std::to_string(::getpid()) + "-" +
                               std::to_string(g_temporary_serial.fetch_add(1, std::memory_order_relaxed));
    return folder + "." + base.substr(0, kNameMax - 1 - suffix.size()) + suffix;
}

// A new file beside NAME, created exclusively, and its name; -1 when the
// folder takes none.
int create_beside(const std::string& folder, const std::string& base, const char* tag, mode_t mode,
                  OnInterrupt on_interrupt, std::string& name) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        name = name_beside(folder, base, tag);
        const int fd = open_retrying(name.c_str(), O_RDWR | O_CREAT | O_EXCL, mode, on_interrupt);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// The file's bytes on the disk: false, with errno, when that failed. A
// file system that keeps nothing on a disk to flush says so with EINVAL.
bool flushed(int fd, OnInterrupt on_interrupt) {
    return retrying(on_interrupt, [&] { return ::fsync(fd); }) == 0 || errno == EINVAL;
}

void sync_file(int fd, OnInterrupt on_interrupt) {
    if (!flushed(fd, on_interrupt)) throw_os_error(errno);
}

// The folder's entries on the disk: a name given or removed there outlasts
// a power cut. A folder this process may not open for reading (one that
// grants only writing and searching) is flushed with its whole file
// system, reached through `member`, a file open in it.
void sync_folder(const std::string& folder, int member, OnInterrupt on_interrupt) {
    const int fd = open_retrying(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY, 0, on_interrupt);
    if (fd < 0) {
        if (retrying(on_interrupt, [&] { return ::syncfs(member); }) != 0) throw_os_error(errno);
        return;
    }
    const bool done = flushed(fd, on_interrupt);
    const int code = errno;
    ::close(fd);
    if (!done) throw_os_error(code);
}

// The name under which a file without one can be linked into a folder.
std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// A new file without a name in `folder`, open for writing, where the file
// system offers one and it can be given a name later (through the system's
// folder of descriptors); -1 otherwise. A process killed before it has a
// name leaves nothing behind.
int create_unnamed(const std::string& folder, mode_t mode, OnInterrupt on_interrupt) {
    const int fd = open_retrying(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR, mode, on_interrupt);
    if (fd >= 0 && retrying(on_interrupt, [&] { return ::access(descriptor_path(fd).c_str(), F_OK); }) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Gives a file without a name a new one beside NAME (see name_beside).
std::string link_beside(int fd, const std::string& folder, const std::string& base, const char* tag,
                        OnInterrupt on_interrupt) {
    const std::string from = descriptor_path(fd);
    for (int attempt = 0;; ++attempt) {
        std::string name = name_beside(folder, base, tag);
        if (retrying(on_interrupt, [&] {
                return ::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
            }) == 0)
            return name;
        if (errno != EEXIST || attempt + 1 == kNameAttempts) throw_os_error(errno);
    }
}

// `size` bytes from the start of `from` to the start of `to`, in the kernel
// where it can, through memory where it cannot.
void copy_bytes(int from, int to, std::uint64_t size, OnInterrupt on_interrupt) {
    std::uint64_t done = 0;
    bool in_kernel = true;
    std::vector<unsigned char> chunk;
    while (done < size) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, kWriteBuffer));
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

// A save larger than this process may make a file fails before it writes:
// the limit applies at every offset, the old file's blocks too.
void check_size_limit(std::uint64_t size) {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && size > limit.rlim_cur)
        throw_os_error(EFBIG);
}


}  // namespace

AtomicWriter::AtomicWriter(const std::string& path, OnInterrupt on_interrupt)
    : on_interrupt_(on_interrupt), path_(path) {
    check_name(path, kCreatePrefix);
    naming_the_file(path_, [&] {
        open_target(path);
        pending_.reserve(kWriteBuffer);
    });
}

void AtomicWriter::open_target(const std::string& path) {
    // Looked up as opening the name would: through its links, a loop refused.
    struct stat st;
    const bool found = retrying(on_interrupt_, [&] { return ::stat(path.c_str(), &st); }) == 0;
    if (!found && errno == ELOOP) throw_create_error(ELOOP);
    const bool missing = !found && errno == ENOENT;
    const bool regular = found && S_ISREG(st.st_mode);
    if (regular) {
        // Renaming over a file needs only the folder's permission; a save
        // asks for the file's own, as writing into it would.
        existing_ = open_existing(path, on_interrupt_);
        if (existing_ < 0) throw_create_error(errno);
        (void)retrying(on_interrupt_, [&] { return ::fstat(existing_, &st); });
    }
    if (missing || regular) {
        // New files go beside the file the links lead to. The text of the
        // links must lead there too, which the system's own links (to a
        // pipe, to a file since deleted) need not; such a file is written
        // in place, with no copy beside it.
        target_ = resolve_links(path, on_interrupt_);
        struct stat named;
        const bool named_found = retrying(on_interrupt_, [&] { return ::lstat(target_.c_str(), &named); }) == 0;
        const bool leads_there = regular ? named_found && named.st_dev == st.st_dev && named.st_ino == st.st_ino
                                         : !named_found && errno == ENOENT;
        const std::size_t slash = target_.rfind('/');
        folder_ = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
        // A name without a last component ("", "dir/") names no file to
        // replace.
        if (!leads_there || target_.size() == folder_.size()) target_.clear();
        // A file with other names keeps them only when written in place.
        if (!target_.empty() && (missing || st.st_nlink == 1)) make_temporary(regular ? &st : nullptr);
    }
    if (fd_ >= 0 && existing_ >= 0) {
        ::close(existing_);
        existing_ = -1;
    }
    if (fd_ < 0 && existing_ < 0) {
        // Not a regular file (a device, a pipe), or a new file where no
        // temporary could be made: the name itself is opened, and the open
        // reports a name that cannot be.
        fd_ = open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666, on_interrupt_);
        if (fd_ < 0) throw_create_error(errno);
    }
}

AtomicWriter::~AtomicWriter() {
    if (fd_ >= 0) ::close(fd_);
    if (existing_ >= 0) ::close(existing_);
    if (!temporary_.empty()) (void)retrying(nullptr, [&] { return ::unlink(temporary_.c_str()); });
}

// The new file of the rename road, for the old file `old` (nullptr when
// there is none). Left unmade, with the old file to be written in place,
// where the folder takes no new file or the new one cannot be given all
// that decides who may use the old one, nor rid of what it inherited from
// the folder that the old one lacks.
void AtomicWriter::make_temporary(const struct stat* old) {
    // Private until it has the old file's owner and permissions.
    const mode_t mode = old ? 0600 : 0666;
    std::string name;
    int fd = create_unnamed(folder_, mode, on_interrupt_);
    const bool unnamed = fd >= 0;
    if (!unnamed) fd = create_beside(folder_, target_.substr(folder_.size()), "tmp", mode, on_interrupt_, name);
    if (fd < 0) return;
    if (old && !(read_attributes(existing_) && shed_attributes(fd) && take_identity(fd, *old, on_interrupt_) &&
                 give_attributes(fd))) {
        ::close(fd);
        if (!name.empty()) (void)retrying(nullptr, [&] { return ::unlink(name.c_str()); });
        attributes_.clear();
        return;
    }
    fd_ = fd;
    temporary_ = std::move(name);
    unnamed_ = unnamed;
    replacing_ = old != nullptr;
    if (old) mode_ = old->st_mode & 07777;
}

namespace {

// The copy of the old bytes the in-place road keeps beside the file while
// it overwrites them. It is given its name only once it is whole and on
// the disk (where the file system offers unnamed files), so a copy found
// after a crash holds the old bytes.
struct OldCopy {
    int fd = -1;
    std::string name;
    ~OldCopy() {
        if (fd >= 0) ::close(fd);
    }
    // None where the folder takes no new file (no right to make one, no
    // room) or the old bytes cannot be read: the file is then written in
    // place without it.
    void make(int from, std::uint64_t size, const std::string& folder, const std::string& base,
              OnInterrupt on_interrupt) {
        fd = create_unnamed(folder, 0600, on_interrupt);
        const bool unnamed = fd >= 0;
        if (!unnamed) fd = create_beside(folder, base, "old", 0600, on_interrupt, name);
        if (fd < 0) return;
        try {
            copy_bytes(from, fd, size, on_interrupt);
            sync_file(fd, on_interrupt);
            if (unnamed) name = link_beside(fd, folder, base, "old", on_interrupt);
            sync_folder(folder, fd, on_interrupt);
        } catch (const Error&) {
            drop();
        } catch (const std::bad_alloc&) {
            drop();
        } catch (...) {
            drop();
            throw;
        }
    }
    void drop() noexcept {
        if (fd < 0) return;
        ::close(fd);
        fd = -1;
        if (!name.empty()) (void)retrying(nullptr, [&] { return ::unlink(name.c_str()); });
    }
};

// After a failure in the middle of the in-place road: the old bytes back
// from their copy, where the overwriting had begun, and the old length.
// Every interrupted call is tried again at once: the failure is already on
// its way. False where the file may still hold some new bytes; the copy
// then stays beside it.
bool put_back(int fd, OldCopy& copy, std::uint64_t old_size, bool overwriting) noexcept {
    try {
        if (overwriting) {
            if (copy.fd < 0) return false;
            copy_bytes(copy.fd, fd, old_size, nullptr);
            sync_file(fd, nullptr);
        }
        if (retrying(nullptr, [&] { return ::ftruncate(fd, static_cast<off_t>(old_size)); }) != 0) return false;
        copy.drop();
        return true;
    } catch (...) {
        return false;
    }
}

// The errors of a rename that the target itself refuses: a file mounted
// on the name (EBUSY), a name on another mount (EXDEV), a file system that
// replaces no file this way (EPERM).
bool target_refuses_rename(int code) { return code == EBUSY || code == EXDEV || code == EPERM; }

}  // namespace

// Saves of one file, from any process, wait for each other here, so the
// file ends as one whole version: the lock is held from before the
// reservation to the last flush (the close lets it go). The name may lead
// to another file once the wait is over (a rename put one there
// meanwhile): that file is opened and locked instead. A file system
// without locks is written without waiting.
void AtomicWriter::lock_existing() {
    for (;;) {
        if (retrying(on_interrupt_, [&] { return ::flock(existing_, LOCK_EX); }) != 0 || target_.empty()) return;
        struct stat held, named;
        if (retrying(on_interrupt_, [&] { return ::fstat(existing_, &held); }) != 0) throw_os_error(errno);
        if (retrying(on_interrupt_, [&] { return ::stat(target_.c_str(), &named); }) == 0 &&
            named.st_dev == held.st_dev && named.st_ino == held.st_ino)
            return;
        ::close(std::exchange(existing_, -1));
        existing_ = open_existing(target_, on_interrupt_);
        if (existing_ < 0) throw_create_error(errno);
    }
}

// The in-place road. Every failure it can foresee comes before the first
// old byte is overwritten: the size limit, and room for the new length
// (reserved, holes of a sparse old file too). The new bytes past the old
// end go first, so where no room could be reserved a full disk still fails
// before the old bytes are touched.
void AtomicWriter::rewrite_existing(const Producer& produce, std::uint64_t n) {
    lock_existing();
    const int fd = existing_;
    struct stat st;
    if (retrying(on_interrupt_, [&] { return ::fstat(fd, &st); }) != 0) throw_os_error(errno);
    const std::uint64_t old_size = static_cast<std::uint64_t>(st.st_size);
    const mode_t mode = st.st_mode & 07777;
    check_size_limit(n);
    // What the reservation and the writes may clear, to be given back.
    attributes_.clear();
    (void)read_attributes(fd);
    if (n > 0) {
        const int status = retrying(on_interrupt_, [&] {
            return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(n));
        });
        // Some file systems cannot reserve; their writes fail as they come.
        if (status != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
            const int code = errno;
            give_back(fd, mode, false);
            throw_os_error(code);
        }
    }
    OldCopy copy;
    if (!target_.empty()) copy.make(fd, old_size, folder_, target_.substr(folder_.size()), on_interrupt_);
    bool overwriting = false;
    // The old bytes back, and what the writes cleared; false where the old
    // bytes could not be put back.
    const auto restore = [&]() noexcept {
        const bool restored = put_back(fd, copy, old_size, overwriting);
        try {
            give_back(fd, mode, false);
        } catch (...) {
        }
        return restored;
    };
    // What the file holds where the old bytes could not be put back.
    const auto overwritten = [&] {
        return copy.fd >= 0 ? "is partly overwritten; its old bytes are kept in " + quoted_name(copy.name)
                            : std::string("is partly overwritten; no copy of its old bytes was kept");
    };
    try {
        if (n > old_size) place(produce, n, old_size, n);
        overwriting = true;
        if (std::min(n, old_size) > 0) place(produce, n, 0, std::min(n, old_size));
        if (n < old_size &&
            retrying(on_interrupt_, [&] { return ::ftruncate(fd, static_cast<off_t>(n)); }) != 0)
            throw_os_error(errno);
        give_back(fd, mode, true);
        sync_file(fd, on_interrupt_);
    } catch (const Error& e) {
        if (restore()) throw;
        throw_after_commit(e.message(), path_, overwritten());
    } catch (const std::bad_alloc&) {
        // The producer's buffers are made as it runs, the overwriting under way.
        if (restore()) throw;
        throw_after_commit(os_error_text(ENOMEM), path_, overwritten());
    } catch (...) {
        (void)restore();
        throw;
    }
    // The new bytes are in place and on the disk: from here a failure says
    // what is left.
    existing_ = -1;
    const std::string kept = copy.fd >= 0 ? "; its old bytes are kept in " + quoted_name(copy.name) : "";
    if (::close(fd) != 0 && errno != EINTR) throw_after_commit(os_error_text(errno), path_, kNotConfirmed + kept);
    if (copy.fd < 0) return;
    if (retrying(on_interrupt_, [&] { return ::unlink(copy.name.c_str()); }) != 0)
        throw_after_commit(os_error_text(errno), path_, "holds the new bytes" + kept);
    // Its removal lasts too: no stale copy is found beside the file later.
    try {
        sync_folder(folder_, copy.fd, on_interrupt_);
    } catch (const Error& e) {
        throw_after_commit(e.message(), path_, "holds the new bytes; the removal of " + quoted_name(copy.name) +
                                         " is not confirmed on the disk");
    }
}

void AtomicWriter::save(const Producer& produce) {
    naming_the_file(path_, [&] {
        if (existing_ >= 0) {
            rewrite_existing(produce, counted(produce));
            return;
        }
        stream(produce);
        finish();
    });
}

void AtomicWriter::finish() {
    flush();
    if (replacing_) {
        // After the last write, which clears the set-ID bits (and removes
        // attributes such as a file's capabilities).
        if (!give_attributes(fd_) || retrying(on_interrupt_, [&] { return ::fchmod(fd_, mode_); }) != 0)
            throw_os_error(errno);
    }
    const bool renamed = unnamed_ || !temporary_.empty();
    struct stat st;
    // The new bytes are on the disk before they take the old file's place.
    if (retrying(on_interrupt_, [&] { return ::fstat(fd_, &st); }) == 0 && S_ISREG(st.st_mode))
        sync_file(fd_, on_interrupt_);
    if (renamed && !put_in_place()) {
        rewrite_from_temporary();
        return;
    }
    try {
        if (renamed) sync_folder(folder_, fd_, on_interrupt_);
    } catch (const Error& e) {
        throw_after_commit(e.message(), path_, kNotConfirmed);
    }
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && errno != EINTR) {
        if (renamed) throw_after_commit(os_error_text(errno), path_, kNotConfirmed);
        throw_os_error(errno);
    }
}

// Gives the temporary the target's name; false where the target refuses
// to be replaced by a rename. A rename replaces a file and a link does
// not, so an unnamed temporary that is to replace one gets a name beside
// it first.
bool AtomicWriter::put_in_place() {
    if (unnamed_) {
        const std::string from = descriptor_path(fd_);
        if (!replacing_ && retrying(on_interrupt_, [&] {
                return ::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW);
            }) == 0)
            return true;
        // A new file whose name was taken meanwhile is replaced, as a rename would.
        if (!replacing_ && errno != EEXIST) throw_os_error(errno);
        temporary_ = link_beside(fd_, folder_, target_.substr(folder_.size()), "tmp", on_interrupt_);
    }
    if (retrying(on_interrupt_, [&] { return ::rename(temporary_.c_str(), target_.c_str()); }) != 0) {
        if (replacing_ && target_refuses_rename(errno)) return false;
        throw_os_error(errno);
    }
    temporary_.clear();
    return true;
}

// The target refused the rename: the temporary's bytes are written into it
// on the in-place road, read back a piece at a time, and the temporary
// goes. Its name goes first: the open descriptor keeps the bytes, and a
// process killed meanwhile leaves nothing beside the file.
void AtomicWriter::rewrite_from_temporary() {
    struct stat st;
    if (retrying(on_interrupt_, [&] { return ::fstat(fd_, &st); }) != 0) throw_os_error(errno);
    struct Closing {
        int fd;
        ~Closing() { ::close(fd); }
    } temporary{std::exchange(fd_, -1)};
    (void)retrying(on_interrupt_, [&] { return ::unlink(temporary_.c_str()); });
    temporary_.clear();
    existing_ = open_existing(target_, on_interrupt_);
    if (existing_ < 0) throw_create_error(errno);
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    std::vector<unsigned char> piece;
    const Producer read_back = [&](ByteSink& out) {
        piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, kWriteBuffer)));
        for (std::uint64_t at = 0; at < size;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size - at, piece.size()));
            read_exactly_at(temporary.fd, at, piece.data(), n, on_interrupt_);
            out.write(piece.data(), n);
            at += n;
        }
    };
    rewrite_existing(read_back, size);
}

}  // namespace th::io

// The writing half of the file kernels: AtomicWriter and its two roads.
#include "io/file_kernels.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/errors.h"
#include "io/beside_kernels.h"

namespace th::io {

using namespace detail;

namespace {

constexpr const char* kCreatePrefix = "Failed to create file: ";

[[noreturn]] void throw_create_error(int code) { throw_value_error(kCreatePrefix + os_error_text(code)); }

// "<failure>: 'NAME' <state>", for a failure after the commit.
[[noreturn]] void throw_after_commit(const std::string& failure, const std::string& path, const std::string& state) {
    throw AfterCommit(failure + ": " + quoted_name(path) + " " + state);
}

constexpr const char* kNotConfirmed = "holds the new bytes, not confirmed on the disk";

// The target as a save opens it: for writing, and for reading too where it
// may, so the in-place road can keep a copy of the old bytes.
int open_existing(int folder, const std::string& name, OnInterrupt on_interrupt) {
    const int fd = open_in(folder, name, O_RDWR, 0, on_interrupt);
    return fd < 0 && errno == EACCES ? open_in(folder, name, O_WRONLY, 0, on_interrupt) : fd;
}

int open_existing(const std::string& path, OnInterrupt on_interrupt) {
    return open_existing(AT_FDCWD, path, on_interrupt);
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
        if (!target_.empty()) open_folder();
        // A file with other names keeps them only when written in place,
        // and in a folder that keeps every name no rename can replace it.
        if (place_.fd >= 0 && (missing || (st.st_nlink == 1 && !place_.keeps_names)))
            make_temporary(regular ? &st : nullptr);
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
    // Its locks end here, whatever copies of the descriptor a fork made.
    if (existing_ >= 0) (void)close_locked(existing_);
    if (!temporary_.empty()) remove_beside(place_, temporary_);
    if (place_.fd >= 0) ::close(place_.fd);
}

// The target's folder, for the names of the temporary and the copy: open
// for reading where this process may, else as a place only (O_PATH), and
// not at all where no descriptor is left (the save then has no file to
// make beside the target). Whether it keeps every name (append-only) is
// asked once here.
void AtomicWriter::open_folder() {
    const std::string name = folder_.empty() ? "." : folder_;
    place_.fd = open_in(AT_FDCWD, name, O_RDONLY | O_DIRECTORY, 0, on_interrupt_);
    place_.readable = place_.fd >= 0;
    if (place_.fd < 0 && errno == EACCES) place_.fd = open_in(AT_FDCWD, name, O_PATH | O_DIRECTORY, 0, on_interrupt_);
    struct statx attributes;
    place_.keeps_names = place_.fd >= 0 &&
                         retrying(on_interrupt_, [&] {
                             return ::statx(place_.fd, "", AT_EMPTY_PATH, 0, &attributes);
                         }) == 0 &&
                         (attributes.stx_attributes_mask & attributes.stx_attributes & STATX_ATTR_APPEND) != 0;
}

// The new file of the rename road, for the old file `old` (nullptr when
// there is none). Left unmade, with the old file to be written in place,
// where the folder takes no new file or the new one cannot be given all
// that decides who may use the old one, nor rid of what it inherited from
// the folder that the old one lacks.
void AtomicWriter::make_temporary(const struct stat* old) {
    // Private until it has the old file's owner and permissions.
    const mode_t mode = old ? 0600 : 0666;
    const std::string base = target_.substr(folder_.size());
    if (old) {
        if (!read_attributes(existing_)) {
            attributes_.clear();
            return;
        }
        // Let go while the temporary is made, so that the rename road needs
        // no more descriptors at once than the in-place road; opened again
        // should the file be written in place after all.
        ::close(std::exchange(existing_, -1));
    }
    std::string name;
    int fd = create_unnamed(place_, mode, on_interrupt_);
    const bool unnamed = fd >= 0;
    // A named temporary could not be renamed away in a folder that keeps
    // every name.
    if (!unnamed && !place_.keeps_names) fd = create_beside(place_, base, "tmp", mode, on_interrupt_, name);
    if (fd >= 0 && old &&
        !(shed_attributes(fd) && take_identity(fd, *old, on_interrupt_) && give_attributes(fd))) {
        ::close(std::exchange(fd, -1));
        if (!name.empty()) remove_beside(place_, name);
    }
    if (fd < 0) {
        attributes_.clear();
        if (old && (existing_ = open_existing(place_.fd, base, on_interrupt_)) < 0) throw_create_error(errno);
        return;
    }
    fd_ = fd;
    temporary_ = std::move(name);
    unnamed_ = unnamed;
    replacing_ = old != nullptr;
    if (old) mode_ = old->st_mode & 07777;
}

namespace {

// The errors of a rename that the target itself refuses: a file mounted
// on the name (EBUSY), a name on another mount (EXDEV), a file system that
// replaces no file this way (EPERM).
bool target_refuses_rename(int code) { return code == EBUSY || code == EXDEV || code == EPERM; }

}  // namespace

// Saves of one file, from any process, wait for each other at the gate,
// so the file ends as one whole version, and then for the loads already
// reading it (see kGateByte): both locks are held from before the copy
// of the old bytes to the last flush (close_locked lets them go). The name
// may lead to another file once the wait is over (a rename put one there
// meanwhile): that file is opened and locked instead. A file system
// without locks is written without waiting.
void AtomicWriter::lock_existing() {
    enter_in_flight(existing_);
    for (;;) {
        if (!lock_byte(existing_, kGateByte, F_WRLCK, on_interrupt_)) return;
        if (target_.empty()) break;
        struct stat held, named;
        if (retrying(on_interrupt_, [&] { return ::fstat(existing_, &held); }) != 0) throw_os_error(errno);
        if (retrying(on_interrupt_, [&] { return ::stat(target_.c_str(), &named); }) == 0 &&
            named.st_dev == held.st_dev && named.st_ino == held.st_ino)
            break;
        (void)close_locked(std::exchange(existing_, -1));
        existing_ = open_existing(target_, on_interrupt_);
        if (existing_ < 0) throw_create_error(errno);
        enter_in_flight(existing_);
    }
    (void)lock_byte(existing_, kDataByte, F_WRLCK, on_interrupt_);
}

// The in-place road. Every failure it can foresee comes before the first
// old byte is overwritten: the size limit, the copy of the old bytes, and
// room for the new length (reserved, holes of a sparse old file too). The
// new bytes past the old end go first, so where no room could be reserved
// a full disk still fails before the old bytes are touched.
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
    // Before the reservation, which may clear the set-ID bits: a copy
    // refused leaves the file untouched.
    OldCopy copy;
    const std::string base = target_.empty() ? std::string() : target_.substr(folder_.size());
    if (!target_.empty()) {
        if (place_.fd < 0) open_folder();
        if (place_.fd < 0 && !denied(errno)) throw_copy_error(errno);
        if (place_.fd >= 0) copy.make(fd, old_size, place_, base, on_interrupt_);
    }
    if (n > 0) {
        const int status = retrying(on_interrupt_, [&] {
            return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(n));
        });
        // Some file systems cannot reserve; their writes fail as they come.
        if (status != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
            const int code = errno;
            copy.drop();
            give_back(fd, mode, false);
            throw_os_error(code);
        }
    }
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
        return copy.fd >= 0 ? "is partly overwritten; its old bytes are kept in " + quoted_name(folder_ + copy.name)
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
        copy.keep(base);
        throw_after_commit(e.message(), path_, overwritten());
    } catch (const std::bad_alloc&) {
        // The producer's buffers are made as it runs, the overwriting under way.
        if (restore()) throw;
        copy.keep(base);
        throw_after_commit(os_error_text(ENOMEM), path_, overwritten());
    } catch (...) {
        (void)restore();
        throw;
    }
    // The new bytes are in place and on the disk: from here a failure says
    // what is left.
    existing_ = -1;
    // A copy without a name goes with its descriptor.
    const std::string copy_name = folder_ + copy.name;
    const std::string kept = copy.name.empty() ? "" : "; its old bytes are kept in " + quoted_name(copy_name);
    if (close_locked(fd) != 0 && errno != EINTR) throw_after_commit(os_error_text(errno), path_, kNotConfirmed + kept);
    if (copy.name.empty()) return;
    if (retrying(on_interrupt_, [&] { return ::unlinkat(place_.fd, copy.name.c_str(), 0); }) != 0)
        throw_after_commit(os_error_text(errno), path_, "holds the new bytes" + kept);
    // Its removal lasts too: no stale copy is found beside the file later.
    try {
        sync_folder(place_, copy.fd, on_interrupt_);
    } catch (const Error& e) {
        throw_after_commit(e.message(), path_, "holds the new bytes; the removal of " + quoted_name(copy_name) +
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
        if (renamed) sync_folder(place_, fd_, on_interrupt_);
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
        const std::string base = target_.substr(folder_.size());
        if (!replacing_ && link_named(fd_, place_, base, on_interrupt_)) return true;
        // A new file whose name was taken meanwhile is replaced, as a rename
        // would; in a folder that keeps every name it is written in place.
        if (!replacing_ && errno != EEXIST) throw_os_error(errno);
        if (place_.keeps_names) return false;
        temporary_ = link_beside(fd_, place_, base, "tmp", on_interrupt_);
    }
    if (retrying(on_interrupt_, [&] {
            return ::renameat(place_.fd, temporary_.c_str(), place_.fd, target_.c_str() + folder_.size());
        }) != 0) {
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
    if (!temporary_.empty()) remove_beside(place_, temporary_);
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

// What a save does beside the file it replaces, in that file's folder: the
// names and the unnamed files it makes there, the folder's flush, the
// copy of the old bytes the in-place road keeps, and the checks and
// flushes both roads share. Used by AtomicWriter (save_kernels.cpp).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "io/file_kernels.h"

namespace th::io::detail {

// open() of `name` in the folder `folder` (AT_FDCWD: the current one), as
// open_retrying.
int open_in(int folder, const std::string& name, int flags, mode_t mode, OnInterrupt on_interrupt);

// A save larger than this process may make a file fails before it writes:
// the limit applies at every offset, the old file's blocks too.
void check_size_limit(std::uint64_t size);

// The file's bytes on the disk; the failure's os error otherwise.
void sync_file(int fd, OnInterrupt on_interrupt);

// The folder's entries on the disk: a name given or removed there outlasts
// a power cut. A folder this process may not open for reading (one that
// grants only writing and searching) is flushed with its whole file
// system, reached through `member`, a file open in it.
void sync_folder(const SaveFolder& folder, int member, OnInterrupt on_interrupt);

// A new file beside NAME (`base`), named `.NAME.<tag>-PID-N` and created
// exclusively, and its name; -1 (name empty, errno set) when the folder
// takes none. A create that answers EINTR having made the file (FUSE may)
// leaves nothing behind (see removed_if_made in beside_kernels.cpp).
int create_beside(const SaveFolder& folder, const std::string& base, const char* tag, mode_t mode,
                  OnInterrupt on_interrupt, std::string& name);

// Removes a file made beside NAME; a failure leaves it.
void remove_beside(const SaveFolder& folder, const std::string& name) noexcept;

// A new file without a name in `folder`, open for writing, where the file
// system offers one and (unless `named_later` is false) it can be given a
// name later, through the system's folder of descriptors; -1 and errno
// otherwise. A process killed before it has a name leaves nothing behind.
int create_unnamed(const SaveFolder& folder, mode_t mode, OnInterrupt on_interrupt, bool named_later = true);

// The name under which a file without one can be linked into a folder.
std::string descriptor_path(int fd);

// Gives the file open as `fd` (one without a name) the name `name` in
// `folder`, tried again after each interruption; false, with errno, where
// the name cannot be made. A name made by a try that then answered EINTR
// counts as made; one made before the signal handlers stop the call (by
// throwing) is removed.
bool link_named(int fd, const SaveFolder& folder, const std::string& name, OnInterrupt on_interrupt);

// Gives a file without a name a new one beside NAME (see create_beside).
std::string link_beside(int fd, const SaveFolder& folder, const std::string& base, const char* tag,
                        OnInterrupt on_interrupt);

// Whether a call's failure says this process lacks the right to what it
// asked (to make a file in a folder, to read one): a refusal the in-place
// road takes as settled, not as a fault.
bool denied(int code);

// ValueError "Failed to copy the file's old bytes: <os error>".
[[noreturn]] void throw_copy_error(int code);

// The copy of the old bytes the in-place road keeps beside the file while
// it overwrites them. It is given its name only once it is whole and on
// the disk (where the file system offers unnamed files), so a copy found
// after a crash holds the old bytes. Its holes are those of the old file:
// a sparse file takes no more room in its copy than it takes itself.
struct OldCopy {
    int fd = -1;
    std::string name;  // in the folder; empty while it has none
    const SaveFolder* folder = nullptr;

    OldCopy() = default;
    OldCopy(const OldCopy&) = delete;
    OldCopy& operator=(const OldCopy&) = delete;
    ~OldCopy();

    // The first `size` bytes of `from`, the file named `base` in `in`. None
    // where this process has no right to it: to make a file in the folder,
    // or to read the old bytes (`from` open for writing only); the file is
    // then written in place without it. Any other refusal (no descriptor
    // left, no room, the size limit, a failed read) throws "Failed to copy
    // the file's old bytes: ..." before the file is touched. In a folder
    // that keeps every name the copy keeps none: a name there could never
    // be removed.
    void make(int from, std::uint64_t size, const SaveFolder& in, const std::string& base,
              OnInterrupt on_interrupt);
    // A copy without a name, once the old bytes could not be put back from
    // it: it is all that is left of them, and it gets a name after all.
    void keep(const std::string& base) noexcept;
    void drop() noexcept;
};

// After a failure in the middle of the in-place road: the old length, and
// the old bytes back from their copy where the overwriting had begun (its
// holes too, so the file takes no more room than it took). False where the
// file may still hold some new bytes; the copy then stays beside it.
bool put_back(int fd, OldCopy& copy, std::uint64_t old_size, bool overwriting) noexcept;

}  // namespace th::io::detail

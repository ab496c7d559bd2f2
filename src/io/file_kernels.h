// Files of the file group, on raw POSIX calls: descriptors opened with
// O_CLOEXEC, short writes retried, failures as ValueErrors in the form
// "<description> (os error <n>)".
//
// Where a signal interrupts a call (EINTR, which file systems over a network
// or in user space return from calls a local disk never interrupts), the
// caller's `OnInterrupt` runs the signal handlers: it returns to try the
// call again, or throws to stop it (and the save or load with it). `close`
// is never tried again: the descriptor is gone whatever it returned.
//
// Every save goes through AtomicWriter (written in save_kernels.cpp, its
// flow of bytes in sink_kernels.cpp, the files it makes beside the target
// in beside_kernels.cpp): the bytes go to a temporary beside the target (or
// into the target at the end, once its old bytes are copied aside), which
// replaces the target only once everything is written and on the disk, so
// a save that fails midway, a killed process or a power cut leaves the old
// file or the new one (on the in-place road, see below, with the old bytes
// kept beside it while it is overwritten). A failure's message names the
// file; one that comes after the new bytes took the file's place says so.
#pragma once

#include <errno.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "io/stream_kernels.h"

namespace th::io {

// "No such file or directory (os error 2)".
std::string os_error_text(int code);

// Texts of the failures that carry no error number.
inline constexpr const char* kShortRead = "failed to fill whole buffer";
inline constexpr const char* kShortWrite = "failed to write whole buffer";
inline constexpr const char* kNulInName = "file name contained an unexpected NUL byte";

// Runs when a blocking call returns EINTR; nullptr retries at once.
using OnInterrupt = void (*)();

namespace detail {

// What the reading and the writing kernels share.
// ValueError "<description> (os error <code>)".
[[noreturn]] void throw_os_error(int code);
// ValueError "<prefix>file name contained an unexpected NUL byte" for a
// name holding a NUL byte, which no system call could be given.
void check_name(const std::string& path, const char* prefix);
// After a call failed with EINTR: `on_interrupt` runs, and either stops the
// caller by throwing or lets it try again.
void interrupted(OnInterrupt on_interrupt);
// Runs `call` (a system call returning -1 and errno on failure) until it
// ends otherwise than interrupted, with `on_interrupt` between the tries.
template <class Call>
auto retrying(OnInterrupt on_interrupt, Call&& call) -> decltype(call()) {
    for (;;) {
        const auto result = call();
        if (result != -1 || errno != EINTR) return result;
        interrupted(on_interrupt);
    }
}
// open() with O_CLOEXEC, tried again after each interruption; -1 and errno
// on failure.
int open_retrying(const char* path, int flags, mode_t mode, OnInterrupt on_interrupt);
// n bytes at an absolute offset of a regular file (or the short-read error).
void read_exactly_at(int fd, std::uint64_t offset, void* out, std::size_t n, OnInterrupt on_interrupt);
// All n bytes, at the file position, or at `*offset` (advanced) when given.
void write_all(int fd, const void* data, std::size_t n, OnInterrupt on_interrupt, std::uint64_t* offset = nullptr);
// The bytes a save gathers before a write, and the pieces it copies in.
inline constexpr std::size_t kWriteBuffer = std::size_t{1} << 20;
// The name as a message shows it, in quotes; bytes that are no UTF-8 are
// shown replaced, so the message stays text.
std::string quoted_name(const std::string& path);

// The folder a save makes its files in, held open so that their names are
// given relative to it: a name beside a file whose path is near the
// system's limit still fits.
struct SaveFolder {
    int fd = -1;
    bool readable = false;  // opened for reading, so it can be flushed on its own
    bool keeps_names = false;  // append-only: no entry made there can be removed or replaced
};

// Loads and in-place saves of one file, from any process, meet at two
// record locks of the open file (not of the process, so threads of one
// process exclude each other too) on bytes past any end a file can have:
// the gate and the data.
//   load:  gate shared, data shared, gate released, read, close
//   save:  gate exclusive, data exclusive, write, close
// A save holds the gate from before it waits for the data, so a load that
// comes after it asked waits at the gate, and the save waits only for the
// loads already reading. A load holds the gate only between two calls that
// never wait while it does (a save holding the data holds the gate), so
// loads cannot take turns keeping a save out as overlapping shared locks of
// the whole file would. Both are record locks of the same kind: a file
// system that carries whole-file locks as record locks of the same owner
// cannot merge a gate into the data lock and drop both at its release.
// Another program's record lock of the whole file (lockf) binds both.
inline constexpr std::int64_t kGateByte = INT64_MAX - 1;
inline constexpr std::int64_t kDataByte = INT64_MAX;
// Takes the lock on `byte` (F_RDLCK or F_WRLCK), waiting for it, or lets it
// go (F_UNLCK). False where the file system keeps no such locks (the caller
// then goes on without waiting).
bool lock_byte(int fd, std::int64_t byte, short type, OnInterrupt on_interrupt);

// A fork while another thread is in a file call (multiprocessing's fork
// start method) gives the child the call's descriptors, and so the call's
// open files: the locks above are the open file's, and a child that kept
// it would keep them for its whole life after the call closed its own
// descriptor, holding back every later save and load of the file. So a
// call's hold on its locks, and on the copy of the old bytes (which takes
// room on the disk while any descriptor keeps it), ends with the call:
//   - a call enters each such descriptor as soon as it is open (before its
//     first lock), in a small process-wide list of the descriptors in
//     flight, fixed in size and made of atomics (no lock, no allocation);
//     a fork's child closes those of the list that other threads entered
//     (threads that do not go on in the child) before fork returns in it,
//     so a child holds none, even once its parent is killed mid-call;
//   - `close_locked` lets go of the locks through the same open file
//     (F_UNLCK, which ends them for every descriptor of it, a child's
//     too), leaves the list and closes: on success and on every failure.
// A descriptor opened in the instant before it enters the list, or while
// the list is full (more calls in flight than it holds), is not closed in
// a child, but its locks still end with the call unless the parent dies
// in the middle of it.
void enter_in_flight(int fd) noexcept;
// Leaves the list and closes `fd`; close's result.
int close_in_flight(int fd) noexcept;
// Lets go of the gate and data locks of `fd`, then as close_in_flight.
int close_locked(int fd) noexcept;

}  // namespace detail

inline constexpr const char* kOpenPrefix = "Failed to open file: ";

// A failure after a save's new bytes reached the file: its message says
// what the disk holds, names the files, and goes out as it is.
class AfterCommit : public Error {
public:
    explicit AfterCommit(std::string message) : Error(ErrorKind::Value, std::move(message)) {}
};

// Runs `work` on the file `path` names, ending a failure's message with the
// name, so a load's and a save's failures read alike. A shortage of memory
// says so and names the file too.
template <class Work>
auto naming_the_file(const std::string& path, Work&& work) -> decltype(work()) {
    try {
        return work();
    } catch (const AfterCommit&) {
        throw;
    } catch (const Error& e) {
        throw Error(e.kind(), e.message() + ": " + detail::quoted_name(path));
    } catch (const ShapeError& e) {
        throw Error(ErrorKind::Value, shape_error_text(e.kind()) + ": " + detail::quoted_name(path));
    } catch (const std::bad_alloc&) {
        throw Error(ErrorKind::Memory, os_error_text(ENOMEM) + ": " + detail::quoted_name(path));
    }
}

// Runs `read`, the whole reading of the file `path` names (its opening
// included), naming the file in a failure's message. A name holding a NUL
// byte is refused first, unnamed, as a save refuses it.
template <class Read>
auto reading_file(const std::string& path, Read&& read) -> decltype(read()) {
    detail::check_name(path, kOpenPrefix);
    return naming_the_file(path, std::forward<Read>(read));
}

// A file opened for reading. Regular files know their size; other files
// (pipes, devices) are read as their data arrives. A regular file is read
// under the shared data lock (see kGateByte), so a save in place is waited
// for and the reader sees one whole version.
class FileReader {
public:
    // ValueError "Failed to open file: ..." when it cannot be opened.
    FileReader(const std::string& path, OnInterrupt on_interrupt);
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    bool regular() const noexcept { return regular_; }
    // Bytes between the read position and the end of a regular file.
    std::uint64_t remaining() const noexcept { return size_ > position_ ? size_ - position_ : 0; }
    // Reads up to n bytes; fewer only at the end of the file. Read failures
    // throw their os error text.
    std::size_t read_some(void* out, std::size_t n);
    // Exactly n bytes, or ValueError "failed to fill whole buffer".
    void read_exact(void* out, std::size_t n);
    // Exactly n bytes, or the short-read error. Memory grows with the data
    // that arrives, so a length declared by a hostile header reserves
    // nothing the file does not hold.
    std::vector<unsigned char> read_bytes(std::uint64_t n);
    // Everything from the read position to the end of the file, grown as it
    // arrives.
    std::vector<unsigned char> read_rest();
    // n bytes at an absolute offset of a regular file (or the short-read error).
    void read_at(std::uint64_t offset, void* out, std::size_t n);
    std::uint64_t size() const noexcept { return size_; }

private:
    int fd_ = -1;
    OnInterrupt on_interrupt_;
    bool regular_ = false;
    std::uint64_t size_ = 0;
    std::uint64_t position_ = 0;
};

// A save: created only once everything that can fail before writing has
// passed. The name is looked up as opening it would (a loop of symbolic
// links is refused), and an existing file must be writable by this
// process. The file the links lead to is replaced on one of two roads.
//
// The rename road: the bytes go to a new file beside it, unnamed where the
// file system offers that (so a killed save leaves nothing) and otherwise
// named `.NAME.tmp-PID-N` (NAME shortened to fit, between two characters
// where it is UTF-8). Both are named relative to the folder's descriptor,
// so a path near the system's limit has room for them. It takes the old file's
// owner, group, extended attributes (its access list among them) and,
// after the last write, its permission bits (0666 less the umask for a new
// file). It sheds what it inherited from the folder that the old file
// lacks (the access list a default one gives): a replacement carries
// exactly the old file's access; a new file keeps the folder's defaults.
// The attributes are those this process can list: a trusted.* one, listed
// only to a process with CAP_SYS_ADMIN, is lost to any other. `commit`
// puts it on the disk, renames it over the old file and puts the folder
// on the disk (its whole file system, where the folder may not be opened
// for reading), so the new name outlasts a power cut too. A rename refused
// for the old file itself (a file mounted on the name) sends the bytes
// down the in-place road instead.
//
// The in-place road, for an existing file a new one cannot stand in for
// (other hard links, an owner, group or attribute this process cannot give,
// an attribute it lists but cannot read, an inherited one it cannot shed, a
// link whose text leads elsewhere, a folder where no file can be made, a
// folder that keeps every name): nothing is written until `save` has the
// bytes counted (a pass of the producer that writes nothing). Then the file
// is locked (saves of it from any process wait for each other there, and
// for the loads already reading it; see kGateByte), the size limit is
// checked, a copy of the old bytes (their holes kept) is put on the disk
// beside the file as `.NAME.old-PID-N`, the new length is reserved, the
// producer runs again writing straight into the file (the bytes past the
// old end first, then the rest), the file is put on the disk, the lock let
// go, and the copy removed. A failure reported before the end puts the old
// bytes back. The copy is left out only where this process has no right to
// it (to make a file in the folder, to read the old file); any other
// refusal of it (no descriptor, no room, the size limit) fails the save
// before the file is touched. In a folder that keeps every name (the
// append-only attribute) the copy has no name: a failure is still undone,
// and nothing is left beside the file. After the last write (and after the
// old bytes went back) the permission bits, set-ID ones too, and the
// attributes the writes removed (a capability) are given again where this
// process may: not the bits of a file it does not own, nor a capability
// without CAP_SETFCAP.
//
// A target that is not a regular file (a device, a pipe) is opened by its
// name and written as the bytes come. Without a finished `save` the target
// stays as it was, and the destructor removes the temporary. A save adds a
// few MB of memory at most, whatever its size; where even that is not
// there, its MemoryError names the file.
class AtomicWriter {
public:
    // ValueError "Failed to create file: ..." when nothing can be created.
    AtomicWriter(const std::string& path, OnInterrupt on_interrupt);
    ~AtomicWriter();
    AtomicWriter(const AtomicWriter&) = delete;
    AtomicWriter& operator=(const AtomicWriter&) = delete;

    // Writes the bytes `produce` makes, puts them on the disk and in the
    // file's place.
    void save(const Producer& produce);

private:
    class StreamSink;
    class CountingSink;
    class PlacedSink;
    // An extended attribute of the old file, given to the new one.
    struct Attribute {
        std::string name;
        std::string value;
    };

    void open_target(const std::string& path);
    // Small writes wait in `pending_`; large ones go straight to the file.
    void write(const void* data, std::size_t n);
    void flush();
    void write_through(const void* data, std::size_t n);
    // Refuses `n` more bytes where the file system cannot hold them.
    void expect(std::uint64_t n);
    void make_temporary(const struct stat* old);
    bool read_attributes(int fd);
    bool shed_attributes(int fd) const;
    bool give_attributes(int fd) const;
    void give_back(int fd, mode_t mode, bool strict) const;
    // The rename road's bytes, and those of a target written as they come.
    void stream(const Producer& produce);
    // The count of the bytes `produce` makes, nothing written.
    std::uint64_t counted(const Producer& produce);
    void finish();
    bool put_in_place();
    void rewrite_from_temporary();
    void lock_existing();
    // The in-place road for the bytes of `produce`, `size` of them.
    void rewrite_existing(const Producer& produce, std::uint64_t size);
    // One run of `produce` on the in-place road: of its `size` bytes, those
    // whose place lies in [from, to) are written there.
    void place(const Producer& produce, std::uint64_t size, std::uint64_t from, std::uint64_t to);

    void open_folder();

    OnInterrupt on_interrupt_;
    std::string path_;  // the name the caller gave, for messages
    int fd_ = -1;  // the temporary, or a target written as the bytes come
    int existing_ = -1;  // the target, when it is rewritten at commit
    std::string target_;  // the name the links lead to
    std::string folder_;  // its folder, "" for the current one
    detail::SaveFolder place_;  // that folder, open; fd -1 where it could not be opened
    std::string temporary_;  // the temporary's name in it; empty when unnamed or writing in place
    bool unnamed_ = false;  // fd_ is a file without a name until the commit
    bool replacing_ = false;  // the temporary takes the place of an existing file
    mode_t mode_ = 0;  // the permission bits the temporary takes after its last write
    std::vector<Attribute> attributes_;
    std::vector<unsigned char> pending_;  // small writes waiting for the file, 1 MB at most
};

}  // namespace th::io

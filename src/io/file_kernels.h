// Files of the file group, on raw POSIX calls: descriptors opened with
// O_CLOEXEC, interrupted calls and short writes retried, failures as
// ValueErrors in the form "<description> (os error <n>)".
//
// Every save goes through AtomicWriter: the bytes go to a temporary beside
// the target (or wait in memory), which replaces the target only once
// everything is written, so a save that fails midway leaves the old file
// as it was.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace th::io {

// "No such file or directory (os error 2)".
std::string os_error_text(int code);

// Texts of the failures that carry no error number.
inline constexpr const char* kShortRead = "failed to fill whole buffer";
inline constexpr const char* kShortWrite = "failed to write whole buffer";
inline constexpr const char* kNulInName = "file name contained an unexpected NUL byte";

// A file opened for reading. Regular files know their size; other files
// (pipes, devices) are read as their data arrives.
class FileReader {
public:
    // ValueError "Failed to open file: ..." when it cannot be opened.
    explicit FileReader(const std::string& path);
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
    bool regular_ = false;
    std::uint64_t size_ = 0;
    std::uint64_t position_ = 0;
};

// A save: created only once everything that can fail before writing has
// passed. The name is looked up as opening it would (a loop of symbolic
// links is refused), and an existing file must be writable by this
// process. Writes go to a temporary beside the file the links lead to,
// created exclusively with the old file's owner, group and permission bits
// (0666 less the umask for a new file), and `commit` renames it over that
// file. A target that is not a regular file (a device, a pipe) is opened
// by its name and written as the bytes come. An existing file a new one
// cannot stand in for (other hard links, an owner or group this process
// cannot give, a link whose text leads elsewhere, a folder where no
// temporary can be made) is held in memory and written over the old file
// at `commit`. Without a commit the target stays as it was, and the
// destructor removes the temporary.
class AtomicWriter {
public:
    // ValueError "Failed to create file: ..." when nothing can be created.
    explicit AtomicWriter(const std::string& path);
    ~AtomicWriter();
    AtomicWriter(const AtomicWriter&) = delete;
    AtomicWriter& operator=(const AtomicWriter&) = delete;

    // Buffers small writes; large ones go straight to the file.
    void write(const void* data, std::size_t n);
    void write(std::string_view text) { write(text.data(), text.size()); }
    // The save is about to write `n` more bytes whose count is known
    // beforehand: refuse at once, as the writes would fail later, when the
    // file system cannot hold them ("No space left on device").
    void expect(std::uint64_t n);
    // Flushes, closes and puts the file in place.
    void commit();

private:
    void flush();
    void write_through(const void* data, std::size_t n);
    void rewrite_existing();

    int fd_ = -1;  // the temporary, or a target written as the bytes come
    int existing_ = -1;  // the target, when it is rewritten at commit
    std::string target_;
    std::string temporary_;  // empty when writing in place
    bool replacing_ = false;  // the temporary takes the place of an existing file
    std::vector<unsigned char> pending_;
};

}  // namespace th::io

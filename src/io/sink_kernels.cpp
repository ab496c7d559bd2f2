// The writing half's flow of bytes: the sinks a save's producer writes
// into on each road, and the check of room before a long run of them.
#include <errno.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "core/errors.h"
#include "io/file_kernels.h"

namespace th::io {

using namespace detail;

void AtomicWriter::write_through(const void* data, std::size_t n) { write_all(fd_, data, n, on_interrupt_); }

void AtomicWriter::flush() {
    if (pending_.empty()) return;
    write_through(pending_.data(), pending_.size());
    pending_.clear();
}

void AtomicWriter::expect(std::uint64_t n) {
    const int fd = fd_ >= 0 ? fd_ : existing_;
    struct stat st;
    struct statvfs space;
    // A pipe or a device takes what it is given; only a file's folder fills
    // up. A file system that keeps no count of its blocks (ramfs) reports
    // none free: it is refused nothing on that figure.
    if (retrying(on_interrupt_, [&] { return ::fstat(fd, &st); }) != 0 || !S_ISREG(st.st_mode) ||
        retrying(on_interrupt_, [&] { return ::fstatvfs(fd, &space); }) != 0 || space.f_blocks == 0)
        return;
    const std::uint64_t free_bytes = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
    if (n > free_bytes) throw_os_error(ENOSPC);
}

void AtomicWriter::write(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    if (pending_.size() + n <= kWriteBuffer) {
        pending_.insert(pending_.end(), p, p + n);
        return;
    }
    flush();
    if (n < kWriteBuffer / 4)
        pending_.insert(pending_.end(), p, p + n);
    else
        write_through(data, n);
}

// The rename road's sink, and that of a target written as the bytes come.
class AtomicWriter::StreamSink {
public:
    explicit StreamSink(AtomicWriter& file) : file_(file) {}
    void write(const void* data, std::size_t n) { file_.write(data, n); }
    void expect(std::uint64_t n) { file_.expect(n); }

private:
    AtomicWriter& file_;
};

// The in-place road's first pass: the bytes counted before the file is
// locked, nothing written.
class AtomicWriter::CountingSink {
public:
    explicit CountingSink(AtomicWriter& file) : file_(file) {}
    void write(const void*, std::size_t n) { count_ += n; }
    void expect(std::uint64_t n) { file_.expect(n); }
    std::uint64_t count() const noexcept { return count_; }

private:
    AtomicWriter& file_;
    std::uint64_t count_ = 0;
};

// The in-place road's writes: of the bytes a producer makes, those whose
// place in the file lies in [from, to) go there; the others pass. Small
// pieces are gathered first. No room is asked for here: the new length is
// reserved before.
class AtomicWriter::PlacedSink {
public:
    PlacedSink(int fd, std::uint64_t from, std::uint64_t to, OnInterrupt on_interrupt)
        : fd_(fd), from_(from), to_(to), on_interrupt_(on_interrupt) {}
    void write(const void* data, std::size_t n) {
        const std::uint64_t start = at_;
        at_ += n;
        const std::uint64_t first = std::max(start, from_), last = std::min(at_, to_);
        if (first >= last) return;
        const auto* p = static_cast<const unsigned char*>(data) + (first - start);
        const std::size_t length = static_cast<std::size_t>(last - first);
        if (length >= kWriteBuffer / 4 || gathered_.size() + length > kWriteBuffer) flush();
        if (length >= kWriteBuffer / 4) {
            std::uint64_t offset = first;
            write_all(fd_, p, length, on_interrupt_, &offset);
            return;
        }
        if (gathered_.empty()) gathered_at_ = first;
        gathered_.insert(gathered_.end(), p, p + length);
    }
    void flush() {
        if (gathered_.empty()) return;
        std::uint64_t offset = gathered_at_;
        write_all(fd_, gathered_.data(), gathered_.size(), on_interrupt_, &offset);
        gathered_.clear();
    }
    // The bytes the producer made, written or passed.
    std::uint64_t made() const noexcept { return at_; }

private:
    int fd_;
    std::uint64_t from_, to_;
    OnInterrupt on_interrupt_;
    std::uint64_t at_ = 0;  // the place of the next byte
    std::vector<unsigned char> gathered_;
    std::uint64_t gathered_at_ = 0;  // the place of gathered_[0]
};

void AtomicWriter::stream(const Producer& produce) {
    StreamSink sink(*this);
    ByteSink out = ByteSink::to(sink);
    produce(out);
}

std::uint64_t AtomicWriter::counted(const Producer& produce) {
    CountingSink sink(*this);
    ByteSink out = ByteSink::to(sink);
    produce(out);
    return sink.count();
}

void AtomicWriter::place(const Producer& produce, std::uint64_t size, std::uint64_t from, std::uint64_t to) {
    PlacedSink sink(existing_, from, to, on_interrupt_);
    ByteSink out = ByteSink::to(sink);
    produce(out);
    sink.flush();
    TH_CHECK(sink.made() == size, "a save's bytes differ in count from one run to the next");
}

}  // namespace th::io

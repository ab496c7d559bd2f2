// A save's bytes as a stream: a producer writes them, in the order the
// file holds them, into a sink that takes them a piece at a time. No save
// then holds a copy of its file, nor of an array laid out otherwise than
// the file wants it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "core/f64array.h"

namespace th::io {

// Where a save's bytes go: a target and the plain functions that hand it
// the bytes, as a walk hands a kernel its runs. No virtual call, whose
// checks a sanitized build makes with system calls of its own, in the
// middle of a save's.
class ByteSink {
public:
    // The sink of `target`, which takes the bytes by target.write(data, n)
    // and, where it has one, is told of a count beforehand by
    // target.expect(n). The target outlives the sink.
    template <class Target>
    static ByteSink to(Target& target) {
        ExpectFn told = nullptr;
        if constexpr (requires(Target& t, std::uint64_t n) { t.expect(n); })
            told = [](void* t, std::uint64_t n) { static_cast<Target*>(t)->expect(n); };
        return ByteSink(
            &target, [](void* t, const void* data, std::size_t n) { static_cast<Target*>(t)->write(data, n); },
            told);
    }

    void write(const void* data, std::size_t n) { write_(target_, data, n); }
    void write(std::string_view text) { write(text.data(), text.size()); }
    // `n` more bytes are about to come, a count known beforehand: a sink
    // that fills a file refuses at once what its file system cannot hold
    // ("No space left on device"), as the writes would fail later.
    void expect(std::uint64_t n) {
        if (expect_) expect_(target_, n);
    }

private:
    using WriteFn = void (*)(void* target, const void* data, std::size_t n);
    using ExpectFn = void (*)(void* target, std::uint64_t n);
    ByteSink(void* target, WriteFn take, ExpectFn told) : target_(target), write_(take), expect_(told) {}

    void* target_;
    WriteFn write_;
    ExpectFn expect_;
};

// The bytes of a save, written into a sink. A save may run it more than
// once (to count the bytes, then to write them), so it gives the same bytes
// at every run.
using Producer = std::function<void(ByteSink&)>;

// Calls `take(values, count)` over the array's values in logical row-major
// order: its own storage in one piece where it is laid out so, else pieces
// of at most 4 MiB gathered into one buffer, which each call may reuse.
void row_major_pieces(const F64Array& data, const std::function<void(const double*, std::size_t)>& take);

}  // namespace th::io

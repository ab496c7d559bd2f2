// The generator that picks where the sorts sample their pivots and
// splitters. Evenly spread sample points are known in advance, and an
// input can put a value of its choosing at each of them: every split would
// then take off a few keys. Points drawn at random within each stretch of
// the piece, from a seed the input cannot know, cannot be foreseen. A
// pivot never changes the bytes of a result (the sorts order keys whose
// equal members are the same bits), only the time taken.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace th::sort {

class PivotRandom {
public:
    // Seeded from the clock and a count of the thread's sorts, so that two
    // calls in the same tick still differ.
    PivotRandom() noexcept {
        thread_local std::uint64_t calls = 0;
        state_ = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                 (++calls * 0x9E3779B97F4A7C15u);
    }
    // A stream of its own seed (a process-wide one, a key table's).
    explicit PivotRandom(std::uint64_t seed) noexcept : state_(seed) {}

    // splitmix64: one multiply-xorshift chain per draw.
    std::uint64_t next() noexcept {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }

    // A draw in [0, bound), by a multiply rather than a division.
    std::size_t below(std::size_t bound) noexcept {
        return static_cast<std::size_t>((static_cast<unsigned __int128>(next()) * bound) >> 64);
    }

private:
    std::uint64_t state_;
};

}  // namespace th::sort

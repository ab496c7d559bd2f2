// The generator that picks where the sorts sample their pivots and
// splitters, and the seeds of the samples and hash tables of keys. Evenly spread sample points are known in advance, and an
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
    // A stream of its own seed (a process-wide one, unforeseen_seed).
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

// A value drawn once per process from the system's entropy (the clock
// where there is none), which no input can foresee. The samples whose
// places an input must not learn are drawn from it and their length
// (sample_seed, partition's bracket), alike for every call of a length.
std::uint64_t process_entropy() noexcept;

// A seed no input can foresee, different at every call: the process's
// entropy mixed with a count of the calls. The hash tables whose layout
// an input must not learn are drawn from it. Neither seed changes a
// result's bytes.
std::uint64_t unforeseen_seed() noexcept;

// The multiplier of a hash of keys, which puts a key in slot
// (key * multiplier) >> (64 - b) of 2^b: odd and drawn anew for each table
// from unforeseen_seed. Two given keys then share a slot with probability
// at most 2^(1-b) whatever they are, so no input lays its keys in one slot
// or one probe chain, as it could with a fixed multiplier (keys whose
// products shared their top bits). The tables still bound their probes,
// which bad luck alone could lengthen.
inline std::uint64_t hash_multiplier() noexcept { return PivotRandom(unforeseen_seed()).next() | 1; }

}  // namespace th::sort

// The random engine: a ChaCha stream with 12 rounds, keyed from one 64-bit
// seed by eight PCG32 outputs. A seed always gives the same word stream, on
// every machine and whatever the vector width used to compute it, so every
// seeded draw of the module can be reproduced bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace th::random {

// Elements per chunk of a parallel fill; each chunk draws from a generator
// of its own (chunk_seed), so the values never depend on the thread count.
inline constexpr std::size_t kChunkLen = 65536;

// The seed of the module generators of threads that never called `seed`
// while no seed was ever given in the process.
inline constexpr std::uint64_t kDefaultSeed = 3735928559u;

// The golden-ratio increment of SplitMix64, also the multiplier that spreads
// a thread's hash over the seed space.
inline constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ull;

class Rng {
public:
    // Words computed per refill: sixteen blocks of sixteen. The stream does
    // not depend on it; sixteen blocks fill one pass of the widest vector
    // path (AVX-512), two of AVX2.
    static constexpr unsigned kBufferWords = 256;

    static Rng from_seed(std::uint64_t seed) noexcept;

    // The next two words of the stream, the first as the low half (they may
    // come from two refills).
    std::uint64_t next_u64() noexcept {
        if (pos_ + 2 <= kBufferWords) {
            std::uint64_t x = buffer_[pos_] | static_cast<std::uint64_t>(buffer_[pos_ + 1]) << 32;
            pos_ += 2;
            return x;
        }
        std::uint64_t low = next_u32();
        return low | static_cast<std::uint64_t>(next_u32()) << 32;
    }

    // The next single word.
    std::uint32_t next_u32() noexcept {
        if (pos_ == kBufferWords) refill();
        return buffer_[pos_++];
    }

    // Calls take(x) for the next n 64-bit draws in order. Whole stretches of
    // the buffer go through one loop, so a cheap `take` vectorises.
    template <class Take>
    [[gnu::always_inline]] void for_each_u64(std::size_t n, Take&& take) noexcept {
        std::size_t done = 0;
        while (done < n) {
            std::size_t ready = (kBufferWords - pos_) / 2;
            if (ready == 0) {
                take(done++, next_u64());  // empty, or one word left before the refill
                continue;
            }
            if (ready > n - done) ready = n - done;
            const std::uint32_t* words = buffer_ + pos_;
            for (std::size_t k = 0; k < ready; ++k)
                take(done + k, words[2 * k] | static_cast<std::uint64_t>(words[2 * k + 1]) << 32);
            pos_ += static_cast<unsigned>(2 * ready);
            done += ready;
        }
    }

    // The whole 64-bit draws the buffer holds now, as words (low word
    // first), for loops that read them in place; consume_u64(k) then moves
    // past the first k of them. Zero when the buffer is empty or has a
    // single word left, which next_u64 joins with the next refill.
    unsigned ready_u64() const noexcept { return (kBufferWords - pos_) / 2; }
    const std::uint32_t* ready_words() const noexcept { return buffer_ + pos_; }
    void consume_u64(unsigned k) noexcept { pos_ += 2 * k; }

private:
    void refill() noexcept;

    std::uint32_t key_[8];
    std::uint64_t counter_;  // the next block to compute
    unsigned pos_;           // read position in buffer_; kBufferWords when empty
    std::uint32_t buffer_[kBufferWords];
};

// The seed of chunk i of a fill: one SplitMix64 step from (i × G) XOR call_seed.
std::uint64_t chunk_seed(std::uint64_t call_seed, std::uint64_t chunk) noexcept;

// SipHash-1-3 under the all-zero key of one 64-bit message (8 bytes, little-endian).
std::uint64_t siphash13(std::uint64_t message) noexcept;

}  // namespace th::random

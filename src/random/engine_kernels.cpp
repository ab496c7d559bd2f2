#include "random/engine_kernels.h"

#include <cstring>
#include <initializer_list>


namespace th::random {
namespace {

// ---------------------------------------------------------------- key expansion

constexpr std::uint64_t kPcgMultiplier = 6364136223846793005ull;
constexpr std::uint64_t kPcgIncrement = 11634580027462260723ull;

// The PCG32 output of a state (XSH-RR): xorshift high, then a random rotation.
std::uint32_t pcg32_output(std::uint64_t s) noexcept {
    auto xorshifted = static_cast<std::uint32_t>(((s >> 18) ^ s) >> 27);
    unsigned rot = static_cast<unsigned>(s >> 59);
    return (xorshifted >> rot) | (xorshifted << ((32 - rot) & 31));
}

// ---------------------------------------------------------------- block function

// "expand 32-byte k" as four little-endian words.
constexpr std::uint32_t kSigma[4] = {0x61707865u, 0x3320646eu, 0x79622d32u, 0x6b206574u};
constexpr int kDoubleRounds = 6;

typedef std::uint8_t U8x32 __attribute__((vector_size(32)));
// Byte moves that rotate each 32-bit word left by 16 and by 8 bits.
constexpr U8x32 kRotate16 = {2,  3,  0,  1,  6,  7,  4,  5,  10, 11, 8,  9,  14, 15, 12, 13,
                             18, 19, 16, 17, 22, 23, 20, 21, 26, 27, 24, 25, 30, 31, 28, 29};
constexpr U8x32 kRotate8 = {3,  0,  1,  2,  7,  4,  5,  6,  11, 8,  9,  10, 15, 12, 13, 14,
                            19, 16, 17, 18, 23, 20, 21, 22, 27, 24, 25, 26, 31, 28, 29, 30};

// Lane j of every vector works on block counter + j, so one pass computes as
// many blocks as the vector has lanes; the words are transposed into block
// order on the way out.
template <class V, int Lanes, bool ByteShuffle>
[[gnu::always_inline]] inline void chacha_lanes(const std::uint32_t* key, std::uint64_t counter,
                                                std::uint32_t* out) noexcept {
    V x[16];
    for (int w = 0; w < 4; ++w) x[w] = V{} + kSigma[w];
    for (int w = 0; w < 8; ++w) x[4 + w] = V{} + key[w];
    for (int j = 0; j < Lanes; ++j) {
        const std::uint64_t block = counter + static_cast<std::uint64_t>(j);
        x[12][j] = static_cast<std::uint32_t>(block);
        x[13][j] = static_cast<std::uint32_t>(block >> 32);
    }
    x[14] = V{};
    x[15] = V{};
    V in[16];
    for (int w = 0; w < 16; ++w) in[w] = x[w];

    // Written in place rather than as a function of a vector value: a wide
    // vector passed by value would cross a call with the baseline ABI. The
    // rotations by whole bytes are byte shuffles where the instruction set
    // has them (one instruction instead of two shifts and an or).
#define TH_ROTATE(v, n) v = (v << n) | (v >> (32 - n))
#define TH_ROTATE_BYTES(v, n, mask)                                                                    \
    if constexpr (ByteShuffle)                                                                         \
        v = reinterpret_cast<V>(__builtin_shuffle(reinterpret_cast<U8x32>(v), mask));                  \
    else                                                                                               \
        TH_ROTATE(v, n)
    auto quarter = [&](int a, int b, int c, int d) __attribute__((always_inline)) {
        x[a] += x[b]; x[d] ^= x[a]; TH_ROTATE_BYTES(x[d], 16, kRotate16);
        x[c] += x[d]; x[b] ^= x[c]; TH_ROTATE(x[b], 12);
        x[a] += x[b]; x[d] ^= x[a]; TH_ROTATE_BYTES(x[d], 8, kRotate8);
        x[c] += x[d]; x[b] ^= x[c]; TH_ROTATE(x[b], 7);
    };
#undef TH_ROTATE_BYTES
#undef TH_ROTATE
    for (int round = 0; round < kDoubleRounds; ++round) {
        quarter(0, 4, 8, 12);
        quarter(1, 5, 9, 13);
        quarter(2, 6, 10, 14);
        quarter(3, 7, 11, 15);
        quarter(0, 5, 10, 15);
        quarter(1, 6, 11, 12);
        quarter(2, 7, 8, 13);
        quarter(3, 4, 9, 14);
    }
    for (int w = 0; w < 16; ++w) x[w] += in[w];
    if constexpr (Lanes == 8) {
        // Two 8 × 8 transposes (words 0-7 and 8-15 of the eight blocks):
        // interleave pairs of words, then pairs of pairs, then join halves.
        for (int half = 0; half < 2; ++half) {
            const V* r = x + 8 * half;
            V t[8], u[8];
            for (int k = 0; k < 8; k += 2) {
                t[k] = __builtin_shuffle(r[k], r[k + 1], V{0, 8, 1, 9, 4, 12, 5, 13});
                t[k + 1] = __builtin_shuffle(r[k], r[k + 1], V{2, 10, 3, 11, 6, 14, 7, 15});
            }
            for (int g = 0; g < 8; g += 4) {
                u[g] = __builtin_shuffle(t[g], t[g + 2], V{0, 1, 8, 9, 4, 5, 12, 13});
                u[g + 1] = __builtin_shuffle(t[g], t[g + 2], V{2, 3, 10, 11, 6, 7, 14, 15});
                u[g + 2] = __builtin_shuffle(t[g + 1], t[g + 3], V{0, 1, 8, 9, 4, 5, 12, 13});
                u[g + 3] = __builtin_shuffle(t[g + 1], t[g + 3], V{2, 3, 10, 11, 6, 7, 14, 15});
            }
            // u[k] holds words 0-3 (of this half) of blocks k and k + 4, u[k + 4] words 4-7.
            for (int k = 0; k < 4; ++k) {
                const V low = __builtin_shuffle(u[k], u[k + 4], V{0, 1, 2, 3, 8, 9, 10, 11});
                const V high = __builtin_shuffle(u[k], u[k + 4], V{4, 5, 6, 7, 12, 13, 14, 15});
                std::memcpy(out + 16 * k + 8 * half, &low, sizeof low);
                std::memcpy(out + 16 * (k + 4) + 8 * half, &high, sizeof high);
            }
        }
    } else {
        for (int j = 0; j < Lanes; ++j)
            for (int w = 0; w < 16; ++w) out[16 * j + w] = x[w][j];
    }
}

typedef std::uint32_t U32x4 __attribute__((vector_size(16)));
typedef std::uint32_t U32x8 __attribute__((vector_size(32)));

// Chosen once: both paths give the same words.
const bool kHasAvx2 = __builtin_cpu_supports("avx2") != 0;

constexpr int kBlocksPerRefill = static_cast<int>(Rng::kBufferWords / 16);

void refill_sse2(const std::uint32_t* key, std::uint64_t counter, std::uint32_t* out) noexcept {
    for (int b = 0; b < kBlocksPerRefill; b += 4) chacha_lanes<U32x4, 4, false>(key, counter + b, out + 16 * b);
}

[[gnu::target("avx2")]] void refill_avx2(const std::uint32_t* key, std::uint64_t counter,
                                         std::uint32_t* out) noexcept {
    static_assert(kBlocksPerRefill == 8);
    chacha_lanes<U32x8, 8, true>(key, counter, out);
}

}  // namespace

Rng Rng::from_seed(std::uint64_t seed) noexcept {
    Rng rng;
    std::uint64_t s = seed;
    for (std::uint32_t& word : rng.key_) {
        s = s * kPcgMultiplier + kPcgIncrement;  // the output is taken after the step
        word = pcg32_output(s);
    }
    rng.counter_ = 0;
    rng.pos_ = kBufferWords;
    return rng;
}

void Rng::refill() noexcept {
    if (kHasAvx2)
        refill_avx2(key_, counter_, buffer_);
    else
        refill_sse2(key_, counter_, buffer_);
    counter_ += kBlocksPerRefill;
    pos_ = 0;
}

std::uint64_t chunk_seed(std::uint64_t call_seed, std::uint64_t chunk) noexcept {
    std::uint64_t z = ((chunk * kGolden) ^ call_seed) + kGolden;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::uint64_t siphash13(std::uint64_t message) noexcept {
    // The key is all zero, so each state word starts as its constant.
    std::uint64_t v0 = 0x736f6d6570736575ull, v1 = 0x646f72616e646f6dull;
    std::uint64_t v2 = 0x6c7967656e657261ull, v3 = 0x7465646279746573ull;
    auto rotl = [](std::uint64_t v, int n) { return (v << n) | (v >> (64 - n)); };
    auto round = [&] {
        v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
        v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
    };
    // One compression round per 8-byte word: the message, then the final
    // word holding the length (8) in its top byte.
    for (std::uint64_t m : {message, std::uint64_t{8} << 56}) {
        v3 ^= m;
        round();
        v0 ^= m;
    }
    v2 ^= 0xff;
    for (int i = 0; i < 3; ++i) round();
    return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace th::random

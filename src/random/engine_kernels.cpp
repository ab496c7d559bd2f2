#include "random/engine_kernels.h"

#include <cstring>
#include <initializer_list>

#include "core/cpu_features.h"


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

constexpr int kDoubleRounds = 6;

typedef std::uint8_t U8x32 __attribute__((vector_size(32)));
typedef std::uint8_t U8x64 __attribute__((vector_size(64)));
typedef std::uint32_t U32x4 __attribute__((vector_size(16)));
typedef std::uint32_t U32x8 __attribute__((vector_size(32)));
typedef std::uint32_t U32x16 __attribute__((vector_size(64)));

// Byte moves that rotate each 32-bit word left by 16 and by 8 bits, for
// vectors of 32 and of 64 bytes.
constexpr U8x32 kRotate16x32 = {2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13,
                                18, 19, 16, 17, 22, 23, 20, 21, 26, 27, 24, 25, 30, 31, 28, 29};
constexpr U8x32 kRotate8x32 = {3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14,
                               19, 16, 17, 18, 23, 20, 21, 22, 27, 24, 25, 26, 31, 28, 29, 30};
constexpr U8x64 kRotate16x64 = {2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13,
                                18, 19, 16, 17, 22, 23, 20, 21, 26, 27, 24, 25, 30, 31, 28, 29,
                                34, 35, 32, 33, 38, 39, 36, 37, 42, 43, 40, 41, 46, 47, 44, 45,
                                50, 51, 48, 49, 54, 55, 52, 53, 58, 59, 56, 57, 62, 63, 60, 61};
constexpr U8x64 kRotate8x64 = {3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14,
                               19, 16, 17, 18, 23, 20, 21, 22, 27, 24, 25, 26, 31, 28, 29, 30,
                               35, 32, 33, 34, 39, 36, 37, 38, 43, 40, 41, 42, 47, 44, 45, 46,
                               51, 48, 49, 50, 55, 52, 53, 54, 59, 56, 57, 58, 63, 60, 61, 62};

// One step of the 16 × 16 transpose per distance d = 1, 2, 4, 8: rows r and
// r + d (bit d clear in r) swap the lanes whose index has bit d set in one
// and clear in the other: row r takes lanes (j, j - d of row r + d), row
// r + d (j + d of row r, j). After the four steps lane j of row w holds what
// lane w of row j held.
constexpr U32x16 kTransposeLow[4] = {
    {0, 16, 2, 18, 4, 20, 6, 22, 8, 24, 10, 26, 12, 28, 14, 30},
    {0, 1, 16, 17, 4, 5, 20, 21, 8, 9, 24, 25, 12, 13, 28, 29},
    {0, 1, 2, 3, 16, 17, 18, 19, 8, 9, 10, 11, 24, 25, 26, 27},
    {0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23}};
constexpr U32x16 kTransposeHigh[4] = {
    {1, 17, 3, 19, 5, 21, 7, 23, 9, 25, 11, 27, 13, 29, 15, 31},
    {2, 3, 18, 19, 6, 7, 22, 23, 10, 11, 26, 27, 14, 15, 30, 31},
    {4, 5, 6, 7, 20, 21, 22, 23, 12, 13, 14, 15, 28, 29, 30, 31},
    {8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29, 30, 31}};

// "expand 32-byte k" as four little-endian words, each repeated in a row of
// sixteen lanes.
alignas(64) constexpr std::uint32_t kSigmaRows[4][16] = {
    {0x61707865u, 0x61707865u, 0x61707865u, 0x61707865u, 0x61707865u, 0x61707865u, 0x61707865u, 0x61707865u,
     0x61707865u, 0x61707865u, 0x61707865u, 0x61707865u, 0x61707865u, 0x61707865u, 0x61707865u, 0x61707865u},
    {0x3320646eu, 0x3320646eu, 0x3320646eu, 0x3320646eu, 0x3320646eu, 0x3320646eu, 0x3320646eu, 0x3320646eu,
     0x3320646eu, 0x3320646eu, 0x3320646eu, 0x3320646eu, 0x3320646eu, 0x3320646eu, 0x3320646eu, 0x3320646eu},
    {0x79622d32u, 0x79622d32u, 0x79622d32u, 0x79622d32u, 0x79622d32u, 0x79622d32u, 0x79622d32u, 0x79622d32u,
     0x79622d32u, 0x79622d32u, 0x79622d32u, 0x79622d32u, 0x79622d32u, 0x79622d32u, 0x79622d32u, 0x79622d32u},
    {0x6b206574u, 0x6b206574u, 0x6b206574u, 0x6b206574u, 0x6b206574u, 0x6b206574u, 0x6b206574u, 0x6b206574u,
     0x6b206574u, 0x6b206574u, 0x6b206574u, 0x6b206574u, 0x6b206574u, 0x6b206574u, 0x6b206574u, 0x6b206574u}};

// 0, 1, 2, ... for the lanes of a vector.
alignas(64) constexpr std::uint32_t kLaneIndex[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

template <class Bytes>
struct RotateMasks;
template <>
struct RotateMasks<U8x32> {
    static constexpr const U8x32& by16 = kRotate16x32;
    static constexpr const U8x32& by8 = kRotate8x32;
};
template <>
struct RotateMasks<U8x64> {
    static constexpr const U8x64& by16 = kRotate16x64;
    static constexpr const U8x64& by8 = kRotate8x64;
};

// Lane j of every vector works on block counter + j, so one pass computes as
// many blocks as the vector has lanes; the words are transposed into block
// order on the way out.
template <class V, class Bytes, int Lanes, bool ByteShuffle>
[[gnu::always_inline]] inline void chacha_lanes(const std::uint32_t* key, std::uint64_t counter,
                                                std::uint32_t* out) noexcept {
    // The short loops over the sixteen rows are unrolled so that every row
    // stays in a register (at -O2 a rolled loop walks them through memory).
    V x[16];
    // The constant rows are loaded whole: built from a scalar the compiler
    // fills them one lane at a time.
#pragma GCC unroll 16
    for (int w = 0; w < 4; ++w) std::memcpy(&x[w], kSigmaRows[w], sizeof x[w]);
#pragma GCC unroll 16
    for (int w = 0; w < 8; ++w) x[4 + w] = V{} + key[w];
    // Block counter + j, its low word in row 12 and its high word in row 13:
    // a lane whose low word wrapped below the first lane's carries one into
    // the high word (a true comparison is all ones, minus one). Whole-vector
    // operations; lane by lane the compiler inserts each word on its own.
    V lane;
    std::memcpy(&lane, kLaneIndex, sizeof lane);
    const V counter_low = V{} + static_cast<std::uint32_t>(counter);
    x[12] = counter_low + lane;
    x[13] = (V{} + static_cast<std::uint32_t>(counter >> 32)) - reinterpret_cast<V>(x[12] < counter_low);
    x[14] = V{};
    x[15] = V{};
    V in[16];
#pragma GCC unroll 16
    for (int w = 0; w < 16; ++w) in[w] = x[w];

    // Written in place rather than as a function of a vector value: a wide
    // vector passed by value would cross a call with the baseline ABI. The
    // rotations by whole bytes are byte shuffles where the instruction set
    // has them (one instruction instead of two shifts and an or; with
    // AVX-512 the compiler turns the other rotations into one instruction
    // too).
    constexpr const Bytes& kRotate16 = RotateMasks<Bytes>::by16;
    constexpr const Bytes& kRotate8 = RotateMasks<Bytes>::by8;
#define TH_ROTATE(v, n) v = (v << n) | (v >> (32 - n))
#define TH_ROTATE_BYTES(v, n, mask)                                                                    \
    if constexpr (ByteShuffle)                                                                         \
        v = reinterpret_cast<V>(__builtin_shuffle(reinterpret_cast<Bytes>(v), mask));                  \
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
#pragma GCC unroll 16
    for (int w = 0; w < 16; ++w) x[w] += in[w];
    if constexpr (Lanes == 16) {
        // A 16 × 16 transpose in four steps of sixteen two-vector shuffles;
        // row j then holds the sixteen words of block j.
#pragma GCC unroll 4
        for (int step = 0; step < 4; ++step) {
            const int d = 1 << step;
#pragma GCC unroll 16
            for (int r = 0; r < 16; ++r) {
                if (r & d) continue;
                const V low = __builtin_shuffle(x[r], x[r + d], kTransposeLow[step]);
                const V high = __builtin_shuffle(x[r], x[r + d], kTransposeHigh[step]);
                x[r] = low;
                x[r + d] = high;
            }
        }
#pragma GCC unroll 16
        for (int j = 0; j < 16; ++j) std::memcpy(out + 16 * j, &x[j], sizeof x[j]);
    } else if constexpr (Lanes == 8) {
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

// Every path computes the same words; the widest the processor (and
// TELO_HUB_CPU) allows is taken, chosen once at load in core/cpu_features.
constexpr int kBlocksPerRefill = static_cast<int>(Rng::kBufferWords / 16);

void refill_sse2(const std::uint32_t* key, std::uint64_t counter, std::uint32_t* out) noexcept {
    for (int b = 0; b < kBlocksPerRefill; b += 4)
        chacha_lanes<U32x4, U8x32, 4, false>(key, counter + b, out + 16 * b);
}

TH_TARGET_AVX2 void refill_avx2(const std::uint32_t* key, std::uint64_t counter, std::uint32_t* out) noexcept {
    for (int b = 0; b < kBlocksPerRefill; b += 8)
        chacha_lanes<U32x8, U8x32, 8, true>(key, counter + b, out + 16 * b);
}

TH_TARGET_AVX512 void refill_avx512(const std::uint32_t* key, std::uint64_t counter, std::uint32_t* out) noexcept {
    static_assert(kBlocksPerRefill == 16);
    chacha_lanes<U32x16, U8x64, 16, true>(key, counter, out);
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
    if (cpu::kHasAvx512)
        refill_avx512(key_, counter_, buffer_);
    else if (cpu::kHasAvx2)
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

// The compress-and-store loop: a stream of 64-bit items read a vector at
// a time, the lanes a test keeps packed to the front of each vector and
// stored one after another. Written once over a vector kind:
//
//   Vec; kLanes; kMaskedTail (the last, partial vector is read and stored
//   through masks, so the loop reads all of the stream; else it stops
//   before that vector and leaves its items to the caller);
//   load(const item*), store(item*, Vec), compress(Vec, mask) (the kept
//   lanes first, in order); with kMaskedTail also live(count) (a mask of
//   the first count lanes), load_live(const item*, live) (the other lanes
//   zero) and store_first(item*, count, Vec);
//   equal_any(Vec, keys, count), equal_doubles(Vec, Vec), unordered(Vec):
//   the compares a test is made of, as a mask of lane bits (the 64-bit
//   items taken as doubles for the last two).
//
// Each vector kind's operations carry its instruction set; the loop has
// none of its own and is always inlined into a function that has one.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "core/cpu_features.h"
#include "core/sort/compress.h"

namespace th::sort {

struct Lanes4 {
    using Vec = __m256i;
    static constexpr std::size_t kLanes = 4;
    static constexpr bool kMaskedTail = false;
    TH_TARGET_AVX2 static Vec load(const std::uint64_t* p) noexcept {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    TH_TARGET_AVX2 static void store(std::uint64_t* p, Vec v) noexcept {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    }
    TH_TARGET_AVX2 static Vec broadcast(std::uint64_t x) noexcept {
        return _mm256_set1_epi64x(static_cast<long long>(x));
    }
    TH_TARGET_AVX2 static Vec compress(Vec v, unsigned mask) noexcept { return compress4(v, mask); }
    // The lanes of x equal to any of keys[0, count): the compares joined
    // in the vector, one move of its lanes to bits.
    TH_TARGET_AVX2 static unsigned equal_any(Vec x, const Vec* keys, std::size_t count) noexcept {
        __m256i hit = _mm256_setzero_si256();
        for (std::size_t j = 0; j < count; ++j) hit = _mm256_or_si256(hit, _mm256_cmpeq_epi64(x, keys[j]));
        return lanes_of(_mm256_castsi256_pd(hit));
    }
    TH_TARGET_AVX2 static unsigned equal_doubles(Vec a, Vec b) noexcept {
        return lanes_of(_mm256_cmp_pd(_mm256_castsi256_pd(a), _mm256_castsi256_pd(b), _CMP_EQ_OQ));
    }
    TH_TARGET_AVX2 static unsigned unordered(Vec a) noexcept {
        const __m256d x = _mm256_castsi256_pd(a);
        return lanes_of(_mm256_cmp_pd(x, x, _CMP_UNORD_Q));
    }
};

struct Lanes8 {
    using Vec = __m512i;
    static constexpr std::size_t kLanes = 8;
    static constexpr bool kMaskedTail = true;
    TH_TARGET_AVX512 static Vec load(const std::uint64_t* p) noexcept { return _mm512_loadu_si512(p); }
    TH_TARGET_AVX512 static void store(std::uint64_t* p, Vec v) noexcept { _mm512_storeu_si512(p, v); }
    TH_TARGET_AVX512 static Vec broadcast(std::uint64_t x) noexcept {
        return _mm512_set1_epi64(static_cast<long long>(x));
    }
    TH_TARGET_AVX512 static Vec compress(Vec v, unsigned mask) noexcept { return compress8(v, mask); }
    static unsigned live(std::size_t count) noexcept { return count >= 8 ? 0xFFu : (1u << count) - 1; }
    TH_TARGET_AVX512 static Vec load_live(const std::uint64_t* p, unsigned live) noexcept {
        return _mm512_maskz_loadu_epi64(static_cast<__mmask8>(live), p);
    }
    TH_TARGET_AVX512 static void store_first(std::uint64_t* p, unsigned count, Vec v) noexcept {
        _mm512_mask_storeu_epi64(p, static_cast<__mmask8>((1u << count) - 1), v);
    }
    TH_TARGET_AVX512 static unsigned equal_any(Vec x, const Vec* keys, std::size_t count) noexcept {
        unsigned hit = 0;
        for (std::size_t j = 0; j < count; ++j) hit |= _mm512_cmpeq_epi64_mask(x, keys[j]);
        return hit;
    }
    TH_TARGET_AVX512 static unsigned equal_doubles(Vec a, Vec b) noexcept {
        return _mm512_cmp_pd_mask(_mm512_castsi512_pd(a), _mm512_castsi512_pd(b), _CMP_EQ_OQ);
    }
    TH_TARGET_AVX512 static unsigned unordered(Vec a) noexcept {
        const __m512d x = _mm512_castsi512_pd(a);
        return _mm512_cmp_pd_mask(x, x, _CMP_UNORD_Q);
    }
};

// The loop takes and returns vectors of V, which would change its calling
// convention were it ever called, not inlined, from code without V's
// instruction set; it is always inlined into the functions that have it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

// Holds a lane mask in a general register. GCC 12, with the thread
// sanitizer's calls in the loop, spills an eight-lane mask with a one-byte
// store and reads it back four bytes wide, so that garbage joins the
// count; a mask that lives in a general register is spilled whole.
[[gnu::always_inline]] inline void in_general_register(unsigned& mask) noexcept { asm("" : "+r"(mask)); }

// The items of in[0, m) whose lanes keep(vector) chooses (a mask of lane
// bits), to out on in their order; returns how many. Each vector's store
// is whole but the last one of a masked tail, so out may lie in in at or
// before it (out <= in): a store then covers only what has been read.
// `done`: how many items were read (all of them with a masked tail, else
// the whole vectors; the caller takes the rest).
template <class V, class Keep>
[[gnu::always_inline]] inline std::size_t keep_lanes(const std::uint64_t* in, std::size_t m, std::uint64_t* out,
                                                     const Keep& keep, std::size_t& done) noexcept {
    std::size_t k = 0;
    std::size_t i = 0;
    for (; i + V::kLanes <= m; i += V::kLanes) {
        const typename V::Vec x = V::load(in + i);
        unsigned kept = keep(x);
        in_general_register(kept);
        V::store(out + k, V::compress(x, kept));
        k += static_cast<std::size_t>(std::popcount(kept));
    }
    if constexpr (V::kMaskedTail) {
        if (i < m) {
            const unsigned live = V::live(m - i);
            const typename V::Vec x = V::load_live(in + i, live);
            unsigned kept = keep(x) & live;
            in_general_register(kept);
            const auto taken = static_cast<unsigned>(std::popcount(kept));
            V::store_first(out + k, taken, V::compress(x, kept));
            k += taken;
            i = m;
        }
    }
    done = i;
    return k;
}

#pragma GCC diagnostic pop

}  // namespace th::sort

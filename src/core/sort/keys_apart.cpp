/*
 * Copies the keys of a block that match none of a few to out, in input order. The public function
 * goes through the kernels() table; each wide version filters what it can by vectors and hands the
 * remaining keys to the scalar loop, which writes on right behind the k keys already kept.
 */
#include "core/sort/keys_apart.h"

#include "core/cpu_features.h"
#include "core/sort/kernels.h"
#include "core/sort/kept_lanes.h"

namespace th::sort {
namespace detail {

// The write position never passes the read position, so even a dropped key's store stays below out
// + m. With keys 5, 0, 7 and the few {0}, 5 goes to out[0], 0 to out[1], then 7 overwrites it and
// 2 is returned.
std::size_t others_scalar(const std::uint64_t* keys, std::size_t m, const std::uint64_t* few, std::size_t count,
                          std::uint64_t* out) noexcept {
    std::size_t k = 0;
    for (std::size_t i = 0; i < m; ++i) {
        bool chosen = false;
        for (std::size_t j = 0; j < count; ++j) chosen |= keys[i] == few[j];
        out[k] = keys[i];  // written where the next one goes: no branch on the keys
        k += std::size_t{!chosen};
    }
    return k;
}

// The test of keep_lanes that keeps a vector's keys other than the few.
template <class V>
struct OtherThan {
    typename V::Vec chosen[kApartKeys];
    std::size_t count;
    [[gnu::always_inline]] unsigned operator()(typename V::Vec x) const noexcept {
        // The complement also sets the bits above the lanes, so they are masked off: with four
        // lanes, matches 0101 leave 1010 to keep.
        return ~V::equal_any(x, chosen, count) & ((1u << V::kLanes) - 1);
    }
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"  // as in kept_lanes.h
template <class V>
[[gnu::always_inline]] inline std::size_t others_wide(const std::uint64_t* keys, std::size_t m,
                                                      const std::uint64_t* few, std::size_t count,
                                                      std::uint64_t* out) noexcept {
    OtherThan<V> keep;
    keep.count = count;
    // Just the first count vectors are filled, so the test must read no further; a count above
    // kApartKeys would write past the array.
    for (std::size_t j = 0; j < count; ++j) keep.chosen[j] = V::broadcast(few[j]);
    std::size_t done = 0;
    const std::size_t k = keep_lanes<V>(keys, m, out, keep, done);
    return k + others_scalar(keys + done, m - done, few, count, out + k);
}
#pragma GCC diagnostic pop

TH_TARGET_AVX512 std::size_t others_avx512(const std::uint64_t* keys, std::size_t m, const std::uint64_t* few,
                                           std::size_t count, std::uint64_t* out) noexcept {
    return others_wide<Lanes8>(keys, m, few, count, out);
}

TH_TARGET_AVX2 std::size_t others_avx2(const std::uint64_t* keys, std::size_t m, const std::uint64_t* few,
                                       std::size_t count, std::uint64_t* out) noexcept {
    return others_wide<Lanes4>(keys, m, few, count, out);
}

}  // namespace detail

std::size_t keys_other_than(const std::uint64_t* keys, std::size_t m, const std::uint64_t* few, std::size_t count,
                            std::uint64_t* out) noexcept {
    return kernels().keys_other_than(keys, m, few, count, out);
}

}  // namespace th::sort

// Native test of the vector sorts against std::sort, at every length up to
// past the register networks and the buffered partitions (of AVX2 and of
// AVX-512), and at lengths that take the blocked partition, with and
// without its prefetch: keys of the two kinds (doubles, and
// unsigned keys that do or do not all map to doubles, the others set
// aside), with ties, runs of one key or two, and keys at the ends of their
// range. A fault in a network or a
// partition shows at some lengths only, which Python's inputs reach by
// chance; here every one is tried.
//
// Exits 0 when every check holds; a failed check prints and exits 1.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "core/cpu_features.h"
#include "core/sort/vector_sort.h"

namespace {

int g_failures = 0;

template <class T>
void expect_sorted(std::vector<T> keys, const char* kind, std::size_t n) {
    std::vector<T> want = keys;
    std::sort(want.begin(), want.end());
    th::sort::vector_sort(keys.data(), keys.size());
    if (n != 0 && std::memcmp(keys.data(), want.data(), n * sizeof(T)) != 0) {
        std::fprintf(stderr, "FAILED: %s, %zu keys\n", kind, n);
        ++g_failures;
    }
}

std::vector<std::size_t> lengths() {
    std::vector<std::size_t> out;
    for (std::size_t n = 0; n <= 600; ++n) out.push_back(n);
    for (std::size_t n : {1023, 1024, 4095, 4096, 4097, 40'000, 100'003}) out.push_back(n);
    return out;
}

// Finite doubles other than zero: the vector sort's doubles.
double number(std::mt19937_64& rng, int kind, std::size_t i) {
    std::normal_distribution<double> normal;
    switch (kind) {
        case 0: return normal(rng);
        case 1: return std::round(normal(rng) * 2) + 0.5;  // many ties
        case 2: return -7.25;                             // one key
        case 3: {                                         // the ends of the range
            const double ends[] = {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                                   std::numeric_limits<double>::denorm_min(), -5e-324, 1.0};
            return ends[rng() % 5];
        }
        case 4: return static_cast<double>(1'000'000 - i) + 0.125;  // descending
        default: return i == 100'000 ? 2.75 : static_cast<double>(rng() % 4) + 0.5;  // four keys, one stray late
    }
}

std::uint64_t key(std::mt19937_64& rng, int kind, std::size_t i, std::size_t n) {
    switch (kind) {
        case 0: return rng();
        case 1: return (rng() % 7) << 61;                     // ties in the top bits
        case 2: return ~std::uint64_t{0};                     // one key, the largest
        case 3: return rng() % 2 ? 0 : ~std::uint64_t{0};     // keys of no double
        case 4: return std::uint64_t{0x3FF0} << 48 | (i % 977);  // all map to doubles
        case 5: return (1'000'000 - i) * 0x9E3779B97F4A7C15ull;
        case 6: {  // keys of no double among others, each kind of them
            const std::uint64_t odd[] = {0, 1, (std::uint64_t{1} << 52) - 1, (std::uint64_t{1} << 63) - 1,
                                         std::uint64_t{1} << 63, std::uint64_t{0xFFF} << 52, ~std::uint64_t{0},
                                         std::uint64_t{0x7FF} << 52, (std::uint64_t{0xFFF} << 51) + 1,
                                         std::uint64_t{0xFFF} << 51, (std::uint64_t{0xFFF} << 51) - 1};
            return rng() % 3 == 0 ? rng() : odd[rng() % 11];
        }
        case 7: return std::bit_cast<std::uint64_t>(static_cast<double>(i) - 300.5);  // runs down, then up
        case 8: return rng() % 2 ? rng() >> 12 : rng();  // many distinct keys of no double
        case 9: return i % 3 ? std::bit_cast<std::uint64_t>(static_cast<double>(i) - 300.5)  // two runs and
                             : std::uint64_t{0x7FF} << 52 | (i % 2) << 51;                  // counted keys
        default: {  // runs down, then up, then up again into the first run's range: no two runs hold it
            const double v = static_cast<double>(i) - 300.5;
            return std::bit_cast<std::uint64_t>(i + 40 >= n ? -v : v);
        }
    }
}

}  // namespace

int main() {
    std::mt19937_64 rng(20261213);
    for (std::size_t n : lengths()) {
        for (int kind = 0; kind < 6; ++kind) {
            std::vector<double> values(n);
            for (std::size_t i = 0; i < n; ++i) values[i] = number(rng, kind, i);
            expect_sorted(values, "doubles", n);
        }
        for (int kind = 0; kind < 11; ++kind) {
            std::vector<std::uint64_t> keys(n);
            for (std::size_t i = 0; i < n; ++i) keys[i] = key(rng, kind, i, n);
            expect_sorted(keys, "keys", n);
        }
    }
    const char* path = th::cpu::kHasAvx512 ? "avx512" : th::cpu::kHasAvx2 ? "avx2" : "baseline";
    std::printf("vector sorts (%s): %s\n", path, g_failures ? "FAILED" : "ok");
    return g_failures ? 1 : 0;
}

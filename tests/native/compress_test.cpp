// Native test of compress and of the compress-and-store loop built on it.
// Compress must give the chosen lanes first in their order on both widths,
// and on AVX2 the lanes left out after them in their order (the quicksort
// splits a vector by that one permute). The loop must keep exactly the
// items a scalar filter keeps, in order, for every length around the
// vector widths and with the output over its own input, on whichever path
// the process runs (the suite runs it on each).
//
// Exits 0 when every check holds; a failed check prints and exits 1.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "core/cpu_features.h"
#include "core/sort/compress.h"
#include "core/sort/few_key_count.h"
#include "core/sort/keys_apart.h"

namespace {

int g_failures = 0;

void fail(const char* what, unsigned mask, std::size_t n) {
    std::fprintf(stderr, "FAILED: %s, mask %u, length %zu\n", what, mask, n);
    ++g_failures;
}

// Lane i holds 100 + i: the order compress must give, and the model of it.
std::vector<std::int64_t> model_compress(unsigned mask, unsigned lanes, bool others_after) {
    std::vector<std::int64_t> want;
    for (unsigned lane = 0; lane < lanes; ++lane)
        if (mask >> lane & 1) want.push_back(100 + lane);
    for (unsigned lane = 0; lane < lanes; ++lane)
        if (!(mask >> lane & 1)) want.push_back(others_after ? 100 + lane : 0);
    return want;
}

TH_TARGET_AVX2 void check_compress4() {
    for (unsigned mask = 0; mask < 16; ++mask) {
        const std::vector<std::int64_t> want = model_compress(mask, 4, true);
        alignas(32) std::int64_t got[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(got), th::sort::compress4(_mm256_setr_epi64x(100, 101, 102, 103), mask));
        if (std::memcmp(got, want.data(), sizeof got) != 0) fail("compress4 of integers", mask, 4);
        alignas(32) double doubles[4];
        _mm256_store_pd(doubles, th::sort::compress4(_mm256_setr_pd(100, 101, 102, 103), mask));
        for (unsigned lane = 0; lane < 4; ++lane)
            if (doubles[lane] != static_cast<double>(want[lane])) fail("compress4 of doubles", mask, 4);
    }
}

TH_TARGET_AVX512 void check_compress8() {
    for (unsigned mask = 0; mask < 256; ++mask) {
        const std::vector<std::int64_t> want = model_compress(mask, 8, false);
        alignas(64) std::int64_t got[8];
        _mm512_store_si512(got, th::sort::compress8(_mm512_setr_epi64(100, 101, 102, 103, 104, 105, 106, 107), mask));
        if (std::memcmp(got, want.data(), sizeof got) != 0) fail("compress8", mask, 8);
    }
}

// keys_other_than and gather_key against a filter, each written to a copy
// of the input (the room they may store past their last item) and over
// the input itself.
void check_kept_lanes(std::mt19937_64& rng) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double pool[] = {0.0, -0.0, 1.5, -2.0, nan, -nan, std::numeric_limits<double>::infinity(), 7.0};
    for (std::size_t n = 0; n <= 40; ++n) {
        std::vector<double> values(n);
        for (double& v : values) v = pool[rng() % 8];
        std::vector<std::uint64_t> keys(n);
        for (std::size_t i = 0; i < n; ++i) keys[i] = std::bit_cast<std::uint64_t>(values[i]);

        const std::uint64_t few[] = {std::bit_cast<std::uint64_t>(0.0), std::bit_cast<std::uint64_t>(nan)};
        std::vector<std::uint64_t> want;
        for (std::uint64_t k : keys)
            if (k != few[0] && k != few[1]) want.push_back(k);
        for (bool in_place : {false, true}) {
            std::vector<std::uint64_t> out = keys;
            std::vector<std::uint64_t> in = keys;
            const std::size_t got = th::sort::keys_other_than(in.data(), n, few, 2, in_place ? in.data() : out.data());
            const std::uint64_t* kept = in_place ? in.data() : out.data();
            if (got != want.size() || (got != 0 && std::memcmp(kept, want.data(), got * 8) != 0))
                fail(in_place ? "keys_other_than in place" : "keys_other_than", 0, n);
        }

        th::sort::FewKeys few_keys;
        few_keys.values[0] = -2.0;
        few_keys.values[1] = 1.5;
        few_keys.values[2] = nan;
        few_keys.count = 3;
        few_keys.nan_last = true;
        for (std::size_t j = 0; j < few_keys.count; ++j) {
            std::vector<std::uint64_t> of_key;
            for (double v : values)
                if (j == 2 ? std::isnan(v) : v == few_keys.values[j]) of_key.push_back(std::bit_cast<std::uint64_t>(v));
            std::vector<double> out = values;
            const std::size_t got = th::sort::gather_key(values.data(), n, few_keys, j, out.data());
            if (got != of_key.size() || (got != 0 && std::memcmp(out.data(), of_key.data(), got * 8) != 0))
                fail("gather_key", static_cast<unsigned>(j), n);
        }
    }
}

}  // namespace

int main() {
    if (th::cpu::kHasAvx2) check_compress4();
    if (th::cpu::kHasAvx512) check_compress8();
    std::mt19937_64 rng(20261215);
    for (int round = 0; round < 20; ++round) check_kept_lanes(rng);
    std::printf("compress and the kept lanes: %s\n", g_failures ? "FAILED" : "ok");
    return g_failures ? 1 : 0;
}

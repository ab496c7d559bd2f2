// Native test of the sample sort's second sort of a range that its
// splitters left too large. Random splitters leave such a range by bad
// luck alone, which no input can call up; here a loader answers every
// single-element load, the sample's, with the lowest key, so that every
// key but those falls in one range, and the sort must still give the
// stable order: keys, (key, position) pairs and doubles.
//
// Exits 0 when every check holds; a failed check prints and exits 1.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "core/sort/keys.h"
#include "core/sort/sample_sort.h"

namespace {

int g_failures = 0;

template <class T>
void expect_stable_sort(const std::vector<T>& input, const char* kind) {
    const std::size_t n = input.size();
    const T lowest = *std::min_element(input.begin(), input.end(), [](const T& a, const T& b) {
        return th::sort::key_of(a) < th::sort::key_of(b);
    });
    auto load = [&](std::size_t begin, std::size_t end, T* out) {
        if (end - begin == 1)
            *out = lowest;
        else
            std::copy(input.begin() + begin, input.begin() + end, out);
    };
    std::vector<T> got(n);
    const std::vector<std::size_t> bounds = th::sort::detail::sample_sort<true>(n, load, got.data());
    std::vector<T> want = input;
    std::stable_sort(want.begin(), want.end(),
                     [](const T& a, const T& b) { return th::sort::key_of(a) < th::sort::key_of(b); });
    if (bounds.back() != n || std::memcmp(got.data(), want.data(), n * sizeof(T)) != 0) {
        std::fprintf(stderr, "FAILED: %s, %zu elements\n", kind, n);
        ++g_failures;
    }
}

}  // namespace

int main() {
    std::mt19937_64 rng(20261214);
    std::normal_distribution<double> normal;
    // No block of the passes holds a single element, which the loader
    // would take for a sample's load.
    for (std::size_t n : {std::size_t{300'000}, std::size_t{1'000'448}}) {
        std::vector<std::uint64_t> keys(n);
        std::vector<th::sort::Keyed> pairs(n);
        std::vector<double> values(n);
        for (std::size_t i = 0; i < n; ++i) {
            keys[i] = rng() >> (i % 3 == 0 ? 40 : 0);  // a third of them crowded at the bottom
            pairs[i] = th::sort::Keyed{rng() % 1000, i};
            values[i] = normal(rng);
        }
        expect_stable_sort(keys, "keys");
        expect_stable_sort(pairs, "pairs");
        expect_stable_sort(values, "doubles");
    }
    std::printf("sample sort's second sort: %s\n", g_failures ? "FAILED" : "ok");
    return g_failures ? 1 : 0;
}

#include "sorting/sequence_kernels.h"

#include <algorithm>
#include <numeric>
#include <optional>

#include "core/sort/keys.h"
#include "core/sort/vector_sort.h"
#include "core/storage.h"
#include "sorting/sort_kernels.h"

namespace th::sorting {

namespace {

// Whether key[order[i]], i in [0, n), are in the NaN-last order: gathered a
// block at a time into `block` (kGatherBlock + 1 values, the last value of
// the block before first), so that a key found in order costs no buffer of
// n values.
constexpr std::size_t kGatherBlock = 2048;
bool gathered_in_order(const double* key, const double* order, std::size_t n, double* block) {
    for (std::size_t from = 0; from < n; from += kGatherBlock) {
        const std::size_t end = std::min(from + kGatherBlock, n);
        const std::size_t carried = from == 0 ? 0 : 1;
        for (std::size_t i = from - carried; i < end; ++i)
            block[i - from + carried] = key[static_cast<std::size_t>(order[i])];
        if (!sort::doubles_in_order(block, end - from + carried)) return false;
    }
    return true;
}

}  // namespace

// One stable argsort per key, the first key first: each later sort keeps
// the order the earlier keys made among the values it ties, so the last
// key decides first, the one before it among its ties, and so on, down to
// the positions. A sort with a comparison over every key per step takes
// twice numpy's time and more on tied keys. A key already in order among
// the earlier keys' order (a presorted key, ties of a presorted primary, a
// constant key) leaves that order as it is; while every key so far is in
// order the positions are 0..n-1 and are written only at the end.
void lexsort_positions(const std::vector<const double*>& keys, std::size_t n, double* order) {
    if (keys.empty()) return;
    std::size_t j = 0;
    while (j < keys.size() && sort::doubles_in_order(keys[j], n)) ++j;
    if (j == keys.size()) {
        for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<double>(i);
        return;
    }
    // Positions in order so far: the key's own stable argsort is the order.
    argsort_values(keys[j], n, order);
    // Scratch from the element storage, reused already faulted in.
    std::optional<ScratchArray<double>> gathered, spare;
    double block[kGatherBlock + 1];
    double* now = order;
    for (++j; j < keys.size(); ++j) {
        const double* key = keys[j];
        if (gathered_in_order(key, now, n, block)) continue;
        if (!gathered) {
            gathered.emplace(n);
            spare.emplace(n);
        }
        double* next = now == order ? spare->data() : order;
        for (std::size_t i = 0; i < n; ++i) (*gathered)[i] = key[static_cast<std::size_t>(now[i])];
        // The sort's positions index the gathered key; each is turned into
        // the position it gathered from, in place.
        argsort_values(gathered->data(), n, next);
        for (std::size_t i = 0; i < n; ++i) next[i] = now[static_cast<std::size_t>(next[i])];
        now = next;
    }
    if (now != order) std::copy(now, now + n, order);
}

namespace {

template <class Element>
std::size_t search_positions(std::size_t n, double v, bool right, const Element& element) noexcept {
    if (n == 0) return 0;
    auto pred = [v, right](double e) { return right ? e <= v : e < v; };
    std::size_t base = 0;
    std::size_t size = n;
    while (size > 1) {
        const std::size_t half = size / 2;
        if (pred(element(base + half))) base += half;
        size -= half;
    }
    return pred(element(base)) ? base + 1 : base;
}

}  // namespace

std::size_t search_sorted(const ArrayView& x, double v, bool right) noexcept {
    const std::size_t n = x.size();
    if (is_row_major(x.shape, x.strides)) return search_positions(n, v, right, [&](std::size_t i) { return x.origin[i]; });
    // Another layout: each probed position is turned into its offset, so
    // the search still reads only the elements it compares.
    return search_positions(n, v, right, [&](std::size_t i) {
        std::ptrdiff_t offset = 0;
        for (std::size_t d = x.ndim(); d-- > 0;) {
            const std::size_t extent = x.shape[d];
            offset += static_cast<std::ptrdiff_t>(i % extent) * x.strides[d];
            i /= extent;
        }
        return x.origin[offset];
    });
}

void sort_complex_pairs(std::vector<double>& real, std::vector<double>& imag) {
    std::vector<std::size_t> order(real.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t p, std::size_t q) {
        if (nan_last_less(real[p], real[q])) return true;
        if (nan_last_less(real[q], real[p])) return false;
        return nan_last_less(imag[p], imag[q]);
    });
    std::vector<double> re(order.size());
    std::vector<double> im(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        re[i] = real[order[i]];
        im[i] = imag[order[i]];
    }
    real = std::move(re);
    imag = std::move(im);
}

}  // namespace th::sorting

#include "sorting/sequence_kernels.h"

#include <algorithm>
#include <memory>
#include <numeric>

#include "core/sort/keys.h"
#include "core/sort/vector_sort.h"
#include "sorting/sort_kernels.h"

namespace th::sorting {

// One stable argsort per key, the first key first: each later sort keeps
// the order the earlier keys made among the values it ties, so the last
// key decides first, the one before it among its ties, and so on, down to
// the positions. A sort with a comparison over every key per step took
// twice numpy's time and more on tied keys.
void lexsort_positions(const std::vector<const double*>& keys, std::size_t n, double* order) {
    if (keys.empty()) return;
    argsort_values(keys[0], n, order);
    if (keys.size() == 1) return;
    std::unique_ptr<double[]> gathered(new double[n]), by_key(new double[n]), spare(new double[n]);
    double* now = order;
    double* next = spare.get();
    for (std::size_t j = 1; j < keys.size(); ++j) {
        const double* key = keys[j];
        for (std::size_t i = 0; i < n; ++i) gathered[i] = key[static_cast<std::size_t>(now[i])];
        // A key already in order among the earlier keys' order (ties of a
        // presorted primary, a constant key) leaves that order as it is.
        if (sort::doubles_in_order(gathered.get(), n)) continue;
        argsort_values(gathered.get(), n, by_key.get());
        for (std::size_t i = 0; i < n; ++i) next[i] = now[static_cast<std::size_t>(by_key[i])];
        std::swap(now, next);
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

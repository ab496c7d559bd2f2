#include "sorting/sort_kernels.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "core/lanes.h"
#include "core/ordering.h"
#include "core/pool.h"
#include "core/radix_sort.h"

namespace th::sorting {
namespace {

// Below this length a comparison sort beats the radix passes' fixed cost.
constexpr std::size_t kRadixMin = 256;
// 1-D runs of at least two pieces are cut into pieces of this many values,
// sorted on the pool and merged; the bounds depend on the length alone.
constexpr std::size_t kSortPiece = std::size_t{1} << 17;
// Each merge's output is cut into chunks of this many values, one task each.
constexpr std::size_t kMergeChunk = std::size_t{1} << 16;
// Lanes go to the pool in tasks of about this many values (at least one lane).
constexpr std::size_t kLaneTaskValues = std::size_t{1} << 14;

using radix::Keyed;

// The keys sort everything but the members of the two classes whose values
// differ under one key (the zeros, the NaNs); those are put back in input
// order, which is what a stable sort does with them.
void sort_serial(double* values, std::size_t n) {
    if (n < kRadixMin) {
        std::stable_sort(values, values + n, nan_last_less);
        return;
    }
    std::vector<std::uint64_t> keys(n);
    std::vector<std::uint64_t> tmp(n);
    std::vector<double> zeros;
    std::vector<double> nans;
    for (std::size_t i = 0; i < n; ++i) {
        const double v = values[i];
        keys[i] = nan_last_key(v);
        if (v == 0.0)
            zeros.push_back(v);
        else if (std::isnan(v))
            nans.push_back(v);
    }
    radix::radix_sort_by_length(keys.data(), tmp.data(), n);
    const std::uint64_t zero_key = nan_last_key(0.0);
    const std::uint64_t nan_key = ~std::uint64_t{0};
    std::size_t z = 0;
    std::size_t q = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t k = keys[i];
        values[i] = k == zero_key ? zeros[z++] : k == nan_key ? nans[q++] : value_of_key(k);
    }
}

void argsort_serial(Keyed* a, std::size_t n) {
    if (n < kRadixMin) {
        std::stable_sort(a, a + n, [](const Keyed& x, const Keyed& y) { return x.key < y.key; });
        return;
    }
    std::vector<Keyed> tmp(n);
    radix::radix_sort_by_length(a, tmp.data(), n);
}

// How many of the first c elements of the stable merge of a and b come from
// a (a's elements first among equivalent ones).
template <class T, class Less>
std::size_t co_rank(std::size_t c, const T* a, std::size_t na, const T* b, std::size_t nb, const Less& less) {
    std::size_t lo = c > nb ? c - nb : 0;
    std::size_t hi = std::min(c, na);
    while (lo < hi) {
        const std::size_t i = lo + (hi - lo) / 2;
        const std::size_t j = c - i;
        if (j > 0 && !less(b[j - 1], a[i]))
            lo = i + 1;  // a[i] precedes b[j - 1]: more of a belongs in front
        else
            hi = i;
    }
    return lo;
}

// Sorted runs of `piece` elements merged pairwise, round by round, into one;
// every merge is cut into fixed output chunks on the pool.
template <class T, class Less>
void merge_pieces(T* data, std::size_t n, std::size_t piece, const Less& less) {
    std::vector<T> scratch(n);
    T* from = data;
    T* to = scratch.data();
    for (std::size_t width = piece; width < n; width *= 2) {
        const std::size_t pairs = (n + 2 * width - 1) / (2 * width);
        const std::size_t chunks = (2 * width + kMergeChunk - 1) / kMergeChunk;
        pool::parallel_for(pairs * chunks, 1, [&](std::size_t begin, std::size_t end) {
            for (std::size_t task = begin; task < end; ++task) {
                const std::size_t lo = task / chunks * 2 * width;
                const std::size_t mid = std::min(lo + width, n);
                const std::size_t hi = std::min(lo + 2 * width, n);
                const std::size_t c0 = task % chunks * kMergeChunk;
                if (lo + c0 >= hi) continue;
                const std::size_t c1 = std::min(c0 + kMergeChunk, hi - lo);
                const T* a = from + lo;
                const T* b = from + mid;
                const std::size_t i0 = co_rank(c0, a, mid - lo, b, hi - mid, less);
                const std::size_t i1 = co_rank(c1, a, mid - lo, b, hi - mid, less);
                std::merge(a + i0, a + i1, b + (c0 - i0), b + (c1 - i1), to + lo + c0, less);
            }
        });
        std::swap(from, to);
    }
    if (from != data) std::copy(from, from + n, data);
}

LaneSchedule lanes_on_pool(std::size_t length) {
    return LaneSchedule{true, std::max<std::size_t>(1, kLaneTaskValues / std::max<std::size_t>(length, 1))};
}

}  // namespace

void sort_values(double* values, std::size_t n) {
    if (n < 2 * kSortPiece) {
        sort_serial(values, n);
        return;
    }
    pool::parallel_for(n, kSortPiece, [values](std::size_t begin, std::size_t end) {
        sort_serial(values + begin, end - begin);
    });
    merge_pieces(values, n, kSortPiece, nan_last_less);
}

void argsort_values(const double* values, std::size_t n, std::uint64_t* order) {
    std::vector<Keyed> keyed(n);
    auto fill_and_sort = [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) keyed[i] = Keyed{nan_last_key(values[i]), i};
        argsort_serial(keyed.data() + begin, end - begin);
    };
    if (n < 2 * kSortPiece) {
        fill_and_sort(0, n);
    } else {
        pool::parallel_for(n, kSortPiece, fill_and_sort);
        merge_pieces(keyed.data(), n, kSortPiece, [](const Keyed& x, const Keyed& y) { return x.key < y.key; });
    }
    for (std::size_t i = 0; i < n; ++i) order[i] = keyed[i].pos;
}

F64Array sort_lanes(const ArrayView& view, std::size_t axis) {
    if (view.ndim() == 1) {
        F64Array out = F64Array::from_view(view);
        sort_values(out.origin(), out.size());
        return out;
    }
    // Lanes of one value are sorted already: a copy, without a lane walk.
    if (view.shape[axis] <= 1) return F64Array::from_view(view);
    return map_lanes(view, axis, lanes_on_pool(view.shape[axis]), [](Lane in, MutableLane out) {
        std::vector<double> lane(in.length);
        for (std::size_t i = 0; i < in.length; ++i) lane[i] = in[i];
        sort_serial(lane.data(), lane.size());
        for (std::size_t i = 0; i < in.length; ++i) out[i] = lane[i];
    });
}

F64Array argsort_lanes(const ArrayView& view, std::size_t axis) {
    if (view.ndim() == 1) {
        F64Array out = F64Array::from_view(view);
        std::vector<std::uint64_t> order(out.size());
        argsort_values(out.origin(), out.size(), order.data());
        for (std::size_t i = 0; i < order.size(); ++i) out.origin()[i] = static_cast<double>(order[i]);
        return out;
    }
    if (view.shape[axis] <= 1) return F64Array::zeros(view.shape);
    return map_lanes(view, axis, lanes_on_pool(view.shape[axis]), [](Lane in, MutableLane out) {
        std::vector<Keyed> lane(in.length);
        for (std::size_t i = 0; i < in.length; ++i) lane[i] = Keyed{nan_last_key(in[i]), i};
        argsort_serial(lane.data(), lane.size());
        for (std::size_t i = 0; i < in.length; ++i) out[i] = static_cast<double>(lane[i].pos);
    });
}

std::vector<double> sorted_flat(const ArrayView& view) {
    std::vector<double> values = F64Array::from_view(view).to_vector();
    sort_values(values.data(), values.size());
    return values;
}

}  // namespace th::sorting

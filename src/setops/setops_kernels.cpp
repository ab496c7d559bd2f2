#include "setops/setops_kernels.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/pool.h"
#include "core/scan.h"
#include "core/sort/arg_sort.h"
#include "core/sort/distinct_keys.h"
#include "core/sort/key_sort.h"
#include "core/sort/key_table.h"
#include "core/sort/keys.h"
#include "core/sort/route.h"
#include "core/sort/routes.h"
#include "core/sort/sample_sort.h"
#include "core/storage.h"

namespace th::setops {
namespace {

using sort::Keyed;

bool by_total_order(double x, double y) noexcept { return total_order_key(x) < total_order_key(y); }

double positive_zero(double x) noexcept { return x == 0.0 ? 0.0 : x; }

// total_order_key as an unsigned key (same order), and back: the key's
// bit flips undo themselves.
std::uint64_t total_order_bits(double x) noexcept {
    return static_cast<std::uint64_t>(total_order_key(x)) ^ (std::uint64_t{1} << 63);
}
double of_total_order_bits(std::uint64_t key) noexcept {
    return std::bit_cast<double>(total_order_key(std::bit_cast<double>(key ^ (std::uint64_t{1} << 63))));
}

// One member of sorted_distinct_values: equal numbers, or NaNs of one run.
bool same_member(double v, double kept) noexcept { return v == kept || (std::isnan(v) && std::isnan(kept)); }

// The loader of sort::sort_loaded over a view: key(x, i) for the element x
// at each logical row-major position i.
template <class T, class Key>
auto view_loader(const ArrayView& view, const Key& key) {
    const double* dense = is_row_major(view.shape, view.strides) ? view.origin : nullptr;
    return [view, dense, key](std::size_t begin, std::size_t end, T* out) {
        if (dense) {
            for (std::size_t i = begin; i < end; ++i) out[i - begin] = key(dense[i], i);
            return;
        }
        double buffer[kScanChunk];
        for (std::size_t from = begin; from < end; from += kScanChunk) {
            const std::size_t to = std::min(end, from + kScanChunk);
            read_positions(view, from, to, buffer);
            for (std::size_t i = from; i < to; ++i) out[i - begin] = key(buffer[i - from], i);
        }
    };
}

ArrayView flat_view(const std::vector<double>& values) {
    return ArrayView{values.data(), Shape{values.size()}, Strides{1}};
}

// The first key of each run of equal sorted keys, as the values they stand
// for, in a one-dimensional array. No run crosses a range bound, so each
// range counts its runs, then writes them where the counts before it end;
// a range of one key is one run without a look at its keys.
template <class Value>
F64Array first_of_runs(const sort::SortedRanges<std::uint64_t>& sorted, const Value& value) {
    const std::uint64_t* keys = sorted.items.data();
    const std::vector<std::size_t>& bounds = sorted.bounds;
    const std::size_t ranges = sorted.ranges();
    const bool parallel = sorted.items.size() >= sort::kParallelSortMin;  // the sort's own limit
    auto one_key = [&](std::size_t r) { return sorted.odd_ranges_one_key && r % 2 == 1; };
    std::vector<std::size_t> offset(ranges + 1, 0);
    pool::for_pieces(ranges, 1, parallel, [&](std::size_t first, std::size_t last) {
        for (std::size_t r = first; r < last; ++r) {
            std::size_t runs = bounds[r] < bounds[r + 1] ? 1 : 0;
            if (!one_key(r))
                for (std::size_t i = bounds[r] + 1; i < bounds[r + 1]; ++i) runs += keys[i] != keys[i - 1] ? 1 : 0;
            offset[r + 1] = runs;
        }
    });
    std::partial_sum(offset.begin(), offset.end(), offset.begin());
    F64Array out = F64Array::uninitialized(Shape{offset.back()});
    double* to = out.origin();
    pool::for_pieces(ranges, 1, parallel, [&](std::size_t first, std::size_t last) {
        for (std::size_t r = first; r < last; ++r) {
            std::size_t at = offset[r];
            if (one_key(r)) {
                if (bounds[r] < bounds[r + 1]) to[at] = value(keys[bounds[r]]);
                continue;
            }
            for (std::size_t i = bounds[r]; i < bounds[r + 1]; ++i)
                if (i == bounds[r] || keys[i] != keys[i - 1]) to[at++] = value(keys[i]);
        }
    });
    return out;
}

// Slice order: position by position, NaN after every number, NaNs equal,
// both zeros equal.
int compare_rows(const double* a, const double* b, std::size_t width) noexcept {
    for (std::size_t i = 0; i < width; ++i) {
        if (nan_last_less(a[i], b[i])) return -1;
        if (nan_last_less(b[i], a[i])) return 1;
    }
    return 0;
}

bool rows_equal(const double* a, const double* b, std::size_t width) noexcept {
    for (std::size_t i = 0; i < width; ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

// The positions of `values` in a stable sort by the f64 ordering (NaN
// last): their argsort, as doubles.
std::vector<double> nan_last_order(const std::vector<double>& values) {
    std::vector<double> order(values.size());
    sort::argsort_f64(values.data(), values.size(), order.data(), pool::thread_count());
    return order;
}

}  // namespace

namespace {

// The distinct bit patterns of the n that load writes, ascending, on one
// thread: the runs go as the sort ends, before the keys turn back from the
// form they sorted in. `dense`, where not null, holds them in memory as
// well: the keys of values in memory are their bits, and the sort takes
// them from there.
template <class Load>
F64Array distinct_bits_serial(std::size_t n, const Load& load, const double* dense) {
    ScratchArray<std::uint64_t> keys(n);
    F64Array out;
    auto out_for = [&](std::size_t count) {
        out = F64Array::uninitialized(Shape{count});
        return reinterpret_cast<std::uint64_t*>(out.origin());
    };
    if (dense) {
        sort::KeySort sort(keys.data(), n);
        sort.take(reinterpret_cast<const std::uint64_t*>(dense), n);
        sort.write_distinct(out_for(sort.sort_distinct()));
    } else {
        sort::distinct_keys_serial(n, load, keys.data(), out_for);
    }
    return out;
}

// The same by the pool's sort of the keys, whose route the shape of the
// call's sample picks.
template <class Load>
F64Array distinct_bits_sorted(std::size_t n, const Load& load, const sort::SortShape& shape) {
    const auto sorted = sort::sort_loaded<std::uint64_t>(n, load, &shape);
    return first_of_runs(sorted, [](std::uint64_t k) { return std::bit_cast<double>(k); });
}

// The call's sample of sort::kFirstDistinctSample bit patterns, what it shows the
// chooser (route.h), and its heavy keys.
struct UniqueSample {
    sort::UniqueShape shape;
    std::vector<std::uint64_t> heavy;
};

template <class Load>
UniqueSample unique_sample(std::size_t n, const Load& load) {
    UniqueSample sample;
    sample.shape.bits =
        sort::shape_of(sort::detail::sample_keys<std::uint64_t>(n, sort::kFirstDistinctSample, load), sort::Keys::bits_of_doubles);
    sample.heavy = sort::heavy_keys(sample.shape.bits.sorted);
    sample.shape.heavy = !sample.heavy.empty();
    return sample;
}

// The distinct bit patterns of an input with heavy keys: the other
// elements, gathered piece by piece, are sorted alone, and the heavy keys
// join their distinct patterns. A few heavy keys are set apart by compares
// a vector at a time, from `dense` when the input lies in memory (the keys
// of values in memory are their bits); more, by the table. Small inputs
// are gathered on this thread (below sort::kAroundPoolMin), into one run
// that the sort of one thread then takes where it lies.

template <class Load>
F64Array distinct_bits_around(std::size_t n, const Load& load, const std::vector<std::uint64_t>& heavy,
                              const sort::KeyTable& table, const double* dense) {
    const std::size_t pieces = (n + sort::kDistinctPiece - 1) / sort::kDistinctPiece;
    ScratchArray<std::uint64_t> others(n);  // piece p's from p * sort::kDistinctPiece on
    std::vector<std::size_t> start(pieces + 1, 0);
    const bool parallel = pool::thread_count() > 1 && n >= sort::kAroundPoolMin;
    pool::for_pieces(n, sort::kDistinctPiece, parallel, [&](std::size_t begin, std::size_t end) {
        start[begin / sort::kDistinctPiece + 1] =
            sort::keys_other_than_heavy(begin, end, load, heavy, table, dense, others.data() + begin);
    });
    std::partial_sum(start.begin(), start.end(), start.begin());
    const std::size_t rest = start.back();
    const std::uint64_t* kept = others.data();
    auto load_others = [&start, kept](std::size_t begin, std::size_t end, std::uint64_t* out) {
        std::size_t p = static_cast<std::size_t>(std::upper_bound(start.begin(), start.end(), begin) - start.begin()) - 1;
        for (std::size_t i = begin; i < end; ++p) {
            const std::size_t to = std::min(end, start[p + 1]);
            out = std::copy(kept + p * sort::kDistinctPiece + (i - start[p]), kept + p * sort::kDistinctPiece + (to - start[p]), out);
            i = to;
        }
    };
    // The rest holds no heavy key, and a look for few keys found more.
    sort::Tried tried;
    tried.add(sort::Route::unique_few_keys);
    tried.add(sort::Route::unique_around_heavy);
    sort::Route route = sort::choose_unique(rest, pool::thread_count(), tried, nullptr);
    UniqueSample sample;
    if (route == sort::Route::needs_sample) {
        sample = unique_sample(rest, load_others);
        route = sort::choose_unique(rest, pool::thread_count(), tried, &sample.shape);
    }
    if (rest == 0 || parallel || route == sort::Route::unique_sorted) {
        const F64Array sorted = rest == 0                                ? F64Array::uninitialized(Shape{0})
                                : route == sort::Route::unique_sorted ? distinct_bits_sorted(rest, load_others, sample.shape.bits)
                                                                        : distinct_bits_serial(rest, load_others, nullptr);
        F64Array out = F64Array::uninitialized(Shape{sorted.size() + heavy.size()});
        const auto* sorted_bits = reinterpret_cast<const std::uint64_t*>(sorted.origin());
        std::merge(sorted_bits, sorted_bits + sorted.size(), heavy.begin(), heavy.end(),
                   reinterpret_cast<std::uint64_t*>(out.origin()));
        return out;
    }
    // One run, others[0, rest): sorted where it lies, its distinct keys
    // written where the heavy keys then join them from the back (no heavy
    // key is among the others).
    sort::KeySort sort(others.data(), rest);
    sort.take(rest);
    std::size_t count = sort.sort_distinct();
    F64Array out = F64Array::uninitialized(Shape{count + heavy.size()});
    auto* bits = reinterpret_cast<std::uint64_t*>(out.origin());
    sort.write_distinct(bits);
    std::size_t to = count + heavy.size();
    for (std::size_t h = heavy.size(); h > 0;) {
        if (count != 0 && bits[count - 1] > heavy[h - 1])
            bits[--to] = bits[--count];
        else
            bits[--to] = heavy[--h];
    }
    return out;
}

}  // namespace

F64Array unique_bits(const ArrayView& view) {
    auto key = [](double v, std::size_t) { return std::bit_cast<std::uint64_t>(v); };
    const std::size_t n = view.size();
    const auto load = view_loader<std::uint64_t>(view, key);
    const double* dense = is_row_major(view.shape, view.strides) ? view.origin : nullptr;
    const std::size_t threads = pool::thread_count();
    UniqueSample sample;
    const sort::UniqueShape* shape = nullptr;
    sort::Tried tried;
    for (;;) {
        const sort::Route route = sort::choose_unique(n, threads, tried, shape);
        if (route == sort::Route::needs_sample) {
            sample = unique_sample(n, load);
            shape = &sample.shape;
            continue;
        }
        F64Array out;
        bool served = true;  // false when a try gives up
        if (route == sort::Route::unique_few_keys) {
            const std::vector<std::uint64_t> few = sort::few_distinct_keys(n, load, sample.shape.bits.distinct);
            served = !few.empty();
            out = F64Array::uninitialized(Shape{few.size()});
            for (std::size_t i = 0; i < few.size(); ++i) out.origin()[i] = std::bit_cast<double>(few[i]);
        } else if (route == sort::Route::unique_around_heavy) {
            sort::KeyTable table;
            served = table.place(sample.heavy);
            if (served) out = distinct_bits_around(n, load, sample.heavy, table, dense);
        } else if (route == sort::Route::unique_sorted) {
            out = distinct_bits_sorted(n, load, sample.shape.bits);
        } else {
            out = distinct_bits_serial(n, load, dense);
        }
        if (served) {
            sort::note_route(route);
            return out;
        }
        tried.add(route);
    }
}

std::vector<double> sorted_distinct_values(std::vector<double> values) {
    auto key = [](double v, std::size_t) { return total_order_bits(positive_zero(v)); };
    const auto sorted =
        sort::sort_loaded<std::uint64_t>(values.size(), view_loader<std::uint64_t>(flat_view(values), key));
    std::vector<double> out;
    for (std::uint64_t bits : sorted.items) {
        const double v = of_total_order_bits(bits);
        if (out.empty() || !same_member(v, out.back())) out.push_back(v);
    }
    return out;
}

// Every element counted against its entry of sorted_distinct_values: the
// sorted walk meets an entry's members together, and a NaN with the run of
// NaNs whose first member was kept.
Groups unique_all(std::vector<double> values) {
    const std::size_t n = values.size();
    auto key = [](double v, std::size_t i) { return Keyed{total_order_bits(positive_zero(v)), i}; };
    const auto sorted = sort::sort_loaded<Keyed>(n, view_loader<Keyed>(flat_view(values), key));
    Groups g;
    g.inverse.resize(n);
    for (const Keyed& p : sorted.items) {
        const double v = of_total_order_bits(p.key);
        const auto pos = static_cast<double>(p.pos);
        if (g.values.empty() || !same_member(v, g.values.back())) {
            g.values.push_back(v);
            g.index.push_back(pos);
            g.counts.push_back(0.0);
        }
        // a run of NaNs spans several keys, so its first position need not
        // come first
        g.index.back() = std::min(g.index.back(), pos);
        g.counts.back() += 1.0;
        g.inverse[p.pos] = static_cast<double>(g.values.size() - 1);
    }
    return g;
}

Groups unique_grouped(const std::vector<double>& values, bool with_inverse) {
    Groups g;
    if (with_inverse) g.inverse.assign(values.size(), 0.0);
    std::vector<std::uint64_t> counts;
    for (const double at : nan_last_order(values)) {
        const auto pos = static_cast<std::size_t>(at);
        const double v = values[pos];
        const bool joins = !counts.empty() && !std::isnan(v) && !std::isnan(g.values.back()) &&
                           (v == g.values.back() || std::fabs(v - g.values.back()) < 1e-15);
        if (!joins) {
            g.values.push_back(v);
            g.index.push_back(at);
            counts.push_back(0);
        }
        ++counts.back();
        if (with_inverse) g.inverse[pos] = static_cast<double>(counts.size() - 1);
    }
    g.counts.assign(counts.begin(), counts.end());
    return g;
}

RowGroups unique_rows(const std::vector<double>& buffer, std::size_t rows, std::size_t width, bool sorted) {
    auto row = [&](std::size_t r) { return buffer.data() + r * width; };
    std::vector<std::size_t> order(rows);
    if (width == 1 && buffer.size() == rows) {
        // Rows of one element: the slice order is the f64 ordering.
        const std::vector<double> positions = nan_last_order(buffer);
        for (std::size_t i = 0; i < rows; ++i) order[i] = static_cast<std::size_t>(positions[i]);
    } else {
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t p, std::size_t q) { return compare_rows(row(p), row(q), width) < 0; });
    }
    std::vector<std::size_t> first;
    std::vector<double> counts;
    std::vector<std::size_t> group_of(rows);
    for (std::size_t i = 0; i < rows; ++i) {
        const std::size_t r = order[i];
        if (i > 0 && rows_equal(row(order[i - 1]), row(r), width)) {
            first.back() = std::min(first.back(), r);
            counts.back() += 1.0;
        } else {
            first.push_back(r);
            counts.push_back(1.0);
        }
        group_of[r] = first.size() - 1;
    }
    std::vector<std::size_t> out_order(first.size());
    std::iota(out_order.begin(), out_order.end(), std::size_t{0});
    if (!sorted)
        std::sort(out_order.begin(), out_order.end(), [&](std::size_t a, std::size_t b) { return first[a] < first[b]; });
    std::vector<std::size_t> position(first.size());
    for (std::size_t k = 0; k < out_order.size(); ++k) position[out_order[k]] = k;
    RowGroups out;
    for (std::size_t k : out_order) {
        out.first.push_back(first[k]);
        out.counts.push_back(counts[k]);
    }
    out.inverse.resize(rows);
    for (std::size_t r = 0; r < rows; ++r) out.inverse[r] = static_cast<double>(position[group_of[r]]);
    return out;
}

std::vector<double> merge_sets(const std::vector<double>& a, const std::vector<double>& b, SetOp op) {
    std::vector<double> out;
    std::size_t i = 0;
    std::size_t k = 0;
    while (i < a.size() && k < b.size()) {
        const std::int64_t ka = total_order_key(a[i]);
        const std::int64_t kb = total_order_key(b[k]);
        if (ka < kb) {
            if (op != SetOp::Intersect) out.push_back(a[i]);
            ++i;
        } else if (ka > kb) {
            if (op == SetOp::SymmetricDifference) out.push_back(b[k]);
            ++k;
        } else {
            if (op == SetOp::Intersect) out.push_back(a[i]);
            ++i;
            ++k;
        }
    }
    if (op != SetOp::Intersect) out.insert(out.end(), a.begin() + static_cast<std::ptrdiff_t>(i), a.end());
    if (op == SetOp::SymmetricDifference) out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(k), b.end());
    return out;
}

IsinTestSet::IsinTestSet(const std::vector<double>& test, bool invert) : invert_(invert) {
    for (double v : test)
        if (!std::isnan(v)) values_.push_back(positive_zero(v));
    std::sort(values_.begin(), values_.end(), by_total_order);
    values_.erase(std::unique(values_.begin(), values_.end()), values_.end());
    linear_ = values_.size() <= kScanMax;
}

double IsinTestSet::lookup(double x) const noexcept {
    bool found = false;
    if (!std::isnan(x)) {
        x = positive_zero(x);
        if (linear_) {
            for (double v : values_) found |= v == x;
        } else {
            auto at = std::lower_bound(values_.begin(), values_.end(), x, by_total_order);
            found = at != values_.end() && total_order_key(*at) == total_order_key(x);
        }
    }
    return found != invert_ ? 1.0 : 0.0;
}

}  // namespace th::setops

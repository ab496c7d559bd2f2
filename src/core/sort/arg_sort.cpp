#include "core/sort/arg_sort.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "core/pool.h"
#include "core/sort/arg_items.h"
#include "core/sort/arg_runs.h"
#include "core/sort/few_key_count.h"
#include "core/sort/key_table.h"
#include "core/sort/keys.h"
#include "core/sort/range_passes.h"
#include "core/sort/routes.h"
#include "core/sort/sample_sort.h"
#include "core/sort/vector_sort.h"
#include "core/storage.h"

// The result is written as the bits of its doubles: the buffer holds the
// sort's items on the way, and every access to it here is as integers.
namespace th::sort {
namespace {

using Key = std::uint64_t;
using arg_items::item_form;
using arg_items::ItemForm;
using arg_items::sort_items;


// One range of the whole input, whose places are the positions.
void argsort_whole(const double* values, std::size_t n, Key* out) {
    Key lo = std::numeric_limits<Key>::max(), hi = 0, differ = 0;
    const Key first = n != 0 ? key_at(values, 0) : 0;
    for (std::size_t i = 0; i < n; ++i) {
        lo = std::min(lo, key_at(values, i));
        hi = std::max(hi, key_at(values, i));
        differ |= key_at(values, i) ^ first;
    }
    const ItemForm form = item_form(lo, hi, n, 0, static_cast<unsigned>(std::countr_zero(differ)));
    for (std::size_t i = 0; i < n; ++i) out[i] = form.item(key_at(values, i), i);
    sort_items(out, n, form, [values](std::uint64_t i) { return key_at(values, i); });
    for (std::size_t i = 0; i < n; ++i) out[i] = position_bits(form.place(out[i]));
}

using detail::kItemRangeTarget;

// Sampled keys at least: enough that an input of at most kMaxSplitters
// distinct keys shows nearly all of them.
constexpr std::size_t kMinSample = 1024;

// The values as the sample and the count read them: where they lie.
struct ValuesInPlace {
    const double* values;
    void operator()(std::size_t begin, std::size_t end, double* out) const {
        std::copy(values + begin, values + end, out);
    }
    const double* contiguous() const noexcept { return values; }
};

// An input whose sample holds at most kCountedKeysMost distinct keys, counted and
// scattered by those keys (on the pool in chunks, each writing after the
// chunks before it); false, with nothing written, when a value has another
// key.
bool argsort_few(const double* values, std::size_t n, const std::vector<Key>& distinct, double* order, bool on_pool) {
    const FewKeys keys = detail::few_keys_of(distinct);
    const std::size_t chunk = on_pool ? detail::scatter_chunk(n) : n;
    const std::size_t chunks = (n + chunk - 1) / chunk;
    std::vector<std::size_t> at(chunks * keys.count, 0);
    std::vector<unsigned char> missed(chunks, 0);
    pool::for_pieces(n, chunk, on_pool, [&](std::size_t begin, std::size_t end) {
        const std::size_t c = begin / chunk;
        missed[c] = !count_few_keys(values + begin, end - begin, keys, at.data() + c * keys.count);
    });
    if (std::find(missed.begin(), missed.end(), 1) != missed.end()) return false;
    std::vector<std::size_t> ends = at;
    detail::scatter_offsets(at, chunks, keys.count);
    for (std::size_t i = 0; i < ends.size(); ++i) ends[i] += at[i];
    pool::for_pieces(n, chunk, on_pool, [&](std::size_t begin, std::size_t end) {
        const std::size_t c = begin / chunk;
        scatter_few_keys(values + begin, end - begin, begin, keys, order, at.data() + c * keys.count,
                         ends.data() + c * keys.count);
    });
    return true;
}

// Long inputs: a sample sort (range_passes.h). Splitters cut the keys
// into ranges; the count notes each value's range, the scatter writes
// every value to its range in input order: an equal range its positions,
// which are its order, the others their items and, beside them, their
// positions. Each range between splitters is then sorted where it lies,
// its positions read through its items' places. On the pool the passes
// run in chunks and the ranges are sorted one task each.
template <class Position>
void argsort_split(const double* values, std::size_t n, const detail::Splitters& splitters, Key* out,
                   bool on_pool) {
    detail::RangeCount count = detail::count_ranges<true, double>(n, ValuesInPlace{values}, splitters, on_pool);
    const std::vector<std::size_t> bounds = count.bounds;
    const std::size_t ranges = count.ranges;
    const std::uint8_t* range_of = count.range_of.data();

    std::vector<ItemForm> forms(ranges);
    const std::size_t last = splitters.count();
    bool between = false;  // whether any value lies between splitters
    for (std::size_t r = 0; r < ranges; ++r) {
        const std::size_t c = r / 2;
        // The bounds of a range between splitters (an empty range's may cross).
        const Key lo = c == 0 ? *std::min_element(count.lowest.begin(), count.lowest.end()) : splitters[c - 1] + 1;
        const Key hi = c == last ? *std::max_element(count.highest.begin(), count.highest.end()) : splitters[c] - 1;
        forms[r] = item_form(lo, hi, bounds[r + 1] - bounds[r], bounds[r]);
        between |= r % 2 == 0 && bounds[r + 1] != bounds[r];
    }
    if (!between) {
        // Every key is a splitter: the positions scattered are the order.
        detail::scatter_ranges(n, count, [&](std::size_t begin, std::size_t end, std::size_t* at) {
            for (std::size_t i = begin; i < end; ++i) out[at[range_of[i]]++] = position_bits(i);
        });
        return;
    }

    ScratchArray<Position> positions(n);
    detail::scatter_ranges(n, count, [&](std::size_t begin, std::size_t end, std::size_t* at) {
        for (std::size_t i = begin; i < end; ++i) {
            const std::size_t r = range_of[i];
            const std::size_t j = at[r]++;
            const ItemForm& form = forms[r];
            const Key item = form.item(key_at(values, i), j - form.base);
            out[j] = r % 2 == 1 ? position_bits(i) : item;
            positions[j] = static_cast<Position>(i);
        }
    });

    pool::for_pieces(last + 1, 1, on_pool, [&](std::size_t first, std::size_t end) {
        for (std::size_t c = first; c < end; ++c) {
            const ItemForm& form = forms[2 * c];
            const std::size_t m = bounds[2 * c + 1] - bounds[2 * c];
            Key* items = out + form.base;
            const Position* position = positions.data() + form.base;
            sort_items(items, m, form, [&](std::uint64_t place) { return key_at(values, position[place]); });
            for (std::size_t i = 0; i < m; ++i) items[i] = position_bits(position[form.place(items[i])]);
        }
    });
}

// An input of a few ten thousand distinct keys at most, each repeated:
// every key gets a number as it first appears, by hashing, which each
// value notes in two bytes; the keys are then sorted and counted into
// places, and the positions scattered to them. False, with nothing
// written, once more keys turn up than that, or a key whose probe chain
// is too long.
//
// The keys are numbered by a KeyTable, whose multiplier is drawn per table,
// so that no set of keys can be built to share one probe chain (under a
// fixed multiplier, keys whose products share their top 16 bits would, and
// every value would walk it). A key is
// placed fewer than kNumberProbes slots past its own and found within as
// many, so that no set of keys costs more than that per value; a random
// multiplier leaves the keys of a half-full table a few tens of slots past
// theirs at worst (32,768 random keys: 20 to 40), and where bad luck goes
// further, the sort of items takes over.
constexpr unsigned kNumberSlotBits = 16;
constexpr std::size_t kNumberedKeys = std::size_t{1} << (kNumberSlotBits - 1);  // the table half full
constexpr std::size_t kNumberProbes = 64;
static_assert(kNumberedKeys < KeyTable::kAbsent);

bool argsort_counted(const double* values, std::size_t n, Key* out) {
    KeyTable numbers;
    ScratchArray<std::uint16_t> number_of(n);
    std::vector<std::size_t> at(kNumberedKeys, 0);
    const bool numbered = numbers.number_each<kNumberSlotBits, kNumberProbes>(
        n, [values](std::size_t i) { return key_at(values, i); },
        [&number_of, &at](std::size_t i, std::uint16_t number) {
            number_of[i] = number;
            ++at[number];
        });
    if (!numbered) return false;
    // The keys in order, each finding its number again in the table.
    std::vector<Key> keys = numbers.keys_by_index();
    vector_sort(keys.data(), keys.size());
    std::size_t place = 0;
    const KeyTable::Finder find = numbers.finder();
    for (const Key key : keys) place += std::exchange(at[find(key)], place);
    for (std::size_t i = 0; i < n; ++i) out[at[number_of[i]]++] = position_bits(i);
    return true;
}

// Whether a sample repeats its keys often enough that argsort_counted
// should be tried: one key in 64 of it repeats, as a sample of 1,024 from
// up to about 30,000 distinct keys does, and the repeats show each key
// about eight times in the input or more (a sample of s from d equally
// frequent keys repeats about s^2 / 2d of them). A try that meets more
// keys than it numbers stops there, having written nothing: tens of
// thousands of values into an input of many keys. The sort of items
// reads each tie's key back from the values where the shift drops bits
// other than zeros: decimals rounded to three digits at 10^6, 7,237 keys,
// take 1.2 of numpy's time as items, 0.37 counted. Where each key comes a few times
// only, the sort of the distinct keys and the table cost more than the
// count spares (integers in 0..20,000 at 10^5: 0.92 ms counted, 0.84 as
// items).
bool repeats(const std::vector<Key>& sample, const std::vector<Key>& distinct, std::size_t n) {
    const std::size_t drawn = sample.size();
    const std::size_t repeated = drawn - distinct.size();
    return 64 * repeated >= drawn && repeated * n >= 4 * drawn * drawn;
}

// Whether the distinct keys of a sample lie in clusters narrower than the
// low bits that items of the whole input would drop: most items would tie
// and settle again, where key ranges cut between the clusters do not.
bool clustered(const std::vector<Key>& distinct, std::size_t n) {
    const ItemForm form = item_form(distinct.front(), distinct.back(), n, 0);
    std::size_t shifted = 1;
    for (std::size_t j = 1; j < distinct.size(); ++j)
        shifted += std::size_t{(distinct[j] - form.lo) >> form.shift != (distinct[j - 1] - form.lo) >> form.shift};
    return 4 * shifted < distinct.size();
}

// The splitters of a clustered input sorted on one thread: both ends of
// each gap between the sample's clusters, where a range of the whole input
// could not keep every key's bits. Each cluster then fills a range whose
// items drop none, and the gaps' ranges hold the few keys the sample
// missed past a cluster's ends. The splitters' rule (splitters.h) would
// cut such input (values near +-DBL_MAX: two clusters) into more ranges
// than the one thread needs, and most keys would take the search over
// crowded buckets. Few enough to be ranked (Splitters::ranks); empty where
// the clusters are too many for that.
std::vector<Key> gap_splitters(const std::vector<Key>& distinct, std::size_t n) {
    const Key widest = (Key{1} << (64 - item_form(0, 0, n, 0).bits)) - 1;  // the span a range's items keep whole
    std::vector<Key> splitters;
    Key start = distinct.front();
    for (std::size_t j = 1; j < distinct.size(); ++j) {
        if (distinct[j] - start <= widest) continue;
        if (splitters.empty() || splitters.back() != distinct[j - 1]) splitters.push_back(distinct[j - 1]);
        splitters.push_back(distinct[j]);
        start = distinct[j];
    }
    if (splitters.size() > detail::kRankedSplitters) splitters.clear();
    return splitters;
}

// The call's sample, ascending, its distinct keys, and what they show the
// chooser.
struct ArgSample {
    std::vector<Key> sorted;
    std::vector<Key> distinct;
    ArgShape shape;
};

ArgSample draw_sample(const double* values, std::size_t n) {
    ArgSample sample;
    // Random places, which no input can foresee: the ranges depend on the
    // sample, the result does not.
    sample.sorted = detail::sample_keys<double>(
        n, std::max(detail::Splitters::sample_size(n, kItemRangeTarget), kMinSample), ValuesInPlace{values});
    vector_sort(sample.sorted.data(), sample.sorted.size());
    sample.distinct = sample.sorted;
    sample.distinct.erase(std::unique(sample.distinct.begin(), sample.distinct.end()), sample.distinct.end());
    sample.shape.distinct = sample.distinct.size();
    sample.shape.repeats = repeats(sample.sorted, sample.distinct, n);
    sample.shape.clustered = clustered(sample.distinct, n);
    return sample;
}

// The order of values[0, n) by one route of the chooser; false when the
// route is a try that gave up.
bool argsort_by_route(Route route, const double* values, std::size_t n, double* order, bool on_pool,
                      const ArgSample& sample) {
    Key* out = reinterpret_cast<Key*>(order);
    switch (route) {
        case Route::arg_runs: return order_of_runs(values, n, out);
        case Route::arg_nearly_in_order: return order_of_nearly_sorted(values, n, out);
        case Route::arg_few_keys: return argsort_few(values, n, sample.distinct, order, on_pool);
        case Route::arg_numbered: return argsort_counted(values, n, out);
        case Route::arg_whole: argsort_whole(values, n, out); return true;
        default: break;
    }
    // Key ranges: on one thread (arg_clusters) a range per cluster of the
    // sample's keys where they are few enough, else ranges cut by the
    // splitters' rule from the sample.
    const std::vector<Key> gaps = route == Route::arg_clusters ? gap_splitters(sample.distinct, n) : std::vector<Key>{};
    const detail::Splitters splitters =
        gaps.empty() ? detail::Splitters(n, kItemRangeTarget, {sample.sorted, sample.distinct}, {})
                     : detail::Splitters(n, gaps);
    if (n <= std::numeric_limits<std::uint32_t>::max())
        argsort_split<std::uint32_t>(values, n, splitters, out, on_pool);
    else
        argsort_split<std::uint64_t>(values, n, splitters, out, on_pool);
    return true;
}

}  // namespace

Route argsort_f64(const double* values, std::size_t n, double* order, std::size_t threads) {
    const bool on_pool = n >= kParallelSortMin && threads > 1;
    ArgSample sample;
    const ArgShape* shape = nullptr;
    Tried tried;
    for (;;) {
        const Route route = choose_argsort(n, threads, tried, shape);
        if (route == Route::needs_sample) {
            sample = draw_sample(values, n);
            shape = &sample.shape;
        } else if (argsort_by_route(route, values, n, order, on_pool, sample)) {
            note_route(route);
            return route;
        } else {
            tried.add(route);
        }
    }
}

}  // namespace th::sort

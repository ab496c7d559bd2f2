// The chooser: the route a sort, an argsort or a unique takes, decided in
// one place from the input's length, the pool's size and one random sample
// of the input, drawn once per call; and the route of each lane of a
// partition or an argpartition. The limits it reads live in routes.h;
// src/README.md tables every route with its condition and its file.
//
// Some routes are tries: they may find, part way, that the input is not
// what the sample showed (a key the sample missed, a break in a run), and
// give up having written nothing that counts. The entry then asks the
// chooser again with that route marked as tried, and takes the next one.
// Every route gives the same bytes (the stable order is one sequence), so
// a route changes the time a call takes, never its result.
//
// The route that served a call is noted on the calling thread
// (last_route), for the tests that check each route is reached by the
// input meant for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/sort/routes.h"

namespace th::sort {

enum class Route : std::uint8_t {
    none,                 // no sort has been noted on this thread
    // Not a route: the chooser needs the call's sample to go on. Entries
    // draw it only then, since the reads before it (a short input, an
    // argsort's runs) cost less than the sample on the inputs they serve.
    needs_sample,

    // Sorts of doubles, 64-bit keys and (key, position) pairs.
    serial,               // one thread, the values taken as they load (F64Sort; keys and pairs: the vector sort)
    serial_split,         // one thread, doubles split around the sample's pivot as they load
    serial_few_keys,      // one thread, doubles of the sample's few keys counted into place (a try)
    pool_run,             // the pool copies a run the sample foretells and checks it in order (a try)
    pool_few_keys,        // the pool counts doubles of the sample's few keys into place (a try)
    pool_ranges,          // one key range per thread, on pools of up to kFewThreads
    pool_sample_sort,     // the sample sort: key ranges cut by splitters, one task each

    // Argsort.
    arg_runs,             // one or two runs, found by a read (a try, before the sample)
    arg_nearly_in_order,  // a few values out of place, sorted apart and merged in (a try, before the sample)
    arg_whole,            // one run of items (key high bits above the position) sorted on one thread
    arg_few_keys,         // the sample's few keys counted into place (a try)
    arg_numbered,         // up to some ten thousand repeated keys numbered by hashing and counted (a try)
    arg_clusters,         // key ranges cut at the gaps between the sample's clusters, one thread
    arg_ranges,           // key ranges cut by splitters from the sample, sorted one task each

    // Unique of bit patterns.
    unique_few_keys,      // a look of each element in a table of the sample's keys (a try)
    unique_around_heavy,  // the keys that fill much of the sample set apart, the rest sorted
    unique_serial,        // one thread's sort of keys, its distinct keys written as it ends
    unique_sorted,        // the pool's sort of keys (by the route of a sort), then the first of each run

    // Partition, a lane at a time.
    part_as_is,           // no position, or a lane in order: copied as it is
    part_copy_select,     // one position, a short lane: its keys copied and the value selected among them
    part_bracket,         // one position: a sample brackets the value, one pass keeps the keys between
    part_many_kth,        // several positions: one selection of all their values, one scatter into groups
    part_sorted_keys,     // more positions than the groups take: the lane's keys sorted once

    // Argpartition, a lane at a time.
    argpart_as_is,        // no position, or fewer than two values: the positions in order
    argpart_keyed,        // one position, a long lane: the quickselect's first passes on keyed items
    argpart_quickselect,  // the quickselect of (value, position) pairs, one position after the other
};

// The route's name as the tests read it ("pool_sample_sort").
const char* route_name(Route route) noexcept;

// The route that served the last sort-family call on this thread. For
// lanes along an axis, the route of the first lane: every lane is chosen
// alike, and the first is the one a test sets up.
void note_route(Route route) noexcept;
Route last_route() noexcept;

// Routes an entry has tried and seen give up, a bit each.
static_assert(static_cast<unsigned>(Route::argpart_quickselect) < 32);
class Tried {
public:
    bool has(Route route) const noexcept { return (bits_ >> static_cast<unsigned>(route)) & 1u; }
    void add(Route route) noexcept { bits_ |= std::uint32_t{1} << static_cast<unsigned>(route); }

private:
    std::uint32_t bits_ = 0;
};

// What a sort's elements are, for the chooser.
enum class Items : std::uint8_t {
    doubles,           // doubles sorted into memory of their own
    doubles_in_place,  // doubles sorted where they lie (sort_complex, the lanes along an axis)
    keys,              // 64-bit keys and (key, position) pairs
};

// What sampled keys stand for.
enum class Keys : std::uint8_t {
    of_doubles,       // nan_last_key of doubles
    bits_of_doubles,  // the bit patterns of doubles (unique's keys)
    other,
};

// What the one sample of a sort's input shows. The sample is
// sort_blocks.h's (sample_keys): keys at random places, one from each
// stretch of the input, in input order; kShapeSample of them for a sort.
struct SortShape {
    std::vector<std::uint64_t> sorted;    // the sampled keys, ascending
    std::vector<std::uint64_t> distinct;  // the same, each once
    std::size_t drawn = 0;
    // Keys standing for doubles only: zeros, infinities and NaNs, which
    // the one-thread sort sets aside and the sample sort's passes take at
    // full cost.
    std::size_t awkward = 0;
    std::size_t aside = 0;  // the zeros and NaNs among them
    // An eighth of its numbers (not awkward) repeat numbers drawn before.
    bool repeated = false;
    // The sample in input order never falls, or never rises: the input
    // may be a run.
    bool rises = false;
    bool falls = false;
    // Keys::of_doubles only: the median of the sampled numbers, which the
    // one-thread sort splits the values around, when there are enough of
    // them and they are not in order either way (a run, found as the
    // values come, needs no split).
    bool has_pivot = false;
    double pivot = 0.0;
};

// The shape of sampled keys, in input order.
SortShape shape_of(const std::vector<std::uint64_t>& keys, Keys kind);

// The route of a sort of n elements on a pool of `threads`, given the
// shape of its sample (null when not drawn yet).
Route choose_sort(std::size_t n, std::size_t threads, Items items, Tried tried, const SortShape* shape);

// Whether the pool sorts n elements of that shape, other than few keys,
// faster than one thread does, by `sizes` (routes.h).
bool pool_pays(std::size_t n, std::size_t threads, const SortShape& shape, const PoolSizes& sizes) noexcept;

// What the one sample of an argsort's input shows (arg_sort.cpp draws it:
// a thousand keys or more, at random places).
struct ArgShape {
    std::size_t distinct = 0;  // distinct sampled keys
    bool repeats = false;      // keys repeat often enough for the numbering to pay
    bool clustered = false;    // the keys lie in clusters narrower than items would keep
};

// The route of an argsort of n values on a pool of `threads` (one for the
// lanes along an axis), given the shape of its sample (null when not drawn
// yet).
Route choose_argsort(std::size_t n, std::size_t threads, Tried tried, const ArgShape* shape);

// What the one sample of a unique's input shows: the shape of its bit
// patterns (Keys::bits_of_doubles), and whether some keys fill much of it.
struct UniqueShape {
    SortShape bits;
    bool heavy = false;
};

// The route of a unique of n bit patterns on a pool of `threads`, given
// the shape of its sample (null when not drawn yet).
Route choose_unique(std::size_t n, std::size_t threads, Tried tried, const UniqueShape* shape);

// The route of a partition's lane of n values at `positions` requested
// positions (distinct); in_order: the lane is in order already.
Route choose_partition(std::size_t n, std::size_t positions, bool in_order) noexcept;

// The route of an argpartition's lane of n values at `positions` requested
// positions, given whether its spread sample finds it worth reading as
// keys (argpartition_kernels.cpp's worth_keys; null when not read yet).
Route choose_argpartition(std::size_t n, std::size_t positions, const bool* worth_keys) noexcept;

}  // namespace th::sort

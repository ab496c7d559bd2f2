#include "core/sort/vector_sort.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include <hwy/contrib/sort/vqsort.h>
#include <hwy/targets.h>

#include "core/cpu_features.h"
#include "core/sort/keys.h"
#include "core/sort/quicksort_avx2.h"
#include "core/sort/quicksort_avx512.h"

namespace th::sort {
namespace {

static_assert(sizeof(Keyed) == sizeof(hwy::uint128_t) && alignof(Keyed) == alignof(hwy::uint128_t));

// The library picks its widest instruction set by itself; the targets
// beyond what cpu_features allows are taken from it before its first sort.
// A lower target bit is a wider target, and the library's versions differ
// in which AVX-512 targets they know, so the cap takes every bit below
// the widest target allowed. The library's list of supported targets is
// read before the cap: reading it sets the dispatch anew from all that the
// processor has, which would undo a cap made before. With none left the
// library falls back to the target it was compiled for, which may lack
// vectors: that one sorts 64-bit keys but stops the process on 128-bit
// ones. Returns whether a target with vectors of 128 bits or wider is left.
bool cap_targets() {
    const std::uint32_t offered = static_cast<std::uint32_t>(hwy::SupportedTargets());
    std::uint32_t beyond = 0;
    if (!cpu::kHasAvx2)
        beyond = (HWY_SSSE3 << 1) - 1;
    else if (!cpu::kHasAvx512)
        beyond = HWY_AVX2 - 1;
    if (beyond != 0) hwy::DisableTargets(beyond);
    return (offered & ~beyond & ((HWY_SSSE3 << 1) - 1)) != 0;
}

bool pairs_on_vectors() {
    static const bool vectors = cap_targets();
    return vectors;
}

// One sorter per thread: a sorter holds scratch that two sorts at once
// must not share.
const hwy::Sorter& sorter() {
    (void)pairs_on_vectors();  // the cap comes first
    thread_local const hwy::Sorter local;
    return local;
}

bool pair_less(const Keyed& x, const Keyed& y) noexcept { return x.key < y.key || (x.key == y.key && x.pos < y.pos); }

// Below this length an insertion sort costs less than a call into the
// library (short lanes of the sorts along an axis).
constexpr std::size_t kVectorSortMin = 32;

}  // namespace

void vector_sort(std::uint64_t* keys, std::size_t n) noexcept {
    if (n < kVectorSortMin) {
        std::sort(keys, keys + n);
        return;
    }
    KeySort sort(keys);
    sort.take(n);
    sort.finish();
}

// Doubles sort as doubles, on AVX2 and AVX-512 by a sort of our own, which
// runs ahead of the library's there; without AVX2, by the library, which
// pads its vectors with the largest finite double: that takes no
// infinity's place since none is given. Between finite numbers other than zero only equal
// bits compare equal, so either gives the same bytes.
void vector_sort(double* values, std::size_t n) noexcept {
    if (n < kVectorSortMin)
        std::sort(values, values + n);
    else if (cpu::kHasAvx512)
        sort_avx512(values, n);
    else if (cpu::kHasAvx2)
        sort_avx2(values, n);
    else
        sorter()(values, n, hwy::SortAscending());
}

constexpr std::uint64_t kTop = std::uint64_t{1} << 63;

KeySort::KeySort(std::uint64_t* keys) noexcept : keys_(keys), form_(cpu::kHasAvx2 ? Form::kDoubles : Form::kKeys) {}

void KeySort::take(std::size_t m) noexcept {
    std::uint64_t* block = keys_ + taken_;
    taken_ += m;
    if (form_ == Form::kDoubles && !keys_to_doubles(block, m)) {
        doubles_to_keys(keys_, taken_, kTop);
        form_ = Form::kFlipped;
    } else if (form_ == Form::kFlipped) {
        for (std::size_t i = 0; i < m; ++i) block[i] ^= kTop;
    }
}

void KeySort::sort_in_form() noexcept {
    if (form_ == Form::kDoubles)
        vector_sort(reinterpret_cast<double*>(keys_), taken_);
    else if (taken_ < kVectorSortMin)
        std::sort(keys_, keys_ + taken_, [this](std::uint64_t x, std::uint64_t y) {
            return form_ == Form::kFlipped ? (x ^ kTop) < (y ^ kTop) : x < y;
        });
    else if (form_ == Form::kKeys)
        sorter()(keys_, taken_, hwy::SortAscending());
    else if (cpu::kHasAvx512)
        sort_avx512_flipped(keys_, taken_);
    else
        sort_avx2_flipped(keys_, taken_);
}

void KeySort::turn_back(std::size_t count) noexcept {
    if (form_ == Form::kDoubles) {
        doubles_to_keys(keys_, count);
    } else if (form_ == Form::kFlipped) {
        for (std::size_t i = 0; i < count; ++i) keys_[i] ^= kTop;
    }
}

void KeySort::finish() noexcept {
    sort_in_form();
    turn_back(taken_);
}

namespace {

// Equal keys are equal bits in every form: a key starts a run when it
// differs from the one before it. The keys are sorted, so a stretch whose
// last key equals the one before it holds no new run and is passed over
// whole: long runs cost a compare per stretch.
constexpr std::size_t kStretch = 16;

std::size_t count_runs(const std::uint64_t* keys, std::size_t n) noexcept {
    std::size_t count = n == 0 ? 0 : 1;
    std::size_t i = 1;
    for (; i + kStretch <= n; i += kStretch) {
        if (keys[i + kStretch - 1] == keys[i - 1]) continue;
        for (std::size_t j = i; j < i + kStretch; ++j) count += keys[j] != keys[j - 1];
    }
    for (; i < n; ++i) count += keys[i] != keys[i - 1];
    return count;
}

// Every key of a stretch with a new run is written to the place of its
// run, without a branch: the last of a run, the same bits as the first,
// stays.
template <class Turn>
void write_runs(const std::uint64_t* keys, std::size_t n, std::uint64_t* out, const Turn& turn) noexcept {
    std::size_t at = 0;
    out[0] = turn(keys[0]);
    std::size_t i = 1;
    auto write = [&](std::size_t j) {
        at += keys[j] != keys[j - 1];
        out[at] = turn(keys[j]);
    };
    for (; i + kStretch <= n; i += kStretch) {
        if (keys[i + kStretch - 1] == keys[i - 1]) continue;
        for (std::size_t j = i; j < i + kStretch; ++j) write(j);
    }
    for (; i < n; ++i) write(i);
}

}  // namespace

std::size_t KeySort::sort_distinct() noexcept {
    sort_in_form();
    return count_runs(keys_, taken_);
}

void KeySort::write_distinct(std::uint64_t* out) const noexcept {
    if (taken_ == 0) return;
    if (form_ == Form::kDoubles)
        write_runs(keys_, taken_, out, [](std::uint64_t k) { return number_key(std::bit_cast<double>(k)); });
    else if (form_ == Form::kFlipped)
        write_runs(keys_, taken_, out, [](std::uint64_t k) { return k ^ kTop; });
    else
        write_runs(keys_, taken_, out, [](std::uint64_t k) { return k; });
}

void vector_sort(Keyed* pairs, std::size_t n) noexcept {
    if (n >= kVectorSortMin && pairs_on_vectors())
        sorter()(reinterpret_cast<hwy::uint128_t*>(pairs), n, hwy::SortAscending());
    else
        std::sort(pairs, pairs + n, pair_less);
}

}  // namespace th::sort

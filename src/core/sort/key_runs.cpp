// The distinct keys of a KeySort: the runs of its sorted pieces counted,
// and the first key of each written, turned back, a vector at a time.
#include "core/sort/key_sort.h"

#include <bit>
#include <cstddef>
#include <cstdint>

#include "core/cpu_features.h"
#include "core/sort/compress.h"
#include "core/sort/kernels.h"
#include "core/sort/key_forms.h"
#include "core/sort/keys.h"

namespace th::sort {

using namespace detail;

namespace {

using detail::TurnBack;

template <TurnBack kTurn>
std::uint64_t turned(std::uint64_t k) noexcept {
    if constexpr (kTurn == TurnBack::kNumber) return number_key(std::bit_cast<double>(k));
    if constexpr (kTurn == TurnBack::kLow) return turn_low(k);
    if constexpr (kTurn == TurnBack::kHigh) return turn_high(k);
    return k;
}

// number_key four and eight at a time: a negative double's bits flipped
// whole, any other's top bit alone.
template <TurnBack kTurn>
TH_TARGET_AVX512 __m512i turned(__m512i k) noexcept {
    const __m512i fraction = _mm512_set1_epi64(static_cast<long long>(kFraction));
    if constexpr (kTurn == TurnBack::kNumber)
        return _mm512_xor_si512(k, _mm512_mask_blend_epi64(_mm512_movepi64_mask(k),
                                                           _mm512_set1_epi64(static_cast<long long>(kTop)),
                                                           _mm512_set1_epi64(-1)));
    if constexpr (kTurn == TurnBack::kLow) return _mm512_and_si512(k, fraction);
    if constexpr (kTurn == TurnBack::kHigh)
        return _mm512_or_si512(_mm512_and_si512(k, fraction), _mm512_set1_epi64(static_cast<long long>(kHighBegin)));
    return k;
}

template <TurnBack kTurn>
TH_TARGET_AVX2 __m256i turned(__m256i k) noexcept {
    const __m256i fraction = _mm256_set1_epi64x(static_cast<long long>(kFraction));
    if constexpr (kTurn == TurnBack::kNumber)
        return _mm256_xor_si256(k, _mm256_or_si256(_mm256_cmpgt_epi64(_mm256_setzero_si256(), k),
                                                   _mm256_set1_epi64x(static_cast<long long>(kTop))));
    if constexpr (kTurn == TurnBack::kLow) return _mm256_and_si256(k, fraction);
    if constexpr (kTurn == TurnBack::kHigh)
        return _mm256_or_si256(_mm256_and_si256(k, fraction), _mm256_set1_epi64x(static_cast<long long>(kHighBegin)));
    return k;
}

}  // namespace

namespace detail {

// Equal keys are equal bits in every form: a key starts a run when it
// differs from the one before it. The runs of sorted keys[0, n), n > 0,
// are counted, or the first key of each is written, turned back, to
// out[0, count) (out_end: where the room for them ends, past which no
// store reaches; stores of whole vectors reach past the last run below
// it, where the runs after them go). A vector at a time, without a branch
// on what it holds.
std::size_t count_runs(const std::uint64_t* keys, std::size_t n) noexcept {
    std::size_t count = 1, i = 1;
    for (; i < n; ++i) count += keys[i] != keys[i - 1];
    return count;
}

TH_TARGET_AVX512 std::size_t count_runs_avx512(const std::uint64_t* keys, std::size_t n) noexcept {
    std::size_t count = 1, i = 1;
    for (; i + 8 <= n; i += 8)
        count += ones(_mm512_cmpneq_epi64_mask(_mm512_loadu_si512(keys + i), _mm512_loadu_si512(keys + i - 1)));
    return count + (i < n ? count_runs(keys + i - 1, n - i + 1) - 1 : 0);
}

TH_TARGET_AVX2 std::size_t count_runs_avx2(const std::uint64_t* keys, std::size_t n) noexcept {
    std::size_t count = 1, i = 1;
    for (; i + 4 <= n; i += 4) {
        const __m256i same = _mm256_cmpeq_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(keys + i)),
                                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keys + i - 1)));
        count += 4 - ones(static_cast<unsigned>(lanes(same)));
    }
    return count + (i < n ? count_runs(keys + i - 1, n - i + 1) - 1 : 0);
}

}  // namespace detail

namespace {

template <TurnBack kTurn>
std::size_t write_runs(const std::uint64_t* keys, std::size_t n, std::uint64_t* out) noexcept {
    std::size_t at = 0;
    out[0] = turned<kTurn>(keys[0]);
    for (std::size_t i = 1; i < n; ++i) {
        at += keys[i] != keys[i - 1];
        out[at] = turned<kTurn>(keys[i]);
    }
    return at + 1;
}

template <TurnBack kTurn>
TH_TARGET_AVX512 std::size_t write_runs_avx512(const std::uint64_t* keys, std::size_t n, std::uint64_t* out,
                                               const std::uint64_t* out_end) noexcept {
    out[0] = turned<kTurn>(keys[0]);
    std::size_t at = 1, i = 1;
    for (; i + 8 <= n; i += 8) {
        const __m512i k = _mm512_loadu_si512(keys + i);
        const __mmask8 first = _mm512_cmpneq_epi64_mask(k, _mm512_loadu_si512(keys + i - 1));
        if (first == 0) continue;  // inside a run: long runs cost a compare per vector
        const __m512i firsts = compress8(turned<kTurn>(k), first);
        const std::size_t count = ones(first);
        if (out_end - (out + at) >= 8)
            _mm512_storeu_si512(out + at, firsts);
        else
            _mm512_mask_storeu_epi64(out + at, static_cast<__mmask8>((1u << count) - 1), firsts);
        at += count;
    }
    return at + (i < n ? write_runs<kTurn>(keys + i - 1, n - i + 1, out + at - 1) - 1 : 0);
}

template <TurnBack kTurn>
TH_TARGET_AVX2 std::size_t write_runs_avx2(const std::uint64_t* keys, std::size_t n, std::uint64_t* out,
                                           const std::uint64_t* out_end) noexcept {
    out[0] = turned<kTurn>(keys[0]);
    std::size_t at = 1, i = 1;
    for (; i + 4 <= n && out_end - (out + at) >= 4; i += 4) {
        const __m256i k = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keys + i));
        const __m256i same = _mm256_cmpeq_epi64(k, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keys + i - 1)));
        const int first = 0xF & ~lanes(same);
        if (first == 0) continue;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at), compress4(turned<kTurn>(k), first));
        at += ones(static_cast<unsigned>(first));
    }
    return at + (i < n ? write_runs<kTurn>(keys + i - 1, n - i + 1, out + at - 1) - 1 : 0);
}

template <TurnBack kTurn>
std::size_t write_runs_scalar(const std::uint64_t* keys, std::size_t n, std::uint64_t* out,
                              const std::uint64_t*) noexcept {
    return write_runs<kTurn>(keys, n, out);
}

// A path's write of runs (its template over the turn) for a piece's turn.
using WriteRuns = std::size_t (*)(const std::uint64_t*, std::size_t, std::uint64_t*, const std::uint64_t*) noexcept;
template <WriteRuns kNumber, WriteRuns kLow, WriteRuns kHigh, WriteRuns kNone>
std::size_t write_by_turn(TurnBack turn, const std::uint64_t* keys, std::size_t n, std::uint64_t* out,
                          const std::uint64_t* out_end) noexcept {
    constexpr WriteRuns kByTurn[] = {kNumber, kLow, kHigh, kNone};
    return kByTurn[static_cast<std::size_t>(turn)](keys, n, out, out_end);
}

}  // namespace

namespace detail {

std::size_t write_turned_scalar(TurnBack turn, const std::uint64_t* keys, std::size_t n, std::uint64_t* out,
                                const std::uint64_t* out_end) noexcept {
    return write_by_turn<write_runs_scalar<TurnBack::kNumber>, write_runs_scalar<TurnBack::kLow>,
                         write_runs_scalar<TurnBack::kHigh>, write_runs_scalar<TurnBack::kNone>>(turn, keys, n, out,
                                                                                                out_end);
}

std::size_t write_turned_avx2(TurnBack turn, const std::uint64_t* keys, std::size_t n, std::uint64_t* out,
                              const std::uint64_t* out_end) noexcept {
    return write_by_turn<write_runs_avx2<TurnBack::kNumber>, write_runs_avx2<TurnBack::kLow>,
                         write_runs_avx2<TurnBack::kHigh>, write_runs_avx2<TurnBack::kNone>>(turn, keys, n, out,
                                                                                            out_end);
}

std::size_t write_turned_avx512(TurnBack turn, const std::uint64_t* keys, std::size_t n, std::uint64_t* out,
                                const std::uint64_t* out_end) noexcept {
    return write_by_turn<write_runs_avx512<TurnBack::kNumber>, write_runs_avx512<TurnBack::kLow>,
                         write_runs_avx512<TurnBack::kHigh>, write_runs_avx512<TurnBack::kNone>>(turn, keys, n, out,
                                                                                                out_end);
}

}  // namespace detail

std::size_t KeySort::sort_distinct() {
    sort_in_form();
    distinct_ = 0;
    for (std::size_t p = 0; p < piece_count_; ++p) {
        const Piece& piece = pieces_[p];
        distinct_ += kernels().count_runs(piece.keys, piece.count);
    }
    return distinct_;
}

void KeySort::write_distinct(std::uint64_t* out) const noexcept {
    const std::uint64_t* const end = out + distinct_;
    for (std::size_t p = 0; p < piece_count_; ++p) {
        const Piece& piece = pieces_[p];
        out += kernels().write_runs(piece.turn, piece.keys, piece.count, out, end);
    }
}

}  // namespace th::sort

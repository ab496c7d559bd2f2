#include "statistics/order_kernels.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <limits>
#include <vector>

#include "core/errors.h"
#include "core/lanes.h"

namespace th::stats {
namespace {

// Lanes at least this long are narrowed by a histogram of their keys
// before selecting: two streaming passes instead of a selection over a full
// copy. Shorter lanes are copied whole.
constexpr std::size_t kNarrowingLength = std::size_t{1} << 15;
// Buckets by the top bits of the ordered key: sign, exponent, 4 mantissa bits.
constexpr unsigned kBucketBits = 16;

// The bits of a number as an unsigned key in the order of the values
// (-0.0 just below +0.0, which only the bucket choice sees).
std::size_t bucket_of(double v) noexcept {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
    const std::uint64_t key = bits >> 63 ? ~bits : bits | (std::uint64_t{1} << 63);
    return static_cast<std::size_t>(key >> (64 - kBucketBits));
}

// Selection in one lane. It returns the element the stable f64 ordering
// (core/sort/keys.h) puts at a rank: values that compare equal but differ
// in bits are only the two zeros (NaN lanes never get here), and for a
// zero the input order decides which one sits at the rank.
class Selection {
public:
    Selection(Lane lane, std::vector<double>& work) : lane_(lane), work_(work) {}

    bool has_nan() const noexcept {
        for (std::size_t i = 0; i < lane_.length; ++i)
            if (std::isnan(lane_[i])) return true;
        return false;
    }

    // The values at ranks `high` and, when `high` > 0, `high` - 1 (no NaN).
    void select(std::size_t high, double& below, double& at) {
        const std::size_t local = gather(high ? high - 1 : 0, high);
        const auto cut = work_.begin() + static_cast<std::ptrdiff_t>(local);
        // Without NaN the f64 ordering is plain `<`, which selects faster.
        std::nth_element(work_.begin(), cut, work_.end());
        at = stable_zero(*cut, high);
        if (high > 0) below = stable_zero(*std::max_element(work_.begin(), cut), high - 1);
    }

private:
    // Fills the work with the values that can hold ranks low..high and
    // returns the rank of `high` among them.
    std::size_t gather(std::size_t low, std::size_t high) {
        const std::size_t n = lane_.length;
        work_.clear();
        if (n < kNarrowingLength) {
            for (std::size_t i = 0; i < n; ++i) work_.push_back(lane_[i]);
            return high;
        }
        std::vector<std::size_t> counts(std::size_t{1} << kBucketBits, 0);
        for (std::size_t i = 0; i < n; ++i) ++counts[bucket_of(lane_[i])];
        std::size_t first = 0, before = 0;
        while (before + counts[first] <= low) before += counts[first++];
        std::size_t last = first, through = before + counts[first];
        while (through <= high) through += counts[++last];
        work_.reserve(through - before);
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t b = bucket_of(lane_[i]);
            if (b >= first && b <= last) work_.push_back(lane_[i]);
        }
        return high - before;
    }

    double stable_zero(double v, std::size_t rank) const noexcept {
        if (v != 0.0) return v;
        std::size_t zero_rank = rank;
        for (std::size_t i = 0; i < lane_.length; ++i) zero_rank -= lane_[i] < 0.0 ? 1 : 0;
        for (std::size_t i = 0; i < lane_.length; ++i)
            if (lane_[i] == 0.0 && zero_rank-- == 0) return lane_[i];
        return v;
    }

    Lane lane_;
    std::vector<double>& work_;
};

double median_of(Selection& s, std::size_t n) {
    double below = 0.0, at = 0.0;
    s.select(n / 2, below, at);
    return n % 2 ? at : (below + at) * 0.5;
}

double percentile_of(Selection& s, std::size_t n, double q) {
    const double rank = (q / 100.0) * static_cast<double>(n - 1);
    const auto lo = static_cast<std::size_t>(std::floor(rank));
    const auto hi = static_cast<std::size_t>(std::ceil(rank));
    double below = 0.0, at = 0.0;
    if (lo != hi && hi < n) {
        s.select(hi, below, at);
        const double frac = rank - static_cast<double>(lo);
        return (1.0 - frac) * below + frac * at;
    }
    s.select(std::min(lo, n - 1), below, at);
    return at;
}

double of_lane(Lane lane, std::vector<double>& work, OrderStatistic which, double q) {
    if (lane.length == 0)
        throw_value_error(which == OrderStatistic::Median ? "Cannot compute median of empty array"
                                                          : "Cannot compute percentile of empty array");
    Selection s(lane, work);
    if (s.has_nan()) return std::numeric_limits<double>::quiet_NaN();
    return which == OrderStatistic::Median ? median_of(s, lane.length) : percentile_of(s, lane.length, q);
}

}  // namespace

double order_statistic_all(const ArrayView& x, OrderStatistic which, double q) {
    std::vector<double> work;
    if (is_row_major(x.shape, x.strides)) return of_lane(Lane{x.origin, 1, x.size()}, work, which, q);
    const F64Array flat = F64Array::from_view(x);
    return of_lane(Lane{flat.origin(), 1, flat.size()}, work, which, q);
}

F64Array order_statistic_along(const ArrayView& x, std::size_t axis, OrderStatistic which, double q) {
    std::vector<double> work;
    return reduce_lanes(x, axis, kSerialLanes, [&](Lane lane) { return of_lane(lane, work, which, q); });
}

}  // namespace th::stats

#include "statistics/order_kernels.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/errors.h"
#include "core/lanes.h"
#include "core/ordering.h"

namespace th::stats {
namespace {

// A lane's values and a working copy to select in. A selection returns the
// same element a stable sort would put at a rank: values that compare
// equal but differ in bits are only the two zeros (NaN lanes never get
// here), and for a zero the input order decides which one sits at the rank.
class Selection {
public:
    Selection(Lane lane, std::vector<double>& work) : lane_(lane), work_(work) {
        work_.resize(lane.length);
        for (std::size_t i = 0; i < lane.length; ++i) work_[i] = lane[i];
    }

    bool has_nan() const noexcept {
        return std::any_of(work_.begin(), work_.end(), [](double v) { return std::isnan(v); });
    }

    // The values at ranks `high` and, when `high` > 0, `high` - 1 (no NaN).
    void select(std::size_t high, double& below, double& at) {
        const auto cut = work_.begin() + static_cast<std::ptrdiff_t>(high);
        std::nth_element(work_.begin(), cut, work_.end(), F64Before{});
        at = stable_zero(*cut, high);
        if (high > 0) below = stable_zero(*std::max_element(work_.begin(), cut, F64Before{}), high - 1);
    }

private:
    double stable_zero(double v, std::size_t rank) const noexcept {
        if (v != 0.0) return v;
        std::size_t zero_rank = rank;
        for (double w : work_) zero_rank -= w < 0.0 ? 1 : 0;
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
    const F64Array flat = F64Array::from_view(x);
    std::vector<double> work;
    return of_lane(Lane{flat.origin(), 1, flat.size()}, work, which, q);
}

F64Array order_statistic_along(const ArrayView& x, std::size_t axis, OrderStatistic which, double q) {
    std::vector<double> work;
    return reduce_lanes(x, axis, kSerialLanes, [&](Lane lane) { return of_lane(lane, work, which, q); });
}

}  // namespace th::stats

#include "sorting/partition_kernels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>

#include "core/axis.h"
#include "core/sort/keys.h"
#include "core/sort/vector_sort.h"

namespace th::sorting {
namespace {

// A lane's values, contiguous: the row-major array itself when the axis is
// the last one, else a gathered copy.
class LaneReader {
public:
    LaneReader(const double* flat, const AxisSplit& split) : flat_(flat), split_(split) {
        if (split.inner != 1) buffer_.reset(new double[split.length]);
    }
    const double* read(std::size_t start) {
        if (!buffer_) return flat_ + start;
        for (std::size_t i = 0; i < split_.length; ++i) buffer_[i] = flat_[start + i * split_.inner];
        return buffer_.get();
    }

private:
    const double* flat_;
    AxisSplit split_;
    std::unique_ptr<double[]> buffer_;
};

// ---------------------------------------------------------------- argpartition

struct Pair {
    double value;
    std::uint64_t position;
};

// One pass of the Lomuto partition over [low, high) around `pivot`: the
// pairs before it move to the front in their order, each swapped with the
// pair at the front's end. Branch-free, since on unordered lanes the test is
// a coin toss: both stores happen, of the pairs or of what was there, chosen
// by masks (a compiler turns a choice between two values into a branch),
// and the pair at the front's end is kept in registers.
template <bool kNanPivot>
std::size_t lomuto_pass(Pair* p, std::size_t low, std::size_t high, double pivot) noexcept {
    const auto bits = [](double x) { return std::bit_cast<std::uint64_t>(x); };
    const auto number = [](std::uint64_t b) { return std::bit_cast<double>(b); };
    std::size_t s = low;
    std::uint64_t front_value = bits(p[low].value);
    std::uint64_t front_position = p[low].position;
    for (std::size_t m = low; m < high; ++m) {
        const double value = p[m].value;
        const std::uint64_t value_bits = bits(value);
        const std::uint64_t position = p[m].position;
        // Only numbers come before a NaN pivot; nothing comes before a NaN.
        const bool before = kNanPivot ? value == value : value < pivot;
        const std::uint64_t take = 0 - std::uint64_t{before};
        p[m].value = number((front_value & take) | (value_bits & ~take));
        p[m].position = (front_position & take) | (position & ~take);
        p[s].value = number((value_bits & take) | (front_value & ~take));
        p[s].position = (position & take) | (front_position & ~take);
        s += before;
        front_value = (bits(p[s].value) & take) | (front_value & ~take);
        front_position = (p[s].position & take) | (front_position & ~take);
    }
    return s;
}

void insertion_sort(Pair* p, std::size_t low, std::size_t end) noexcept {
    for (std::size_t i = low + 1; i < end; ++i) {
        const Pair x = p[i];
        std::size_t j = i;
        for (; j > low && nan_last_less(x.value, p[j - 1].value); --j) p[j] = p[j - 1];
        p[j] = x;
    }
}

double median_of_three(double a, double b, double c) noexcept {
    if (nan_last_less(b, a)) std::swap(a, b);
    if (nan_last_less(c, b)) std::swap(b, c);
    if (nan_last_less(b, a)) std::swap(a, b);
    return b;
}

void robust_select(Pair* p, std::size_t low, std::size_t end, std::size_t k) noexcept;

// A pivot that leaves at least 3/10 of [low, end) on each side: the median
// of the medians of groups of five, which collect at the range's front.
double median_of_medians(Pair* p, std::size_t low, std::size_t end) noexcept {
    std::size_t groups = 0;
    for (std::size_t g = low; g + 5 <= end; g += 5, ++groups) {
        insertion_sort(p, g, g + 5);
        std::swap(p[low + groups], p[g + 2]);
    }
    const std::size_t middle = low + groups / 2;
    robust_select(p, low, low + groups, middle);
    return p[middle].value;
}

// Selection in linear time whatever the values: three-way partitions, so a
// block of equal values leaves the range in one pass, around the median of
// nine spread values; once the passes have cost a few times the range, around
// the median of medians instead.
void robust_select(Pair* p, std::size_t low, std::size_t end, std::size_t k) noexcept {
    constexpr std::size_t kShort = 16;
    constexpr std::size_t kSampledPasses = 4;
    const std::size_t budget = kSampledPasses * (end - low);
    std::size_t work = 0;
    while (end - low > kShort) {
        const std::size_t n = end - low;
        double pivot;
        if (work <= budget) {
            const std::size_t step = n / 9;
            const auto at = [&](std::size_t i) { return p[low + step / 2 + i * step].value; };
            pivot = median_of_three(median_of_three(at(0), at(1), at(2)), median_of_three(at(3), at(4), at(5)),
                                    median_of_three(at(6), at(7), at(8)));
        } else {
            pivot = median_of_medians(p, low, end);
        }
        work += n;
        std::size_t less = low, i = low, greater = end;
        while (i < greater) {
            if (nan_last_less(p[i].value, pivot))
                std::swap(p[less++], p[i++]);
            else if (nan_last_less(pivot, p[i].value))
                std::swap(p[i], p[--greater]);
            else
                ++i;
        }
        if (k < less)
            end = less;
        else if (k >= greater)
            low = greater;
        else
            return;
    }
    insertion_sort(p, low, end);
}

// Places the k-th smallest pair of the lane's part [first, length) at k,
// smaller or equal ones before it and greater or equal ones after it, by the
// quickselect whose pivot is the middle pair, partitioned Lomuto's way.
// `floor`, when given, is a value no pair of the part is below.
//
// Two guards keep it linear without changing what it leaves where it is
// linear anyway. A pass whose pivot is not above the range's known floor
// finds nothing before the pivot, so it is skipped: the pass only moves the
// pivot, and a run of equal values costs one step per value, not a pass.
// And once the passes have cost many times the part (a pattern that defeats
// the middle pivot), the rest is selected in linear time by other pivots.
void quickselect(Pair* p, std::size_t length, std::size_t first, std::size_t k, const double* floor) noexcept {
    constexpr std::size_t kLiteralPasses = 16;
    std::size_t low = first;
    std::size_t high = length - 1;
    const std::size_t budget = kLiteralPasses * (high - low + 1);
    std::size_t work = 0;
    bool has_floor = floor != nullptr;
    double lowest = has_floor ? *floor : 0.0;
    while (low < high) {
        std::swap(p[(low + high) / 2], p[high]);
        const double pivot = p[high].value;
        std::size_t s = low;
        if (!has_floor || nan_last_less(lowest, pivot)) {
            work += high - low;
            if (work > budget) {
                robust_select(p, low, high + 1, k);
                return;
            }
            s = std::isnan(pivot) ? lomuto_pass<true>(p, low, high, pivot) : lomuto_pass<false>(p, low, high, pivot);
        }
        std::swap(p[s], p[high]);
        if (s == k) return;
        if (s < k) {
            low = s + 1;
            has_floor = true;
            lowest = pivot;
        } else {
            high = s - 1;
        }
    }
}

// Each k after the first is selected among the pairs after the previous k,
// all of which are at least its value, so every requested position keeps
// its value.
void argpartition_lane(Pair* p, std::size_t length, const std::vector<std::size_t>& kth) noexcept {
    if (length < 2) return;
    std::size_t first = 0;
    for (std::size_t k : kth) {
        const double floor = first > 0 ? p[first - 1].value : 0.0;
        quickselect(p, length, first, k, first > 0 ? &floor : nullptr);
        first = k + 1;
    }
}

// ---------------------------------------------------------------- partition

// Scratch of unsigned keys (core/sort/keys.h), allocated once per call.
class KeyBuffer {
public:
    explicit KeyBuffer(std::size_t capacity) : keys_(new std::uint64_t[capacity + 1]) {}
    std::uint64_t* get() noexcept { return keys_.get(); }

private:
    std::unique_ptr<std::uint64_t[]> keys_;
};

// The sample that brackets the k-th key: this many keys, spread by a fixed
// sequence so that periodic lanes cannot line up with it.
constexpr std::size_t kSample = 2048;
// Below this length the keys are copied and selected in place.
constexpr std::size_t kCopySelect = 1 << 14;

std::uint64_t nth_key(std::uint64_t* keys, std::size_t n, std::size_t k) {
    std::nth_element(keys, keys + k, keys + n);
    return keys[k];
}

// The key of the k-th smallest value of x[0, n). A sorted sample brackets
// it between two of its keys a and b; one pass counts the keys below a,
// equal to a, equal to b and above b, and collects those strictly between
// (a small share, also when values repeat); the answer is then a, b, or a
// selection among the collected keys. Should the bracket miss, the keys
// are copied and selected in full.
std::uint64_t select_key(const double* x, std::size_t n, std::size_t k, std::uint64_t* scratch) {
    if (n <= kCopySelect) {
        for (std::size_t i = 0; i < n; ++i) scratch[i] = nan_last_key(x[i]);
        return nth_key(scratch, n, k);
    }
    std::uint64_t sample[kSample];
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    const std::size_t stride = n / kSample;
    for (std::size_t i = 0; i < kSample; ++i) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        sample[i] = nan_last_key(x[i * stride + (state >> 33) % stride]);
    }
    th::sort::vector_sort(sample, kSample);
    // The rank of the k-th key in the sample is about k * kSample / n, give
    // or take sqrt(kSample) / 2; the bracket reaches four times that.
    constexpr std::size_t kReach = 90;
    const auto rank = static_cast<std::size_t>(static_cast<double>(k) / static_cast<double>(n) * kSample);
    // Near either end the bracket reaches past the lane's extremes: key 0
    // belongs to no double, and the largest key is NaN's, after all others.
    const std::uint64_t a = rank >= kReach ? sample[rank - kReach] : 0;
    const std::uint64_t b = rank + kReach < kSample ? sample[rank + kReach] : ~std::uint64_t{0};
    std::size_t below = 0, at_a = 0, at_b = 0, between = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t key = nan_last_key(x[i]);
        below += key < a;
        at_a += key == a;
        at_b += key == b;
        scratch[between] = key;
        between += (key > a) & (key < b);
    }
    if (a == b) at_b = 0;
    if (k >= below) {
        const std::size_t r = k - below;
        if (r < at_a) return a;
        if (r < at_a + between) return nth_key(scratch, between, r - at_a);
        if (r < at_a + between + at_b) return b;
    }
    for (std::size_t i = 0; i < n; ++i) scratch[i] = nan_last_key(x[i]);
    return nth_key(scratch, n, k);
}

// Beyond this many requested positions a lane's keys are sorted once
// instead of selected position by position.
constexpr std::size_t kSelectEach = 8;

// The distinct keys of the values at the requested positions of a lane's
// NaN-last order, ascending.
void kth_keys(const double* x, std::size_t n, const std::vector<std::size_t>& kth, std::uint64_t* scratch,
              std::vector<std::uint64_t>& out) {
    out.clear();
    if (kth.size() > kSelectEach) {
        for (std::size_t i = 0; i < n; ++i) scratch[i] = nan_last_key(x[i]);
        th::sort::vector_sort(scratch, n);
        for (std::size_t k : kth) out.push_back(scratch[k]);
    } else {
        for (std::size_t k : kth) out.push_back(select_key(x, n, k, scratch));
    }
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

// The lane after a split around each requested value in turn: a split
// around a later, greater value keeps everything up to the earlier value's
// block and splits only what follows it, so the lane ends as the values
// grouped by where their key falls among the requested keys w (below w1,
// equal to w1, between w1 and w2, ...), each group in lane order. Group g
// of a key is the count of w below it plus the count of w not above it.
// (A NaN value's group holds every NaN; by the keys it comes after the
// numbers and before an empty group of greater ones, the same place.)
void split_lane(const double* x, std::size_t n, const std::vector<std::uint64_t>& w, double* out,
                std::vector<std::size_t>& starts) {
    const std::size_t groups = 2 * w.size() + 1;
    const auto group_of = [&](std::uint64_t key) {
        const auto lower = std::lower_bound(w.begin(), w.end(), key) - w.begin();
        const auto upper = std::upper_bound(w.begin() + lower, w.end(), key) - w.begin();
        return static_cast<std::size_t>(lower + upper);
    };
    if (groups == 3) {
        // One value: three groups, their ends kept in registers.
        const std::uint64_t v = w[0];
        std::size_t smaller = 0, equal = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t key = nan_last_key(x[i]);
            smaller += key < v;
            equal += key == v;
        }
        std::size_t to_smaller = 0, to_equal = smaller, to_rest = smaller + equal;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t key = nan_last_key(x[i]);
            // Masks, not branches: on unordered lanes the group is a guess.
            const std::size_t smaller_mask = 0 - std::size_t{key < v};
            const std::size_t equal_mask = 0 - std::size_t{key == v};
            const std::size_t rest_mask = ~(smaller_mask | equal_mask);
            out[(to_smaller & smaller_mask) | (to_equal & equal_mask) | (to_rest & rest_mask)] = x[i];
            to_smaller -= smaller_mask;
            to_equal -= equal_mask;
            to_rest -= rest_mask;
        }
        return;
    }
    starts.assign(groups + 1, 0);
    for (std::size_t i = 0; i < n; ++i) ++starts[group_of(nan_last_key(x[i])) + 1];
    for (std::size_t g = 1; g <= groups; ++g) starts[g] += starts[g - 1];
    for (std::size_t i = 0; i < n; ++i) out[starts[group_of(nan_last_key(x[i]))]++] = x[i];
}

const double* row_major_values(const ArrayView& view, F64Array& copy) {
    if (is_row_major(view.shape, view.strides)) return view.origin;
    copy = F64Array::from_view(view);
    return copy.origin();
}

}  // namespace

F64Array partition_lanes(const ArrayView& view, std::size_t axis, const std::vector<std::size_t>& kth) {
    F64Array out = F64Array::uninitialized(view.shape);
    // No lanes, no scratch: an axis of an empty array may be 2**62 long, and
    // an empty axis may have 2**62 empty lanes beside it.
    if (out.size() == 0) return out;
    F64Array copy;
    const double* values = row_major_values(view, copy);
    double* data = out.origin();
    const AxisSplit split = split_at_axis(view.shape, axis);
    if (kth.empty()) {
        std::copy(values, values + out.size(), data);
        return out;
    }
    LaneReader lanes(values, split);
    const bool strided = split.inner != 1;
    std::unique_ptr<double[]> lane_out(strided ? new double[split.length] : nullptr);
    KeyBuffer scratch(split.length);
    std::vector<std::uint64_t> w;
    std::vector<std::size_t> starts;
    for (std::size_t lane = 0; lane < split.lanes(); ++lane) {
        const std::size_t start = split.lane_start(lane);
        const double* x = lanes.read(start);
        double* to = strided ? lane_out.get() : data + start;
        kth_keys(x, split.length, kth, scratch.get(), w);
        split_lane(x, split.length, w, to, starts);
        if (strided)
            for (std::size_t i = 0; i < split.length; ++i) data[start + i * split.inner] = to[i];
    }
    return out;
}

F64Array argpartition_lanes(const ArrayView& view, std::size_t axis, const std::vector<std::size_t>& kth) {
    F64Array out = F64Array::uninitialized(view.shape);
    double* to = out.origin();
    if (out.size() == 0) return out;
    F64Array copy;
    const double* values = row_major_values(view, copy);
    const AxisSplit split = split_at_axis(view.shape, axis);
    std::unique_ptr<Pair[]> pairs(new Pair[split.length]);
    for (std::size_t lane = 0; lane < split.lanes(); ++lane) {
        const std::size_t start = split.lane_start(lane);
        for (std::size_t i = 0; i < split.length; ++i) {
            const std::size_t p = start + i * split.inner;
            pairs[i] = {values[p], p};
        }
        argpartition_lane(pairs.get(), split.length, kth);
        for (std::size_t i = 0; i < split.length; ++i)
            to[start + i * split.inner] = static_cast<double>(pairs[i].position);
    }
    return out;
}

}  // namespace th::sorting

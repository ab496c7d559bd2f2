#include "core/sort/arg_runs.h"

#include <limits>

#include "core/sort/runs.h"
#include "core/sort/vector_sort.h"
#include "core/storage.h"

namespace th::sort {
namespace {

using Key = std::uint64_t;

// The positions of values[first, end), keys that never rise, in their
// stable order, to `to` in turn: each group of equal keys in input order,
// the last group first.
template <class To>
void for_falling_order(const double* values, std::size_t first, std::size_t end, const To& to) {
    while (end > first) {
        std::size_t start = end - 1;
        const Key key = key_at(values, start);
        while (start > first && key_at(values, start - 1) == key) --start;
        for (std::size_t j = start; j < end; ++j) to(j);
        end = start;
    }
}

// The order of an input that never falls or never rises: its own, or its
// reverse with each group of equal keys kept in input order.
void write_run(const double* values, std::size_t n, const KeyRun& run, Key* out) {
    if (run.never_falls) {
        for (std::size_t i = 0; i < n; ++i) out[i] = position_bits(i);
    } else if (!run.ties) {
        for (std::size_t i = 0; i < n; ++i) out[i] = position_bits(n - 1 - i);
    } else {
        for_falling_order(values, 0, n, [&out](std::size_t j) { *out++ = position_bits(j); });
    }
}

// An input of two runs, values[0, second) and values[second, n), each of
// which never falls or never rises: an organ pipe, or a sorted input with
// sorted values appended. The runs' stable orders are merged, the first
// run's position going first between equal keys, as it comes first in the
// input. A run that falls with ties has its order written out first; the
// others' orders are counted.
template <class Position>
void merge_two_runs(const double* values, std::size_t n, std::size_t second, const KeyRun& first_run,
                    const KeyRun& second_run, Key* out) {
    struct Order {
        std::size_t first, count;
        bool reversed;
        const Position* written;  // or null
        std::size_t operator[](std::size_t k) const noexcept {
            return written != nullptr ? written[k] : reversed ? first + count - 1 - k : first + k;
        }
    };
    ScratchArray<Position> written((!first_run.never_falls && first_run.ties ? second : 0) +
                                   (!second_run.never_falls && second_run.ties ? n - second : 0));
    Position* next = written.data();
    auto order_of = [&](std::size_t first, std::size_t count, const KeyRun& run) {
        Order order{first, count, !run.never_falls, nullptr};
        if (run.never_falls || !run.ties) return order;
        order.written = next;
        for_falling_order(values, first, first + count, [&next](std::size_t j) { *next++ = static_cast<Position>(j); });
        return order;
    };
    const Order a = order_of(0, second, first_run), b = order_of(second, n - second, second_run);
    std::size_t i = 0, j = 0, k = 0;
    while (i < a.count && j < b.count) {
        const std::size_t from_a = a[i], from_b = b[j];
        const bool take_b = key_at(values, from_b) < key_at(values, from_a);
        out[k++] = position_bits(take_b ? from_b : from_a);
        i += std::size_t{!take_b};
        j += std::size_t{take_b};
    }
    for (; i < a.count; ++i) out[k++] = position_bits(a[i]);
    for (; j < b.count; ++j) out[k++] = position_bits(b[j]);
}

}  // namespace

bool order_of_nearly_sorted(const double* values, std::size_t n, std::uint64_t* out) {
    const auto key_of = [values](std::uint64_t at) { return key_at(values, at); };
    if (n < kOrderSample || !runs::sample_in_order(n, key_of)) return false;
    // The positions kept, in out; those aside with their keys, which their
    // sort orders by key, then by position.
    ScratchArray<Keyed> aside(n / kAsideShare + 2);
    std::size_t kept = 0, taken = 0;
    const auto position = [](std::size_t i) { return std::uint64_t{i}; };
    const auto keyed = [values](std::uint64_t at) { return Keyed(key_at(values, at), at); };
    if (!runs::keep_rising(n, position, key_of, keyed, out, kept, aside.data(), taken)) return false;
    vector_sort(aside.data(), taken);
    runs::merge_aside(
        out, kept, aside.data(), taken, out,
        [values](std::uint64_t at, const Keyed& next) {
            const Key key = key_at(values, at);
            return key > next.key || (key == next.key && at > next.pos);
        },
        [](const Keyed& next) { return next.pos; });
    for (std::size_t i = 0; i < n; ++i) out[i] = position_bits(out[i]);
    return true;
}

bool order_of_runs(const double* values, std::size_t n, std::uint64_t* out) {
    const KeyRun first = leading_run(values, n);
    if (first.length == n) {
        write_run(values, n, first, out);
        return true;
    }
    const std::size_t second = first.length;
    const KeyRun then = leading_run(values + second, n - second);
    if (then.length != n - second) return false;
    if (n <= std::numeric_limits<std::uint32_t>::max())
        merge_two_runs<std::uint32_t>(values, n, second, first, then, out);
    else
        merge_two_runs<std::uint64_t>(values, n, second, first, then, out);
    return true;
}

}  // namespace th::sort

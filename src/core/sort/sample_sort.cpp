#include "core/sort/sample_sort.h"

namespace th::sort {

Route sort_in_place(double* values, std::size_t n, std::size_t threads) {
    const auto load = [values](std::size_t begin, std::size_t end, double* out) {
        std::copy(values + begin, values + end, out);
    };
    SortShape shape;
    const SortShape* drawn = nullptr;
    Route route = choose_sort(n, threads, Items::doubles_in_place, {}, nullptr);
    if (route == Route::needs_sample) {
        shape = shape_of(detail::sample_keys<double>(n, detail::kShapeSample, load), Keys::of_doubles);
        drawn = &shape;
        route = choose_sort(n, threads, Items::doubles_in_place, {}, drawn);
    }
    if (route == Route::serial) {
        sort_f64(values, n);
        note_route(route);
        return route;
    }
    ScratchArray<double> sorted(n);
    std::vector<std::size_t> bounds;
    route = detail::sort_chosen(n, threads, load, sorted.data(), drawn, bounds);
    const double* from = sorted.data();
    if (threads < 2) {
        std::copy(from, from + n, values);
        return route;
    }
    pool::parallel_for(n, detail::kScatterCopy, [&](std::size_t begin, std::size_t end) {
        std::copy(from + begin, from + end, values + begin);
    });
    return route;
}

}  // namespace th::sort

namespace th::sort::detail {

bool few_or_heavy_keys(const std::vector<std::uint64_t>& sorted, std::size_t heavy) noexcept {
    std::size_t distinct = 0;
    std::size_t run = 0;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        const bool same = i > 0 && sorted[i] == sorted[i - 1];
        distinct += !same;
        run = same ? run + 1 : 1;
        if (run >= heavy) return true;
    }
    return distinct < sorted.size() / 4;
}

std::uint64_t splitter_near(const std::vector<std::uint64_t>& sorted, std::size_t at) noexcept {
    // The run of sorted[at] is [first, last]; the first part ends after
    // `last` with sorted[at] as splitter, or before `first` with the key
    // before it.
    std::size_t first = at;
    std::size_t last = at;
    while (first > 0 && sorted[first - 1] == sorted[at]) --first;
    while (last + 1 < sorted.size() && sorted[last + 1] == sorted[at]) ++last;
    return first > 0 && at - first < last + 1 - at ? sorted[first - 1] : sorted[at];
}

}  // namespace th::sort::detail

/*
 * Settles first whether the doubles can be sorted in place; otherwise sorts them into a buffer,
 * where the route is chosen anew from the same sample, and copies the result back.
 */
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
    // The input must stay unchanged until the sort ends: a route may load each element twice, and
    // one that gives up leaves the next to read it afresh.
    ScratchArray<double> sorted(n);
    std::vector<std::size_t> bounds;
    route = detail::sort_chosen(n, threads, load, sorted.data(), drawn, bounds);
    const double* from = sorted.data();
    // Copied on this thread, which may itself be running a task of the pool.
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

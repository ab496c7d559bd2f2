#include "sorting/sort_kernels.h"

#include <algorithm>
#include <vector>

#include "core/lanes.h"
#include "core/pool.h"
#include "core/sort/arg_sort.h"
#include "core/sort/keys.h"
#include "core/sort/route.h"
#include "core/sort/sample_sort.h"

namespace th::sorting {
namespace {

// Lanes go to the pool in tasks of about this many values (at least one lane).
constexpr std::size_t kLaneTaskValues = std::size_t{1} << 14;

LaneSchedule lanes_on_pool(std::size_t length) {
    return LaneSchedule{true, std::max<std::size_t>(1, kLaneTaskValues / std::max<std::size_t>(length, 1))};
}

// The loader of sort::sort_loaded_into over values a stride apart.
struct StridedValues {
    const double* from;
    std::ptrdiff_t step;

    void operator()(std::size_t begin, std::size_t end, double* to) const {
        if (step == 1)  // the common case as a plain copy, which the strided loop is not
            std::copy(from + begin, from + end, to);
        else
            for (std::size_t i = begin; i < end; ++i) to[i - begin] = from[static_cast<std::ptrdiff_t>(i) * step];
    }
    const double* contiguous() const noexcept { return step == 1 ? from : nullptr; }
};

}  // namespace

void sort_values(double* values, std::size_t n) { sort::sort_in_place(values, n, pool::thread_count()); }

void argsort_values(const double* values, std::size_t n, double* order) {
    sort::argsort_f64(values, n, order, pool::thread_count());
}

F64Array sort_lanes(const ArrayView& view, std::size_t axis) {
    if (view.ndim() == 1) {
        // The input is scattered straight into the result, whatever its
        // stride: beside the result the sort needs no copy of the values.
        F64Array out = F64Array::uninitialized(view.shape);
        sort::sort_loaded_into<double>(out.size(), StridedValues{view.origin, view.strides[0]}, out.origin());
        return out;
    }
    // Lanes of one value are sorted already: a copy, without a lane walk.
    if (view.shape[axis] <= 1) return F64Array::from_view(view);
    // Each lane is sorted on one thread, by the chooser's route for one
    // thread; the first lane's route is noted for the call.
    sort::Route first = sort::Route::none;
    F64Array result = map_lanes(view, axis, lanes_on_pool(view.shape[axis]), [&](Lane in, MutableLane out) {
        std::vector<double> lane(in.length);
        for (std::size_t i = 0; i < in.length; ++i) lane[i] = in[i];
        const sort::Route route = sort::sort_in_place(lane.data(), lane.size(), 1);
        if (in.origin == view.origin) first = route;
        for (std::size_t i = 0; i < in.length; ++i) out[i] = lane[i];
    });
    sort::note_route(first);
    return result;
}

F64Array argsort_lanes(const ArrayView& view, std::size_t axis) {
    if (view.ndim() == 1) {
        // Contiguous values are read where they lie: beside the result the
        // sort holds only its own working buffer.
        F64Array out = F64Array::uninitialized(view.shape);
        if (view.strides[0] == 1) {
            argsort_values(view.origin, out.size(), out.origin());
        } else {
            const F64Array values = F64Array::from_view(view);
            argsort_values(values.origin(), out.size(), out.origin());
        }
        return out;
    }
    if (view.shape[axis] <= 1) return F64Array::zeros(view.shape);
    sort::Route first = sort::Route::none;
    F64Array result = map_lanes(view, axis, lanes_on_pool(view.shape[axis]), [&](Lane in, MutableLane out) {
        std::vector<double> lane(in.length);
        std::vector<double> order(in.length);
        for (std::size_t i = 0; i < in.length; ++i) lane[i] = in[i];
        const sort::Route route = sort::argsort_f64(lane.data(), lane.size(), order.data(), 1);
        if (in.origin == view.origin) first = route;
        for (std::size_t i = 0; i < in.length; ++i) out[i] = order[i];
    });
    sort::note_route(first);
    return result;
}

std::vector<double> sorted_flat(const ArrayView& view) {
    std::vector<double> values = F64Array::from_view(view).to_vector();
    sort_values(values.data(), values.size());
    return values;
}

}  // namespace th::sorting

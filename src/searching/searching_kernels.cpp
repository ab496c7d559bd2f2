#include "searching/searching_kernels.h"

#include <algorithm>

#include "core/pool.h"

namespace th::searching {
namespace {

// The three-argument choice runs in pieces of this many elements: bounds
// that depend on the length alone, and one piece (inline) for small input.
constexpr std::size_t kChoosePiece = std::size_t{1} << 16;

// f(p, x) for every element with its flat position, until f returns false.
template <class F>
void walk(const ArrayView& view, F&& f) {
    const std::size_t n = view.size();
    if (n == 0) return;
    const std::size_t ndim = view.ndim();
    if (ndim == 0) {
        f(std::size_t{0}, *view.origin);
        return;
    }
    SmallVec<std::size_t> index(ndim, 0);
    const double* at = view.origin;
    for (std::size_t p = 0; p < n; ++p) {
        if (!f(p, *at)) return;
        for (std::size_t d = ndim; d-- > 0;) {
            at += view.strides[d];
            if (++index[d] < view.shape[d]) break;
            at -= view.strides[d] * static_cast<std::ptrdiff_t>(view.shape[d]);
            index[d] = 0;
        }
    }
}

}  // namespace

bool any_element_nonzero(const ArrayView& view) {
    bool any = false;
    walk(view, [&](std::size_t, double x) { return !(any = is_nonzero(x)); });
    return any;
}

std::vector<std::vector<std::uint64_t>> nonzero_indices(const ArrayView& view, bool reserve) {
    const std::size_t ndim = view.ndim();
    std::vector<std::vector<std::uint64_t>> lists(std::max<std::size_t>(ndim, 1));
    if (reserve)
        for (auto& list : lists) list.reserve(view.size());
    walk(view, [&](std::size_t p, double x) {
        if (!is_nonzero(x)) return true;
        if (ndim == 0) {
            lists[0].push_back(0);
            return true;
        }
        for (std::size_t d = ndim; d-- > 0;) {
            lists[d].push_back(p % view.shape[d]);
            p /= view.shape[d];
        }
        return true;
    });
    return lists;
}

std::vector<double> flat_nonzero_positions(const ArrayView& view) {
    std::vector<double> positions;
    walk(view, [&](std::size_t p, double x) {
        if (is_nonzero(x)) positions.push_back(static_cast<double>(p));
        return true;
    });
    return positions;
}

std::uint64_t count_nonzero_elements(const ArrayView& view, std::uint64_t start) {
    walk(view, [&](std::size_t, double x) {
        start += is_nonzero(x) ? 1 : 0;
        return true;
    });
    return start;
}

std::vector<double> choose(const std::vector<double>& condition, const std::vector<double>& x,
                           const std::vector<double>& y) {
    const std::size_t m = std::min({condition.size(), x.size(), y.size()});
    std::vector<double> out(m);
    pool::parallel_for(m, kChoosePiece, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) out[i] = is_nonzero(condition[i]) ? x[i] : y[i];
    });
    return out;
}

std::vector<double> extract(const std::vector<double>& condition, const std::vector<double>& values) {
    const std::size_t m = std::min(condition.size(), values.size());
    std::vector<double> out;
    for (std::size_t j = 0; j < m; ++j)
        if (is_nonzero(condition[j])) out.push_back(values[j]);
    return out;
}

F64Array counting(std::size_t n) {
    // Through the element storage, which answers a request beyond memory
    // with MemoryError rather than whatever the C++ allocator does.
    F64Array out = F64Array::uninitialized(Shape{n});
    double* values = out.origin();
    for (std::size_t i = 0; i < n; ++i) values[i] = static_cast<double>(i);
    return out;
}

}  // namespace th::searching

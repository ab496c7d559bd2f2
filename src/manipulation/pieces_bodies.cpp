// Bodies of split_rs, delete_rs, insert_rs and resize_rs. Every index is
// resolved and every size checked before an array is built.
#include <algorithm>
#include <string>

#include "binding/convert.h"
#include "manipulation/manipulation_bodies.h"
#include "manipulation/manipulation_kernels.h"

namespace th {
namespace {

using namespace manip;


// A negative index counts from `limit` once; one still outside [0, limit]
// (or [0, limit) when `below`) becomes `fallback`.
std::size_t resolve_index(std::int64_t index, std::size_t limit, bool below, std::size_t fallback) {
    const std::int64_t n = static_cast<std::int64_t>(limit);
    std::int64_t r = index < 0 ? index + n : index;
    if (r < 0 || r > n || (below && r == n)) return fallback;
    return static_cast<std::size_t>(r);
}

void sort_distinct(std::vector<std::size_t>& positions) {
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
}

// The cut positions of `indices_or_sections` along an axis of length n, or
// none: that argument never fails.
std::vector<std::size_t> split_cuts(PyObject* spec, std::size_t n) {
    std::vector<std::size_t> cuts;
    if (PyLong_Check(spec)) {
        unsigned long long sections = PyLong_AsUnsignedLongLong(spec);
        if (!(sections == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
            // More sections than slabs give the same cuts as n sections (every
            // position), so at most n are made; the products take 128 bits.
            const unsigned __int128 s = std::min<unsigned long long>(sections, n);
            for (unsigned __int128 k = 1; k < s; ++k) cuts.push_back(static_cast<std::size_t>(n * k / s));
            return cuts;
        }
        discard_error();
    }
    if (PyUnicode_Check(spec) || !PySequence_Check(spec)) return cuts;
    try {
        for_each_sequence_item(spec, [&](PyObject* item) {
            std::int64_t index = to_i64(item);
            const std::int64_t length = static_cast<std::int64_t>(n);
            if (index < 0) index += length;
            if (index >= 0 && index <= length) cuts.push_back(static_cast<std::size_t>(index));
        });
    } catch (const FetchedError&) {
        return {};  // a list holding a non-integer: no cuts
    }
    return cuts;
}

}  // namespace

PyObject* manipulation_resize_rs(PyObject*, const Arguments& args) {
    ArrayArg a(args[0]);
    std::vector<std::uint64_t> lengths = u64_list_arg(args[1]);
    return wrap_ndarray(cyclic_resize(a->data, Shape(lengths.begin(), lengths.end())));
}

PyObject* manipulation_delete_rs(PyObject*, const Arguments& args) {
    ArrayArg a(args[0]);
    std::vector<std::int64_t> indices = i64_list_arg(args[1]);
    std::optional<std::int64_t> axis = optional_i64_arg(args[2]);
    const F64Array& data = a->data;
    std::optional<std::size_t> resolved;
    if (axis) resolved = resolve_axis(*axis, data.ndim(), AxisWording::Plain);
    const std::size_t limit = resolved ? data.shape()[*resolved] : data.size();
    // Clamping names the last position, and an empty axis has none.
    if (limit == 0 && !indices.empty()) throw_value_error("cannot delete from an axis of length 0");
    std::vector<std::size_t> positions;
    positions.reserve(indices.size());
    for (std::int64_t index : indices) positions.push_back(resolve_index(index, limit, true, limit - 1));
    sort_distinct(positions);
    if (resolved) return wrap_ndarray(delete_slabs(data, *resolved, positions));
    return wrap_ndarray(delete_flat(data, positions));
}

PyObject* manipulation_insert_rs(PyObject*, const Arguments& args) {
    ArrayArg a(args[0]);
    std::vector<std::int64_t> indices = i64_list_arg(args[1]);
    std::vector<double> values = float_list_arg(args[2]);
    std::optional<std::int64_t> axis = optional_i64_arg(args[3]);
    const F64Array& data = a->data;
    std::vector<std::size_t> positions;
    positions.reserve(indices.size());
    if (!axis) {
        const std::size_t n = data.size();
        for (std::int64_t index : indices) positions.push_back(resolve_index(index, n, false, n));
        std::sort(positions.begin(), positions.end());  // equal ones each insert their own copy
        return wrap_ndarray(insert_flat(data, positions, values));
    }
    const std::size_t resolved = resolve_axis(*axis, data.ndim(), AxisWording::Plain);
    const AxisSplit split = split_at_axis(data.shape(), resolved);
    if (values.empty() && split.lanes() != 0) throw_value_error("cannot insert an empty sequence of values");
    for (std::int64_t index : indices) positions.push_back(resolve_index(index, split.length, false, split.length));
    sort_distinct(positions);
    return wrap_ndarray(insert_slabs(data, resolved, positions, values));
}

PyObject* manipulation_split_rs(PyObject*, const Arguments& args) {
    ArrayArg a(args[0]);
    std::int64_t axis = i64_arg(args[2]);
    const F64Array& data = a->data;
    const std::size_t ax = resolve_axis(axis, data.ndim(), AxisWording::Numbered);
    const std::size_t n = data.shape()[ax];

    std::vector<std::size_t> points{0};
    for (std::size_t cut : split_cuts(args[1].object(), n)) points.push_back(cut);
    points.push_back(n);
    points.erase(std::unique(points.begin(), points.end()), points.end());

    PyRef list = check_ref(PyList_New(0));
    if (n == 0) return list.release();
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const std::size_t begin = points[i], end = points[i + 1];
        F64Array piece = begin < end ? slab_range(data, ax, begin, end) : slab_range(data, ax, 0, 0);
        PyRef object = PyRef::steal(wrap_ndarray(std::move(piece)));
        if (PyList_Append(list.get(), object.get()) < 0) throw_fetched();
    }
    return list.release();
}

}  // namespace th

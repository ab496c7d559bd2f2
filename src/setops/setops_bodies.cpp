// Bodies of the set-operation group: arrays are borrowed in parameter order
// and read flat in row-major order (unique_axis by slices), flags are
// booleans only. Everything runs attached; large sorts go to the pool, whose
// pieces touch no Python object. Only real parts are read.
#include "binding/arrays.h"
#include "binding/declare.h"
#include "core/axis.h"
#include "core/map.h"
#include "setops/setops_kernels.h"

namespace th {
namespace {

PyObject* wrap_vector(const std::vector<double>& values) {
    return wrap_ndarray(F64Array::from_values(Shape{values.size()}, values));
}

// [values, then index, inverse and counts where asked for], as a list.
PyObject* group_list(PyObject* values, const std::vector<double>* members[3], const bool wanted[3]) {
    PyRef list = check_ref(PyList_New(0));
    PyRef first = PyRef::steal(values);
    if (PyList_Append(list.get(), first.get()) < 0) throw_fetched();
    for (int k = 0; k < 3; ++k) {
        if (!wanted[k]) continue;
        PyRef array = PyRef::steal(wrap_vector(*members[k]));
        if (PyList_Append(list.get(), array.get()) < 0) throw_fetched();
    }
    return list.release();
}

std::vector<double> flat(const ArrayArg& a) { return a->data.to_vector(); }

}  // namespace

PyObject* setops_unique(PyObject*, const Arguments& args) {
    ArrayArg a(args[0]);
    return wrap_ndarray(setops::unique_bits(a->data.view()));
}

PyObject* setops_unique_full(PyObject*, const Arguments& args) {
    ArrayArg a(args[0]);
    const bool wanted[3] = {bool_arg(args[1]), bool_arg(args[2]), bool_arg(args[3])};
    setops::Groups g = setops::unique_grouped(flat(a), wanted[1]);
    const std::vector<double>* members[3] = {&g.index, &g.inverse, &g.counts};
    return group_list(wrap_vector(g.values), members, wanted);
}

PyObject* setops_unique_axis(PyObject*, const Arguments& args) {
    ArrayArg a(args[0]);
    const std::int64_t axis = i64_arg(args[1]);
    const bool wanted[3] = {bool_arg(args[2]), bool_arg(args[3]), bool_arg(args[4])};
    const bool sorted = bool_arg(args[5]);
    const ArrayView view = a->data.view();
    const std::size_t n = view.ndim();
    if (n == 0) throw_value_error("axis argument to unique is not supported for 0-d arrays");
    const std::size_t k = resolve_axis(axis, n, AxisWording::OfDimension);
    // The axis first, the others after it in order: row r is slice r.
    SmallVec<std::size_t> perm{k};
    for (std::size_t d = 0; d < n; ++d)
        if (d != k) perm.push_back(d);
    ArrayView moved{view.origin, {}, {}};
    for (std::size_t d : perm) {
        moved.shape.push_back(view.shape[d]);
        moved.strides.push_back(view.strides[d]);
    }
    // A slice holds one element of each lane along the axis. With another
    // axis of length 0 the width is 0: every slice is empty, all compare
    // equal (one group), and no element is ever read.
    const AxisSplit split = split_at_axis(view.shape, k);
    const std::size_t rows = split.length;
    const std::size_t width = split.lanes();
    const std::vector<double> buffer = F64Array::from_view(moved).to_vector();
    setops::RowGroups g;
    if (width == 0 && rows > 0) {
        // One group of empty slices, found without ordering the rows: there
        // may be 2**62 of them. The inverse, one entry per row, is made only
        // when asked for, and refused when no array could hold it.
        g.first = {0};
        g.counts = {static_cast<double>(rows)};
        if (wanted[1]) g.inverse.assign(checked_element_count(Shape{rows}), 0.0);
    } else {
        g = setops::unique_rows(buffer, rows, width, sorted);
    }
    // The kept rows stacked, then the axis moved back to its place.
    Shape kept_shape = moved.shape;
    kept_shape[0] = g.first.size();
    std::vector<double> kept;
    for (std::size_t r : g.first)
        kept.insert(kept.end(), buffer.begin() + static_cast<std::ptrdiff_t>(r * width),
                    buffer.begin() + static_cast<std::ptrdiff_t>((r + 1) * width));
    F64Array stacked = F64Array::from_values(kept_shape, kept);
    ArrayView back{stacked.origin(), Shape(n, 0), Strides(n, 0)};
    for (std::size_t d = 0; d < n; ++d) {
        back.shape[perm[d]] = stacked.shape()[d];
        back.strides[perm[d]] = stacked.strides()[d];
    }
    std::vector<double> index(g.first.begin(), g.first.end());
    const std::vector<double>* members[3] = {&index, &g.inverse, &g.counts};
    return group_list(wrap_ndarray(F64Array::from_view(back)), members, wanted);
}

PyObject* setops_unique_all_rs(PyObject*, const Arguments& args) {
    ArrayArg x(args[0]);
    setops::Groups g = setops::unique_all(flat(x));
    const std::vector<double>* members[3] = {&g.index, &g.inverse, &g.counts};
    const bool wanted[3] = {true, true, true};
    return group_list(wrap_vector(g.values), members, wanted);
}

PyObject* setops_union1d(PyObject*, const Arguments& args) {
    ArrayArg ar1(args[0]);
    ArrayArg ar2(args[1]);
    std::vector<double> both = flat(ar1);
    std::vector<double> second = flat(ar2);
    both.insert(both.end(), second.begin(), second.end());
    return wrap_vector(setops::sorted_distinct_values(std::move(both)));
}

template <setops::SetOp Op>
PyObject* set_body(const Arguments& args) {
    ArrayArg ar1(args[0]);
    ArrayArg ar2(args[1]);
    return wrap_vector(setops::merge_sets(setops::sorted_distinct_values(flat(ar1)),
                                          setops::sorted_distinct_values(flat(ar2)), Op));
}

PyObject* setops_intersect1d(PyObject*, const Arguments& args) { return set_body<setops::SetOp::Intersect>(args); }
PyObject* setops_setdiff1d(PyObject*, const Arguments& args) { return set_body<setops::SetOp::Difference>(args); }
PyObject* setops_setxor1d(PyObject*, const Arguments& args) {
    return set_body<setops::SetOp::SymmetricDifference>(args);
}

PyObject* setops_isin(PyObject*, const Arguments& args) {
    ArrayArg element(args[0]);
    ArrayArg test(args[1]);
    const bool invert = bool_arg(args[2]);
    const setops::IsinTestSet set(flat(test), invert);
    // The serial map keeps a dense operand's memory order in the result.
    return wrap_ndarray(map_elements(element->data.view(), [&set](double x) { return set.lookup(x); }, kSerialMap));
}

}  // namespace th

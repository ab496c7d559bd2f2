// Bodies of the counting functions: attached; digitize waits attached for
// the pool.
#include "binding/arrays.h"
#include "binding/declare.h"
#include "statistics/count_kernels.h"
#include "statistics/statistics_bodies.h"

namespace th {
namespace {

// None gives nullopt, which makes the histogram span its own data. The type and length tests must
// come before the reads, because PyTuple_GET_ITEM checks neither; a list of two numbers is
// refused.
std::optional<std::pair<double, double>> range_arg(const Param& p) {
    if (p.is_none()) return std::nullopt;
    PyObject* object = p.object();
    if (!PyTuple_Check(object)) throw_type_error("Range must be a tuple");
    if (PyTuple_GET_SIZE(object) != 2) throw_value_error("Range must have exactly 2 elements");
    return std::pair{to_double(PyTuple_GET_ITEM(object, 0)), to_double(PyTuple_GET_ITEM(object, 1))};
}

PyObject* float_list(const std::vector<double>& values) {
    PyRef list = check_ref(PyList_New(static_cast<Py_ssize_t>(values.size())));
    // PyList_SET_ITEM takes over the new float's reference, so nothing is released here. Every
    // slot starts null and must be filled before the list is handed out.
    for (std::size_t i = 0; i < values.size(); ++i)
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), check(PyFloat_FromDouble(values[i])));
    return list.release();
}

}  // namespace

PyObject* statistics_histogram(PyObject*, const Arguments& args) {
    ArrayArg a(args[0]);
    const std::uint64_t bins = u64_arg(args[1]);
    const F64Array& data = a->data;
    // The kernel requires at least one value. Testing here, before the range is read, means an
    // empty array reports this error even when the range is malformed too.
    if (data.size() == 0) throw_value_error("Empty array");
    const std::optional<std::pair<double, double>> range = range_arg(args[2]);
    // Row-major values are read where they lie; any other layout is copied once.
    F64Array copy;
    // The copy is declared outside the condition because the pointer taken below must stay valid
    // until the kernel returns.
    if (!data.is_row_major()) copy = F64Array::from_view(data.view());
    const double* values = data.is_row_major() ? data.origin() : copy.origin();
    stats::Histogram h = stats::histogram(values, data.size(), bins, range);
    PyRef counts = PyRef::steal(wrap_ndarray(std::move(h.counts)));
    PyRef edges = PyRef::steal(wrap_ndarray(std::move(h.edges)));
    // PyTuple_Pack takes its own references, so both PyRefs still release theirs on return.
    return check(PyTuple_Pack(2, counts.get(), edges.get()));
}

PyObject* statistics_histogram2d_rs(PyObject*, const Arguments& args) {
    ArrayArg x(args[0]);
    ArrayArg y(args[1]);
    const std::uint64_t bins = u64_arg(args[2]);
    // Both arrays are flattened and paired by position, so their shapes need not agree; values
    // past the shorter one still widen its axis range.
    stats::Histogram2d h = stats::histogram2d(x->data.to_vector(), y->data.to_vector(), bins);
    PyRef counts = PyRef::steal(wrap_ndarray(std::move(h.counts)));
    PyRef x_edges = PyRef::steal(float_list(h.x_edges));
    PyRef y_edges = PyRef::steal(float_list(h.y_edges));
    PyRef edges = check_ref(PyTuple_Pack(2, x_edges.get(), y_edges.get()));
    return check(PyTuple_Pack(2, counts.get(), edges.get()));
}

PyObject* statistics_bincount(PyObject*, const Arguments& args) {
    ArrayArg x(args[0]);
    const std::uint64_t minlength = u64_arg(args[1]);
    // For example, [1.7, -0.5, 3] with minlength 2 gives four bins, [1, 1, 0, 1]; an empty x gives
    // minlength zeros.
    return wrap_ndarray(stats::bincount(x->data.view(), minlength));
}

PyObject* statistics_digitize(PyObject*, const Arguments& args) {
    ArrayArg x(args[0]);
    ArrayArg bins(args[1]);
    // The kernel sorts its own copy of the bins, so the caller's array keeps its order. With bins
    // [3, 1, 2], the value 2 gives 2.
    return wrap_ndarray(stats::digitize(x->data.to_vector(), bins->data.to_vector()));
}

}  // namespace th

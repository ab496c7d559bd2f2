// The creation bodies: each converts its arguments in parameter order (the
// first bad one is reported, with a note naming it), builds the array with
// a core and wraps it.
#include <limits>

#include "binding/arrays.h"
#include "binding/convert.h"
#include "binding/declare.h"
#include "creation/creation_bodies.h"
#include "creation/creation_kernels.h"

namespace th {
namespace {

using creation::arange_values;
using creation::eye_matrix;
using creation::geomspace_values;
using creation::linspace_core;
using creation::logspace_values;
using creation::meshgrid_axes;


// A diagonal offset: a signed 32-bit integer.
std::int32_t offset_arg(const Param& p) {
    return with_note(p, [&](PyObject* object) {
        // PyNumber_Index takes ints and objects with __index__, so a float such as 1.0 is refused
        // instead of truncated.
        PyRef index = check_ref(PyNumber_Index(object));
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
        // -1 is both a valid offset and the error mark, so only a pending Python exception tells
        // them apart.
        if (v == -1 && PyErr_Occurred()) throw_fetched();
        // Too large for long long, as 2**70, sets overflow without raising a Python exception;
        // 2147483648 fits long long and is caught by the range comparison.
        if (overflow || v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
            throw Error(ErrorKind::Overflow, "out of range integral type conversion attempted");
        return static_cast<std::int32_t>(v);
    });
}

}  // namespace

PyObject* filled_array(const Param& shape_param, double value) {
    Shape shape = extract_shape(shape_param.object());
    // -0.0 == 0.0 holds, so the sign bit is tested too: -0.0 goes through filled and keeps its
    // sign. NaN compares unequal and is filled as well.
    return wrap_ndarray(value == 0.0 && !std::signbit(value) ? F64Array::zeros(std::move(shape))
                                                               : F64Array::filled(std::move(shape), value));
}

// The `_like` family: a real array of the shape of `a`'s data.
PyObject* filled_like(const Param& a_param, double value) {
    Shape shape;
    {
        // The converted argument lives only in this block; the shape is taken out before the new
        // array is made.
        ArrayArg a(a_param);
        shape = a->data.shape();
    }
    return wrap_ndarray(value == 0.0 && !std::signbit(value) ? F64Array::zeros(std::move(shape))
                                                               : F64Array::filled(std::move(shape), value));
}

PyObject* creation_array(PyObject*, const Arguments& args) {
    return wrap_ndarray(to_ndarray(args[0].object()));
}

PyObject* creation_build_array(PyObject*, const Arguments& args) {
    // Float wins over the rest: [True, 2.5] gives 0, [True, 2] gives 1, [True, False] gives 2.
    // With no flag set the code is 1.
    FlatBuildData flat = parse_build_array(args[0].object());
    // The code the Python layer maps to its dtype: float, else bool-only, else int.
    long code = flat.has_float ? 0 : (flat.has_bool && !flat.has_int ? 2 : 1);
    // Held in a PyRef so that a failure in the steps below still drops the array.
    PyRef array = PyRef::steal(wrap_ndarray(F64Array::from_values(std::move(flat.shape), flat.values)));
    PyRef code_object = check_ref(PyLong_FromLong(code));
    // PyTuple_Pack takes references of its own, so both PyRefs still release theirs on return.
    return check(PyTuple_Pack(2, array.get(), code_object.get()));
}

// With both arguments bad, the fill value's error is the one raised, as the shape is read only
// inside filled_array.
PyObject* creation_full(PyObject*, const Arguments& args) {
    double value = float_arg(args[1]);  // before the shape, by design
    return filled_array(args[0], value);
}

// Here the array is converted ahead of the value, the reverse of creation_full, and a zero value
// is filled like any other.
PyObject* creation_full_like(PyObject*, const Arguments& args) {
    Shape shape;
    double value;
    {
        ArrayArg a(args[0]);
        value = float_arg(args[1]);
        shape = a->data.shape();
    }
    return wrap_ndarray(F64Array::filled(std::move(shape), value));
}

PyObject* creation_eye(PyObject*, const Arguments& args) {
    std::uint64_t n = u64_arg(args[0]);
    // None for the column count means a square matrix: n = 3 gives 3 by 3.
    std::uint64_t m = args[1].is_none() ? n : u64_arg(args[1]);
    std::int32_t k = offset_arg(args[2]);
    return wrap_ndarray(eye_matrix(n, m, k));
}

PyObject* creation_arange(PyObject*, const Arguments& args) {
    // Separate statements fix the order of conversion; C++ leaves the order open for arguments
    // written inside one call.
    double start = float_arg(args[0]);
    double stop = float_arg(args[1]);
    double step = float_arg(args[2]);
    return wrap_ndarray(arange_values(start, stop, step));
}

PyObject* creation_linspace(PyObject*, const Arguments& args) {
    double start = float_arg(args[0]);
    double stop = float_arg(args[1]);
    std::uint64_t num = u64_arg(args[2]);
    bool endpoint = bool_arg(args[3]);
    return wrap_ndarray(linspace_core(num, endpoint, start, stop));
}

PyObject* creation_logspace(PyObject*, const Arguments& args) {
    double start = float_arg(args[0]);
    double stop = float_arg(args[1]);
    std::uint64_t num = u64_arg(args[2]);
    double base = float_arg(args[3]);
    return wrap_ndarray(logspace_values(start, stop, num, base));
}

PyObject* creation_geomspace(PyObject*, const Arguments& args) {
    double start = float_arg(args[0]);
    double stop = float_arg(args[1]);
    std::uint64_t num = u64_arg(args[2]);
    return wrap_ndarray(geomspace_values(start, stop, num));
}

PyObject* creation_meshgrid(PyObject*, const Arguments& args) {
    // The keyword is checked before the inputs are looked at. Only the exact text ij gives true,
    // every other string gives false.
    const bool ij = with_note(args.keyword_only(), [](PyObject* indexing) {
        if (!PyUnicode_Check(indexing)) throw wrong_class_error(indexing, "str");
        return PyUnicode_CompareWithASCIIString(indexing, "ij") == 0;
    });
    PyObject* inputs = args.rest();
    const Py_ssize_t k = PyTuple_GET_SIZE(inputs);
    if (k == 0) throw_value_error("Need at least one array");
    std::vector<F64Array> axes;
    axes.reserve(static_cast<std::size_t>(k));
    for (Py_ssize_t j = 0; j < k; ++j) {
        // An owned copy, so its data can be moved into axes without touching the caller's array.
        NdArray copy = extract_ndarray_owned(PyTuple_GET_ITEM(inputs, j));
        // A 0-d input is refused too; the axes gathered so far are freed as the exception unwinds.
        if (copy.data.ndim() != 1) throw_value_error("All inputs must be 1-D arrays");
        axes.push_back(std::move(copy.data));
    }
    std::vector<F64Array> grids = meshgrid_axes(axes, ij);
    // PyTuple_SET_ITEM takes over each new reference. Should wrapping a grid throw midway, the
    // PyRef drops the tuple with the grids already placed, and its unfilled slots are null, which
    // tuple deallocation accepts.
    PyRef tuple = check_ref(PyTuple_New(k));
    for (Py_ssize_t j = 0; j < k; ++j)
        PyTuple_SET_ITEM(tuple.get(), j, wrap_ndarray(std::move(grids[static_cast<std::size_t>(j)])));
    return tuple.release();
}

}  // namespace th

// The creation bodies: each converts its arguments in parameter order (the
// first bad one is reported, with a note naming it), builds the array with
// a core and wraps it.
#include "creation/creation.h"

#include <limits>

#include "creation/creation_kernels.h"
#include "ndarray/convert.h"

namespace th {
namespace {

using creation::arange_values;
using creation::eye_matrix;
using creation::geomspace_values;
using creation::linspace_core;
using creation::logspace_values;
using creation::meshgrid_axes;

const Signature kArraySig{"array", nullptr, {"data"}, 1, 1};
const Signature kBuildArraySig{"build_array", nullptr, {"data"}, 1, 1};
const Signature kZerosSig{"zeros", nullptr, {"shape"}, 1, 1};
const Signature kOnesSig{"ones", nullptr, {"shape"}, 1, 1};
const Signature kEmptySig{"empty", nullptr, {"shape"}, 1, 1};
const Signature kFullSig{"full", nullptr, {"shape", "fill_value"}, 2, 2};
const Signature kEyeSig{"eye", nullptr, {"n", "m", "k"}, 3, 1};
const Signature kArangeSig{"arange", nullptr, {"start", "stop", "step"}, 3, 2};
const Signature kLinspaceSig{"linspace", nullptr, {"start", "stop", "num", "endpoint"}, 4, 2};
const Signature kLogspaceSig{"logspace", nullptr, {"start", "stop", "num", "base"}, 4, 4};
const Signature kGeomspaceSig{"geomspace", nullptr, {"start", "stop", "num"}, 3, 3};
const Signature kZerosLikeSig{"zeros_like", nullptr, {"a"}, 1, 1};
const Signature kOnesLikeSig{"ones_like", nullptr, {"a"}, 1, 1};
const Signature kEmptyLikeSig{"empty_like", nullptr, {"a"}, 1, 1};
const Signature kFullLikeSig{"full_like", nullptr, {"a", "fill_value"}, 2, 2};
const Signature kMeshgridSig{"meshgrid", nullptr, {}, 0, 0, "indexing", false};

double float_arg(PyObject* object, const char* name) {
    return with_note(name, [&] { return to_double(object); });
}
std::uint64_t count_arg(PyObject* object, const char* name) {
    return with_note(name, [&] { return to_u64(object); });
}

// A diagonal offset: a signed 32-bit integer.
std::int32_t offset_arg(PyObject* object, const char* name) {
    return with_note(name, [&] {
        PyRef index = check_ref(PyNumber_Index(object));
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
        if (v == -1 && PyErr_Occurred()) throw_fetched();
        if (overflow || v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
            throw Error(ErrorKind::Overflow, "out of range integral type conversion attempted");
        return static_cast<std::int32_t>(v);
    });
}

PyObject* filled_array(PyObject* shape_object, double value) {
    Shape shape = extract_shape(shape_object);
    return wrap_ndarray(value == 0.0 && !std::signbit(value) ? F64Array::zeros(std::move(shape))
                                                               : F64Array::filled(std::move(shape), value));
}

// The `_like` family: a real array of the shape of `a`'s data.
PyObject* filled_like(PyObject* a_object, double value) {
    Shape shape;
    {
        ArrayArg a(a_object, "a");
        shape = a->data.shape();
    }
    return wrap_ndarray(value == 0.0 && !std::signbit(value) ? F64Array::zeros(std::move(shape))
                                                               : F64Array::filled(std::move(shape), value));
}

// The bodies that take only a shape, or only an array, and fill with a constant.
template <const Signature& Sig, double Value>
PyObject* shape_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Args<1> p(Sig, args, nargs, kwnames);
    return filled_array(p[0], Value);
}
template <const Signature& Sig, double Value>
PyObject* like_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Args<1> p(Sig, args, nargs, kwnames);
    return filled_like(p[0], Value);
}

}  // namespace

PyObject* creation_array(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Args<1> p(kArraySig, args, nargs, kwnames);
    return wrap_ndarray(to_ndarray(p[0]));
}

PyObject* creation_build_array(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Args<1> p(kBuildArraySig, args, nargs, kwnames);
    FlatBuildData flat = parse_build_array(p[0]);
    // The code the Python layer maps to its dtype: float, else bool-only, else int.
    long code = flat.has_float ? 0 : (flat.has_bool && !flat.has_int ? 2 : 1);
    PyRef array = PyRef::steal(wrap_ndarray(F64Array::from_values(std::move(flat.shape), flat.values)));
    PyRef code_object = check_ref(PyLong_FromLong(code));
    return check(PyTuple_Pack(2, array.get(), code_object.get()));
}

PyObject* creation_zeros(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return shape_body<kZerosSig, 0.0>(args, nargs, kwnames);
}

PyObject* creation_ones(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return shape_body<kOnesSig, 1.0>(args, nargs, kwnames);
}

// Zero-filled like `zeros`: no function hands out uninitialised storage.
PyObject* creation_empty(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return shape_body<kEmptySig, 0.0>(args, nargs, kwnames);
}

PyObject* creation_full(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Args<2> p(kFullSig, args, nargs, kwnames);
    double value = float_arg(p[1], "fill_value");  // before the shape, by design
    return filled_array(p[0], value);
}

PyObject* creation_zeros_like(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return like_body<kZerosLikeSig, 0.0>(args, nargs, kwnames);
}

PyObject* creation_ones_like(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return like_body<kOnesLikeSig, 1.0>(args, nargs, kwnames);
}

PyObject* creation_empty_like(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return like_body<kEmptyLikeSig, 0.0>(args, nargs, kwnames);
}

PyObject* creation_full_like(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Args<2> p(kFullLikeSig, args, nargs, kwnames);
    Shape shape;
    double value;
    {
        ArrayArg a(p[0], "a");
        value = float_arg(p[1], "fill_value");
        shape = a->data.shape();
    }
    return wrap_ndarray(F64Array::filled(std::move(shape), value));
}

PyObject* creation_eye(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Args<3> p(kEyeSig, args, nargs, kwnames);
    std::uint64_t n = count_arg(p[0], "n");
    std::uint64_t m = (!p[1] || p[1] == Py_None) ? n : count_arg(p[1], "m");
    std::int32_t k = p[2] ? offset_arg(p[2], "k") : 0;
    return wrap_ndarray(eye_matrix(n, m, k));
}

PyObject* creation_arange(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Args<3> p(kArangeSig, args, nargs, kwnames);
    double start = float_arg(p[0], "start");
    double stop = float_arg(p[1], "stop");
    double step = p[2] ? float_arg(p[2], "step") : 1.0;
    return wrap_ndarray(arange_values(start, stop, step));
}

PyObject* creation_linspace(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Args<4> p(kLinspaceSig, args, nargs, kwnames);
    double start = float_arg(p[0], "start");
    double stop = float_arg(p[1], "stop");
    std::uint64_t num = p[2] ? count_arg(p[2], "num") : 50;
    bool endpoint = p[3] ? with_note("endpoint", [&] { return py_extract_bool(p[3]); }) : true;
    return wrap_ndarray(linspace_core(num, endpoint, start, stop));
}

PyObject* creation_logspace(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Args<4> p(kLogspaceSig, args, nargs, kwnames);
    double start = float_arg(p[0], "start");
    double stop = float_arg(p[1], "stop");
    std::uint64_t num = count_arg(p[2], "num");
    double base = float_arg(p[3], "base");
    return wrap_ndarray(logspace_values(start, stop, num, base));
}

PyObject* creation_geomspace(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Args<3> p(kGeomspaceSig, args, nargs, kwnames);
    double start = float_arg(p[0], "start");
    double stop = float_arg(p[1], "stop");
    std::uint64_t num = count_arg(p[2], "num");
    return wrap_ndarray(geomspace_values(start, stop, num));
}

PyObject* creation_meshgrid(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* slot[1] = {nullptr};
    PyRef inputs = parse_args_varargs(kMeshgridSig, args, nargs, kwnames, slot);
    bool ij = false;
    if (slot[0]) {
        ij = with_note("indexing", [&] {
            if (!PyUnicode_Check(slot[0])) throw wrong_class_error(slot[0], "str");
            return PyUnicode_CompareWithASCIIString(slot[0], "ij") == 0;
        });
    }
    const Py_ssize_t k = PyTuple_GET_SIZE(inputs.get());
    if (k == 0) throw_value_error("Need at least one array");
    std::vector<F64Array> axes;
    axes.reserve(static_cast<std::size_t>(k));
    for (Py_ssize_t j = 0; j < k; ++j) {
        NdArray copy = extract_ndarray_owned(PyTuple_GET_ITEM(inputs.get(), j));
        if (copy.data.ndim() != 1) throw_value_error("All inputs must be 1-D arrays");
        axes.push_back(std::move(copy.data));
    }
    std::vector<F64Array> grids = meshgrid_axes(axes, ij);
    PyRef tuple = check_ref(PyTuple_New(k));
    for (Py_ssize_t j = 0; j < k; ++j)
        PyTuple_SET_ITEM(tuple.get(), j, wrap_ndarray(std::move(grids[static_cast<std::size_t>(j)])));
    return tuple.release();
}

}  // namespace th

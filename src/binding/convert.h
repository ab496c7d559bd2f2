// Python objects into arrays, and arrays into Python objects.
#pragma once

#include <optional>
#include <type_traits>
#include <vector>

#include "binding/binding.h"
#include "core/f64array.h"

namespace th {

// Nested lists of numbers (and objects with `tolist`) as flat values.
struct FlatData {
    std::vector<double> values;
    Shape shape;
};
// The complex-aware form: tuples and complex numbers too.
struct FlatComplexData {
    std::vector<double> real;
    std::vector<double> imag;
    Shape shape;
    bool has_complex = false;
};
// The form `build_array` reads, with the kinds of number met.
struct FlatBuildData {
    std::vector<double> values;
    Shape shape;
    bool has_float = false;
    bool has_int = false;
    bool has_bool = false;
};

// One number as the complex-aware parser reads a leaf: an instance of
// complex (subclasses included) as its real and imaginary values, any
// other number the float conversion accepts as that value with 0.0 beside
// it. Nothing (the error is dropped) for an object that is no number.
struct ScalarValue {
    double real;
    double imag;
    bool is_complex;
};
std::optional<ScalarValue> read_scalar(PyObject* object);

FlatData parse_nested(PyObject* object);
FlatComplexData parse_nested_complex(PyObject* object);
FlatBuildData parse_build_array(PyObject* object);
// Any accepted object as an array value: the real parser first, then the
// complex-aware one; the second one's error is reported.
NdArray to_ndarray(PyObject* object);
// One integer, or a tuple or list of them.
Shape extract_shape(PyObject* object);

// Arrays into nested lists of floats (complex numbers for a complex array);
// a 0-d array gives a bare number.
PyObject* array_to_pylist(const ArrayView& view);
PyObject* complex_to_pylist(const ArrayView& real, const ArrayView& imag);
PyObject* ndarray_to_pylist(const NdArray& value);
PyObject* shape_to_tuple(const Shape& shape);

// Walks a list's items with one critical-section step per item, stopping at
// the smaller of the starting and the current length; f(item) gets a
// borrowed reference held alive for the call. An f that returns bool stops
// the walk by returning false. Returns the items visited.
template <class F>
Py_ssize_t for_each_list_item(PyObject* list, Py_ssize_t start_length, F&& f) {
    Py_ssize_t i = 0;
    for (;; ++i) {
        PyObject* item = nullptr;
        Py_BEGIN_CRITICAL_SECTION(list);
        Py_ssize_t now = PyList_GET_SIZE(list);
        // The item is taken under the list's own lock. PyList_GetItemRef
        // would take that lock again on its slow path, and a nested section
        // on the same object may suspend this one (3.13), letting another
        // thread shrink the list in between and leaving an IndexError set.
        if (i < start_length && i < now) item = Py_NewRef(PyList_GET_ITEM(list, i));
        Py_END_CRITICAL_SECTION();
        if (!item) break;
        PyRef hold = PyRef::steal(item);
        if constexpr (std::is_same_v<std::invoke_result_t<F&, PyObject*>, bool>) {
            if (!f(item)) return i + 1;
        } else {
            f(item);
        }
    }
    return i;
}

// The current length of a list, read inside its critical section.
inline Py_ssize_t list_length(PyObject* list) {
    Py_ssize_t n;
    Py_BEGIN_CRITICAL_SECTION(list);
    n = PyList_GET_SIZE(list);
    Py_END_CRITICAL_SECTION();
    return n;
}

}  // namespace th

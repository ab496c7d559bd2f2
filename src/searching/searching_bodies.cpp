// Bodies of the searching group. Only the real part of an array is read and
// every result is real. All run attached on the calling thread; the
// three-argument where hands its element choice to the pool while the
// caller waits attached (the choice touches only its own vectors).
#include "binding/arrays.h"
#include "binding/convert.h"
#include "binding/declare.h"
#include "searching/searching_kernels.h"

namespace th {
namespace {

using CoordinateLists = std::vector<std::vector<std::uint64_t>>;

PyObject* wrap_vector(const std::vector<double>& values) {
    return wrap_ndarray(F64Array::from_values(Shape{values.size()}, values));
}

// Indices leave as doubles, like every array element here, so a position is exact up to 2**53. The
// storage starts uninitialized and the loop writes each element once.
PyObject* wrap_indices(const std::vector<std::uint64_t>& list) {
    F64Array out = F64Array::uninitialized(Shape{list.size()});
    for (std::size_t i = 0; i < list.size(); ++i) out.origin()[i] = static_cast<double>(list[i]);
    return wrap_ndarray(std::move(out));
}

// Each list as a 1-D array, into a new list or tuple; a failure part-way
// releases what was made.
PyObject* lists_to_arrays(const CoordinateLists& lists, bool as_tuple) {
    const auto n = static_cast<Py_ssize_t>(lists.size());
    // The new container's slots start null and the SET_ITEM macros take over each array's
    // reference. If making array k throws, `out` releases the container with the k arrays already
    // in it, and the null slots are skipped.
    PyRef out = check_ref(as_tuple ? PyTuple_New(n) : PyList_New(n));
    for (Py_ssize_t k = 0; k < n; ++k) {
        PyObject* array = wrap_indices(lists[static_cast<std::size_t>(k)]);
        if (as_tuple)
            PyTuple_SET_ITEM(out.get(), k, array);
        else
            PyList_SET_ITEM(out.get(), k, array);
    }
    return out.release();
}

// Builds a list of lists of Python ints. Each inner list is filled under its own PyRef and handed
// to the outer one only when complete, so a failing int releases both levels.
PyObject* lists_to_ints(const CoordinateLists& lists) {
    PyRef out = check_ref(PyList_New(static_cast<Py_ssize_t>(lists.size())));
    for (std::size_t k = 0; k < lists.size(); ++k) {
        PyRef list = check_ref(PyList_New(static_cast<Py_ssize_t>(lists[k].size())));
        for (std::size_t i = 0; i < lists[k].size(); ++i)
            PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), check(PyLong_FromUnsignedLongLong(lists[k][i])));
        PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(k), list.release());
    }
    return out.release();
}

// Shared by the function and the method, so both give the same answer. Room is not reserved: with
// many axes and few hits that would hold ndim times the element count for nothing. A 0-d array
// gives one list, [[0]] or [[]].
PyObject* nonzero_of(const NdArray& a) { return lists_to_ints(searching::nonzero_indices(a.data.view(), false)); }

// An optional array argument: None is "not given".
std::optional<ArrayArg> optional_array(const Param& p) {
    if (p.is_none()) return std::nullopt;
    // Builds the ArrayArg inside the optional, so the type need be neither copied nor moved.
    return std::optional<ArrayArg>(std::in_place, p);
}

// The pointer returned is borrowed from the argument, so it must not be released here or outlive
// the call. Subclasses of list pass the check.
PyObject* list_arg(const Param& p) {
    return with_note(p, [](PyObject* object) {
        if (!PyList_Check(object)) throw wrong_class_error(object, "list");
        return object;
    });
}

// The copies of a list's items, in order; at most `length` of them.
std::vector<NdArray> copied_items(PyObject* list, Py_ssize_t length) {
    std::vector<NdArray> copies;
    for (Py_ssize_t i = 0; i < length; ++i) {
        // The item is fetched anew by index with a bounds check and held by its own reference
        // while it is converted, so a list changed during an earlier conversion can't leave a
        // dangling item.
        PyRef item = check_ref(PySequence_GetItem(list, i));
        copies.push_back(extract_ndarray_owned(item.get()));
    }
    return copies;
}

}  // namespace

PyObject* searching_where(PyObject*, const Arguments& args) {
    ArrayArg condition(args[0]);
    std::optional<ArrayArg> x = optional_array(args[1]);
    std::optional<ArrayArg> y = optional_array(args[2]);
    // Differs only when exactly one of the two was given; after this, testing x alone decides
    // between the two forms.
    if (x.has_value() != y.has_value()) throw_type_error("Both x and y must be provided together");
    if (!x) return lists_to_arrays(searching::nonzero_indices(condition->data.view(), true), true);
    // Elements pair up by flat row-major position, with no broadcasting, and the result takes the
    // condition's shape: for a (2, 2) condition and an x of shape (4,), x[3] is the candidate for
    // place [1][1].
    std::vector<double> chosen =
        searching::choose(condition->data.to_vector(), (*x)->data.to_vector(), (*y)->data.to_vector());
    return wrap_ndarray(F64Array::from_values(condition->data.shape(), chosen));
}

PyObject* searching_nonzero(PyObject*, const Arguments& args) {
    ArrayArg a(args[0]);
    return nonzero_of(*a);
}

PyObject* searching_nonzero_method(PyObject* self, const Arguments&) {
    SelfShared a(self);
    return nonzero_of(*a);
}

PyObject* searching_nonzero_arrs(PyObject*, const Arguments& args) {
    ArrayArg a(args[0]);
    return lists_to_arrays(searching::nonzero_indices(a->data.view(), false), false);
}

PyObject* searching_argwhere(PyObject*, const Arguments& args) {
    ArrayArg a(args[0]);
    const std::size_t ndim = a->data.ndim();
    // A 0-d array has no coordinates to list, so the row count alone carries the answer: shape (1,
    // 0) for a non-zero element, (0, 0) for a zero. Neither holds any element.
    if (ndim == 0) {
        const bool hit = searching::any_element_nonzero(a->data.view());
        return wrap_ndarray(F64Array::zeros(Shape{hit ? std::size_t{1} : std::size_t{0}, 0}));
    }
    CoordinateLists lists = searching::nonzero_indices(a->data.view(), true);
    // At least one list exists since ndim is not 0, and all have equal length because each hit
    // appends to every one of them.
    const std::size_t k = lists[0].size();
    F64Array out = F64Array::uninitialized(Shape{k, ndim});
    // Turns one list per axis into one row per hit. For [[0, 5], [7, 0]] the lists are {0, 1} and
    // {1, 0}, and the rows written are (0, 1) and (1, 0).
    double* to = out.origin();
    for (std::size_t i = 0; i < k; ++i)
        for (std::size_t j = 0; j < ndim; ++j) *to++ = static_cast<double>(lists[j][i]);
    return wrap_ndarray(std::move(out));
}

PyObject* searching_flatnonzero(PyObject*, const Arguments& args) {
    ArrayArg a(args[0]);
    return wrap_vector(searching::flat_nonzero_positions(a->data.view()));
}

PyObject* searching_count_nonzero(PyObject*, const Arguments& args) {
    ArrayArg a(args[0]);
    return check(PyLong_FromUnsignedLongLong(searching::count_nonzero_elements(a->data.view(), 0)));
}

PyObject* searching_extract(PyObject*, const Arguments& args) {
    ArrayArg condition(args[0]);
    ArrayArg a(args[1]);
    // Both operands are read flat, so their shapes need not agree; positions past the shorter one
    // are ignored.
    return wrap_vector(searching::extract(condition->data.to_vector(), a->data.to_vector()));
}

PyObject* searching_select_rs(PyObject*, const Arguments& args) {
    PyObject* condlist = list_arg(args[0]);
    PyObject* choicelist = list_arg(args[1]);
    const double fallback = float_arg(args[2]);
    const Py_ssize_t n = list_length(condlist);
    // An empty list must stop here, because the result's shape and size come from conditions[0]
    // below.
    if (n == 0) throw_value_error("condlist must not be empty");
    if (list_length(choicelist) != n) throw_value_error("condlist and choicelist must have the same length");
    // Every item is copied before choosing starts, so the loop below reads only its own arrays.
    std::vector<NdArray> conditions = copied_items(condlist, n);
    std::vector<NdArray> choices = copied_items(choicelist, n);
    const Shape shape = conditions[0].data.shape();
    std::vector<double> out(conditions[0].data.size(), fallback);
    for (std::size_t j = 0; j < conditions.size(); ++j) {
        const F64Array& c = conditions[j].data;
        const F64Array& v = choices[j].data;
        // The loop indexes straight from origin(), which matches logical order only in a row-major
        // layout.
        if (!c.is_row_major()) throw_value_error("Non-contiguous condition array");
        if (!v.is_row_major()) throw_value_error("Non-contiguous choice array");
        // Later conditions overwrite earlier ones: the last true one wins.
        const std::size_t m = std::min({c.size(), out.size(), v.size()});
        // Places beyond the shortest operand keep what they had. With conditions [1, 1, 0] and [0,
        // 1, 0], choices [10, 20, 30] and [5, 6, 7] and default -1, the result is [10, 6, -1].
        for (std::size_t k = 0; k < m; ++k)
            if (searching::is_nonzero(c.origin()[k])) out[k] = v.origin()[k];
    }
    return wrap_ndarray(F64Array::from_values(shape, out));
}

PyObject* searching_ix_rs(PyObject*, const Arguments& args) {
    PyObject* items = with_note(args[0], [](PyObject* object) {
        if (!PyTuple_Check(object)) throw wrong_class_error(object, "tuple");
        return object;
    });
    const Py_ssize_t n = PyTuple_GET_SIZE(items);
    std::vector<std::vector<double>> values;
    for (Py_ssize_t i = 0; i < n; ++i) {
        // A nested item is flattened to one vector, since each item spans a single axis of the
        // mesh.
        FlatData flat = parse_nested(PyTuple_GET_ITEM(items, i));
        values.push_back(F64Array::from_values(flat.shape, flat.values).to_vector());
    }
    PyRef out = check_ref(PyTuple_New(n));
    for (Py_ssize_t j = 0; j < n; ++j) {
        std::vector<double>& v = values[static_cast<std::size_t>(j)];
        // Starts as n ones, then axis j gets the item's length: items of 2 and 3 values give
        // shapes (2, 1) and (1, 3), which broadcast to (2, 3). An empty tuple gives an empty
        // tuple.
        Shape shape(static_cast<std::size_t>(n), 1);
        shape[static_cast<std::size_t>(j)] = v.size();
        PyTuple_SET_ITEM(out.get(), j, wrap_ndarray(F64Array::from_values(std::move(shape), v)));
    }
    return out.release();
}

PyObject* searching_arange_arrays(PyObject*, const Arguments& args) {
    const Shape shape = extract_shape(args[0].object());
    // Every length is bounded before anything is allocated: a byte count
    // that overflows is a ShapeError, not a wrapped allocation size.
    for (std::size_t d : shape) checked_element_count(Shape{d});
    // The arrays stay one-dimensional: shape (2, 3) gives [0, 1] and [0, 1, 2], and an empty shape
    // gives an empty tuple.
    PyRef out = check_ref(PyTuple_New(static_cast<Py_ssize_t>(shape.size())));
    for (std::size_t k = 0; k < shape.size(); ++k)
        PyTuple_SET_ITEM(out.get(), static_cast<Py_ssize_t>(k), wrap_ndarray(searching::counting(shape[k])));
    return out.release();
}

}  // namespace th

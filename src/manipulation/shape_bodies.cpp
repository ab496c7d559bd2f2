// The shape members of `ndarray` (T, reshape, flatten/ravel, squeeze,
// repeat, resize) and the NdArray cores the manipulation group shares.
#include <string>

#include "binding/convert.h"
#include "manipulation/manipulation_bodies.h"
#include "manipulation/manipulation_kernels.h"

namespace th {
namespace {

using manip::both_parts;


// The entries of a reshape target: few, so kept inline.
using Entries = SmallVec<std::int64_t>;

// The target of a reshape as signed entries: a tuple item by item, else one
// integer, else a list item by item. Item errors pass through unchanged.
Entries reshape_target(PyObject* target) {
    Entries entries;
    if (PyTuple_Check(target)) {
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(target); ++i) entries.push_back(to_i64(PyTuple_GET_ITEM(target, i)));
        return entries;
    }
    long long single = PyLong_AsLongLong(target);
    if (!(single == -1 && PyErr_Occurred())) return {single};
    discard_error();
    if (PyList_Check(target)) {
        for_each_list_item(target, list_length(target), [&](PyObject* item) { entries.push_back(to_i64(item)); });
        return entries;
    }
    throw_type_error("Shape must be a tuple, list, or integer");
}

Error cannot_reshape(std::size_t n, const Entries& entries) {
    std::string text = "cannot reshape array of size " + std::to_string(n) + " into shape [";
    for (std::size_t i = 0; i < entries.size(); ++i) text += (i ? ", " : "") + std::to_string(entries[i]);
    return Error(ErrorKind::Value, text + "]");
}

Error invalid_dimension(std::int64_t entry) {
    return Error(ErrorKind::Value, std::to_string(entry) + " is not a valid dimension size");
}

// The resolved lengths of a reshape of n elements. Every product is checked:
// a wrapped product must never pass for the element count.
Shape resolve_reshape(std::size_t n, const Entries& entries) {
    std::size_t unknowns = 0;
    for (std::int64_t e : entries) unknowns += e == -1;
    if (unknowns > 1) throw_value_error("can only specify one unknown dimension");
    std::size_t known = 1;
    if (unknowns == 1) {
        for (std::int64_t e : entries)
            if (e >= 2 && !checked_mul(known, static_cast<std::size_t>(e), known)) throw cannot_reshape(n, entries);
        if (known == 0 || n % known != 0) throw cannot_reshape(n, entries);
    }
    // Every entry is judged before the lengths are multiplied: an invalid
    // entry is reported even after lengths whose product overflows.
    Shape shape;
    for (std::int64_t e : entries) {
        if (e == -1 && unknowns == 1)
            shape.push_back(n / known);
        else if (e > 0)
            shape.push_back(static_cast<std::size_t>(e));
        else
            throw invalid_dimension(e);
    }
    std::size_t product = 1;
    for (std::size_t length : shape)
        if (!checked_mul(product, length, product)) throw cannot_reshape(n, entries);
    if (product != n) throw cannot_reshape(n, entries);
    return shape;
}

}  // namespace

NdArray transpose_ndarray(const NdArray& array) { return both_parts(array, manip::transpose_data); }

NdArray flatten_ndarray(const NdArray& array) { return both_parts(array, manip::flatten_data); }

NdArray reshape_ndarray(const NdArray& array, PyObject* target) {
    Entries entries = reshape_target(target);
    Shape shape = resolve_reshape(array.data.size(), entries);
    return both_parts(array, [&](const F64Array& part) { return manip::reshape_data(part, shape); });
}

NdArray squeeze_ndarray(const NdArray& array) { return both_parts(array, manip::squeeze_data); }

PyObject* ndarray_T(PyObject* self) {
    SelfShared a(self);
    return wrap_ndarray(transpose_ndarray(*a));
}

PyObject* ndarray_reshape(PyObject* self, const Arguments& args) {
    SelfShared a(self);
    return wrap_ndarray(reshape_ndarray(*a, args[0].object()));
}

PyObject* ndarray_flatten(PyObject* self, const Arguments&) {
    SelfShared a(self);
    return wrap_ndarray(flatten_ndarray(*a));
}

PyObject* ndarray_squeeze(PyObject* self, const Arguments&) {
    SelfShared a(self);
    return wrap_ndarray(squeeze_ndarray(*a));
}

PyObject* ndarray_repeat(PyObject* self, const Arguments& args) {
    SelfShared a(self);
    std::uint64_t repeats = u64_arg(args[0]);
    std::optional<std::int64_t> axis = optional_i64_arg(args[1]);
    std::optional<std::size_t> resolved;
    if (axis) resolved = resolve_axis(*axis, a->data.ndim(), AxisWording::Plain);
    return wrap_ndarray(manip::repeat_data(a->data, repeats, resolved));
}

PyObject* ndarray_resize(PyObject* self, const Arguments& args) {
    SelfExclusive a(self);
    Shape shape = extract_shape(args[0].object());
    // A live export still points at the old storage.
    if (a.object()->exports.load(std::memory_order_acquire) > 0)
        throw Error(ErrorKind::Buffer, "cannot resize an array that is exported");
    F64Array resized = manip::cyclic_resize(a->data, std::move(shape));
    a->data = std::move(resized);
    a->imag.reset();
    Py_RETURN_NONE;
}

}  // namespace th

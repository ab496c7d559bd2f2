#include "binding/arrays.h"

#include <new>

namespace th {

// The slots of the class, with the methods of every group (ndarray_members.cpp).
PyType_Slot* ndarray_slots();

namespace {

ClassCell g_ndarray_cell;

const char kNdarrayDoc[] =
    "ndarray(data)\n--\n\n"
    "A multi-dimensional array of float64 values. `data` is always the real part "
    "and keeps the array's shape; `imag` holds the imaginary part, of the same shape, "
    "for a complex array and is absent for a real one.";

const ClassSpec& ndarray_spec() {
    static const ClassSpec spec{"ndarray", kNdarrayDoc, sizeof(NdArrayObject), ndarray_slots(), true};
    return spec;
}

}  // namespace

PyTypeObject* ndarray_type() { return class_object_or_fault(g_ndarray_cell, ndarray_spec()); }

void add_ndarray_class(PyObject* module) { module_add_class(module, g_ndarray_cell, ndarray_spec()); }

PyObject* wrap_ndarray_as(PyTypeObject* cls, NdArray&& value) {
    // Every member is constructed below, so the memory is not cleared first
    // as the generic allocation would; the class has no instance dict, no
    // weak references and no garbage-collector header to set up, and its
    // inherited tp_free is PyObject_Free.
    PyObject* object = PyObject_Init(static_cast<PyObject*>(PyObject_Malloc(sizeof(NdArrayObject))), cls);
    if (!object) throw_fetched();
    NdArrayObject* array = as_ndarray(object);
    new (&array->value) NdArray(std::move(value));
    new (&array->borrow) BorrowFlag();
    new (&array->exports) std::atomic<std::int64_t>(0);
    new (&array->length) std::atomic<Py_ssize_t>(kept_length(array->value));
    return object;
}

PyObject* wrap_ndarray(NdArray&& value) { return wrap_ndarray_as(ndarray_type(), std::move(value)); }

// The release step of the class: the value first, then the object's memory.
void ndarray_dealloc(PyObject* self) {
    NdArrayObject* array = as_ndarray(self);
    PyTypeObject* type = Py_TYPE(self);
    array->value.~NdArray();
    type->tp_free(self);
    Py_DECREF(type);  // instances of heap types hold their class
}

ArrayArg::ArrayArg(PyObject* object, const char* name) {
    try {
        if (!is_ndarray(object)) throw wrong_class_error(object, "ndarray");
        NdArrayObject* array = as_ndarray(object);
        borrow_ = SharedBorrow(array->borrow);
        object_ = array;
    } catch (...) {
        rethrow_with_note(name);
    }
}

std::optional<NdArray> try_extract_ndarray_owned(PyObject* object, OwnedFailure& why) {
    if (!is_ndarray(object)) {
        why = OwnedFailure::NotAnArray;
        return std::nullopt;
    }
    NdArrayObject* array = as_ndarray(object);
    if (!array->borrow.try_shared()) {
        why = OwnedFailure::Borrowed;
        return std::nullopt;
    }
    struct Release {
        BorrowFlag& flag;
        ~Release() { flag.release_shared(); }
    } release{array->borrow};
    return array->value.copy();
}

NdArray extract_ndarray_owned(PyObject* object) {
    OwnedFailure why{};
    std::optional<NdArray> value = try_extract_ndarray_owned(object, why);
    if (!value) {
        if (why == OwnedFailure::NotAnArray) throw wrong_class_error(object, "ndarray");
        throw borrow_error();
    }
    return std::move(*value);
}

}  // namespace th

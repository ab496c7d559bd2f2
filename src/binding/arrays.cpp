// The crossings between `ndarray` objects and array values. The class
// object lives in a cell here; the class's folder gives its spec (slots and
// methods) when the module adds it, so this layer reaches no group.
#include "binding/arrays.h"

#include <new>

namespace th {

namespace {

ClassCell g_array_cell;
std::atomic<const ClassSpec*> g_array_spec{nullptr};

}  // namespace

PyTypeObject* ndarray_type() {
    const ClassSpec* spec = g_array_spec.load(std::memory_order_acquire);
    if (!spec) throw InternalFault("the array class is used before the module added it");
    return class_object_or_fault(g_array_cell, *spec);
}

void add_array_class(PyObject* module, const ClassSpec& spec) {
    g_array_spec.store(&spec, std::memory_order_release);
    module_add_class(module, g_array_cell, spec);
}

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

#include "ndarray/ndarray.h"

#include "binding/arrays.h"

namespace th {

// The slots of the class, with the methods of every group (ndarray_members.cpp).
PyType_Slot* ndarray_slots();

namespace {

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

void add_ndarray_class(PyObject* module) { add_array_class(module, ndarray_spec()); }

// The release step of the class: the value first, then the object's memory.
void ndarray_dealloc(PyObject* self) {
    NdArrayObject* array = as_ndarray(self);
    PyTypeObject* type = Py_TYPE(self);
    array->value.~NdArray();
    type->tp_free(self);
    Py_DECREF(type);  // instances of heap types hold their class
}

}  // namespace th

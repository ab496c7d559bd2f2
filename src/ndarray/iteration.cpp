// Iteration over arrays (`ndarray_iter`) and the layout flags (`ArrayFlags`).
#include "ndarray/iteration.h"

#include <cstring>
#include <new>

namespace th {
namespace {

// ---------------------------------------------------------------- ndarray_iter

// The items are made one by one from a copy of the array taken when the
// iteration began: a copy per item up front would pay for every item twice.
struct NdArrayIterObject {
    PyObject_HEAD
    NdArray snapshot;
    std::size_t count;  // rows of the first axis, or elements of an array of at most one axis
    std::size_t position;
    BorrowFlag borrow;
};

void iter_dealloc(PyObject* self) {
    auto* it = reinterpret_cast<NdArrayIterObject*>(self);
    PyTypeObject* type = Py_TYPE(self);
    it->snapshot.~NdArray();
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject* iter_self(PyObject* self) { return Py_NewRef(self); }

// A copy of the sub-array at index i of the first axis: its block kept where
// it is dense, else gathered row-major.
F64Array row_copy(const F64Array& source, std::size_t i) {
    return F64Array::copy_of_view(source.view().subview(i));
}

// Item i: a row of an array of two or more axes, else a 0-d array of one
// element, never a float.
NdArray item_at(const NdArray& source, std::size_t i) {
    if (source.data.ndim() >= 2) {
        NdArray item{row_copy(source.data, i), std::nullopt};
        if (source.imag) item.imag = row_copy(*source.imag, i);
        return item;
    }
    const auto step = [](const F64Array& part) { return part.ndim() ? part.strides()[0] : 0; };
    const auto at = static_cast<std::ptrdiff_t>(i);
    NdArray item{F64Array::scalar(source.data.origin()[at * step(source.data)]), std::nullopt};
    if (source.imag) item.imag = F64Array::scalar(source.imag->origin()[at * step(*source.imag)]);
    return item;
}

PyObject* iter_next(PyObject* self) {
    auto* it = reinterpret_cast<NdArrayIterObject*>(self);
    // Advancing and handing out the item are one step under the borrow.
    ExclusiveBorrow borrow(it->borrow);
    if (it->position >= it->count) return nullptr;  // exhausted, and stays so
    NdArray item = item_at(it->snapshot, it->position);
    ++it->position;
    return wrap_ndarray(std::move(item));
}

PyType_Slot iter_slots[] = {
    {Py_tp_iter, reinterpret_cast<void*>(&unary_shim<iter_self>)},
    {Py_tp_iternext, reinterpret_cast<void*>(&unary_shim<iter_next>)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&iter_dealloc)},
    {0, nullptr},
};

ClassCell g_iter_cell;
const ClassSpec kIterSpec{"ndarray_iter", "ndarray iterator", sizeof(NdArrayIterObject), iter_slots, false};

PyObject* wrap_ndarray_iter(NdArray&& snapshot) {
    const std::size_t count = snapshot.data.ndim() >= 2 ? snapshot.data.shape()[0] : snapshot.data.size();
    PyTypeObject* type = class_object_or_fault(g_iter_cell, kIterSpec);
    PyObject* object = type->tp_alloc(type, 0);
    if (!object) throw_fetched();
    auto* it = reinterpret_cast<NdArrayIterObject*>(object);
    new (&it->snapshot) NdArray(std::move(snapshot));
    it->count = count;
    it->position = 0;
    new (&it->borrow) BorrowFlag();
    return object;
}

// ---------------------------------------------------------------- ArrayFlags

struct ArrayFlagsObject {
    PyObject_HEAD
    BorrowFlag borrow;
};

// Every answer is a constant: arrays own their storage and are always
// treated as contiguous, writeable and aligned.
template <bool Value>
PyObject* flag_getter(PyObject* self) {
    SharedBorrow borrow(reinterpret_cast<ArrayFlagsObject*>(self)->borrow);
    return Py_NewRef(Value ? Py_True : Py_False);
}

const char kFlagsText[] =
    "  C_CONTIGUOUS : true\n"
    "  F_CONTIGUOUS : true\n"
    "  OWNDATA : true\n"
    "  WRITEABLE : true\n"
    "  ALIGNED : true\n"
    "  WRITEBACKIFCOPY : false\n"
    "  UPDATEIFCOPY : false";

PyObject* flags_text(PyObject* self) {
    SharedBorrow borrow(reinterpret_cast<ArrayFlagsObject*>(self)->borrow);
    return check(PyUnicode_FromString(kFlagsText));
}

void flags_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

PyGetSetDef flags_getters[] = {
    TH_GETTER("C_CONTIGUOUS", flag_getter<true>, nullptr),
    TH_GETTER("F_CONTIGUOUS", flag_getter<true>, nullptr),
    TH_GETTER("OWNDATA", flag_getter<true>, nullptr),
    TH_GETTER("WRITEABLE", flag_getter<true>, nullptr),
    TH_GETTER("ALIGNED", flag_getter<true>, nullptr),
    TH_GETTER("WRITEBACKIFCOPY", flag_getter<false>, nullptr),
    TH_GETTER("UPDATEIFCOPY", flag_getter<false>, nullptr),
    TH_SENTINEL_GETTER,
};

PyType_Slot flags_slots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&unary_shim<flags_text>)},
    {Py_tp_str, reinterpret_cast<void*>(&unary_shim<flags_text>)},
    {Py_tp_getset, flags_getters},
    {Py_tp_dealloc, reinterpret_cast<void*>(&flags_dealloc)},
    {0, nullptr},
};

ClassCell g_flags_cell;
const ClassSpec kFlagsSpec{"ArrayFlags", "ArrayFlags - the memory-layout information of an array",
                           sizeof(ArrayFlagsObject), flags_slots, false};

}  // namespace

void add_ndarray_iter_class(PyObject* module) { module_add_class(module, g_iter_cell, kIterSpec); }

PyObject* ndarray_iter(PyObject* self) {
    NdArray snapshot;
    {
        SelfShared a(self);
        snapshot = a->copy();
    }
    return wrap_ndarray_iter(std::move(snapshot));
}

PyObject* ndarray_flags(PyObject* self) {
    SelfShared a(self);
    PyTypeObject* type = class_object_or_fault(g_flags_cell, kFlagsSpec);
    PyObject* object = type->tp_alloc(type, 0);
    if (!object) throw_fetched();
    new (&reinterpret_cast<ArrayFlagsObject*>(object)->borrow) BorrowFlag();
    return object;
}

}  // namespace th

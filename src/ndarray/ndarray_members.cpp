// The member tables of `ndarray`: its slots, its attributes, and the
// methods that every group's table gives it.
#include "ndarray/attributes.h"
#include "ndarray/buffer_export.h"
#include "indexing/item_bodies.h"
#include "ndarray/iteration.h"
#include "binding/groups.h"
#include "manipulation/manipulation_bodies.h"
#include "binding/arrays.h"
#include "ndarray/operators.h"
#include "ndarray/text_forms.h"

namespace th {

void ndarray_dealloc(PyObject* self);

namespace {

// Deletion is refused before any borrow; assignment belongs to indexing.
int ndarray_assign(PyObject* self, PyObject* key, PyObject* value) {
    if (!value) throw Error(ErrorKind::NotImplemented, "can't delete item");
    return ndarray_setitem(self, key, value);
}

// The sequence protocol reaches items through the subscript slots with a
// Python int, so a[i] behaves the same whichever protocol asks.
PyObject* ndarray_sequence_item(PyObject* self, Py_ssize_t i) noexcept {
    PyObject* index = PyLong_FromSsize_t(i);
    if (!index) return nullptr;
    PyObject* result = PyObject_GetItem(self, index);
    Py_DECREF(index);
    return result;
}

int ndarray_sequence_assign(PyObject* self, Py_ssize_t i, PyObject* value) noexcept {
    PyObject* index = PyLong_FromSsize_t(i);
    if (!index) return -1;
    int result = value ? PyObject_SetItem(self, index, value) : PyObject_DelItem(self, index);
    Py_DECREF(index);
    return result;
}

// The methods of every table, joined once; the class keeps a pointer to them.
PyMethodDef* ndarray_methods() {
    static std::vector<PyMethodDef> rows = [] {
        std::vector<PyMethodDef> all;
        for (const GroupTable* group : kMethodGroups)
            for (const PyMethodDef* row = group->methods; row->ml_name; ++row) all.push_back(*row);
        all.push_back(PyMethodDef{});
        return all;
    }();
    return rows.data();
}

PyGetSetDef ndarray_getters[] = {
    TH_GETTER("shape", ndarray_shape, nullptr),
    TH_GETTER("ndim", ndarray_ndim, nullptr),
    TH_GETTER("size", ndarray_size, nullptr),
    TH_GETTER("dtype", ndarray_dtype, nullptr),
    TH_GETTER("flags", ndarray_flags, nullptr),
    TH_GETTER("T", ndarray_T, nullptr),
    TH_GETTER("real", ndarray_real, "实部（复数数组返回实部，实数数组返回自身副本）。"),
    TH_GETTER("is_complex", ndarray_is_complex, "是否为复数数组（存在虚部）。"),
    TH_GETTER("imag", ndarray_imag, "虚部（复数数组返回虚部，实数数组返回全零数组）。"),
    TH_GETTER("__array_interface__", ndarray_array_interface, nullptr),
    TH_SENTINEL_GETTER,
};

}  // namespace

// Made on first use, after every table's rows are in place.
PyType_Slot* ndarray_slots() {
    static PyType_Slot slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&new_shim<ndarray_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&unary_shim<ndarray_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&unary_shim<ndarray_str>)},
    // len() asks the sequence slot first; filling it too spares the
    // detour through the mapping protocol.
    {Py_sq_length, reinterpret_cast<void*>(&len_shim<ndarray_len>)},
    {Py_mp_length, reinterpret_cast<void*>(&len_shim<ndarray_len>)},
    {Py_mp_subscript, reinterpret_cast<void*>(&binary_shim<ndarray_getitem>)},
    {Py_tp_iter, reinterpret_cast<void*>(&unary_shim<ndarray_iter>)},
    {Py_bf_getbuffer, reinterpret_cast<void*>(&getbuffer_shim<ndarray_getbuffer>)},
    {Py_bf_releasebuffer, reinterpret_cast<void*>(&ndarray_releasebuffer)},
    {Py_mp_ass_subscript, reinterpret_cast<void*>(&assign_shim<ndarray_assign>)},
    {Py_sq_item, reinterpret_cast<void*>(&ndarray_sequence_item)},
    {Py_sq_ass_item, reinterpret_cast<void*>(&ndarray_sequence_assign)},
    // Equality is elementwise, so arrays cannot be hashed.
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {Py_nb_add, reinterpret_cast<void*>(&binary_shim<ndarray_add>)},
    {Py_nb_subtract, reinterpret_cast<void*>(&binary_shim<ndarray_subtract>)},
    {Py_nb_multiply, reinterpret_cast<void*>(&binary_shim<ndarray_multiply>)},
    {Py_nb_true_divide, reinterpret_cast<void*>(&binary_shim<ndarray_true_divide>)},
    {Py_nb_power, reinterpret_cast<void*>(&ternary_shim<ndarray_power>)},
    {Py_nb_negative, reinterpret_cast<void*>(&unary_shim<ndarray_negative>)},
    {Py_nb_absolute, reinterpret_cast<void*>(&unary_shim<ndarray_absolute>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&compare_shim<ndarray_richcompare>)},
    {Py_tp_methods, ndarray_methods()},
    {Py_tp_getset, ndarray_getters},
    {Py_tp_dealloc, reinterpret_cast<void*>(&ndarray_dealloc)},
    {0, nullptr},
    };
    return slots;
}

}  // namespace th

// The constructor, the describing attributes, copy, astype, tolist and len
// of `ndarray`, and the module function iscomplex_cpx.
#include "ndarray/attributes.h"

#include <cmath>
#include <cstring>

#include "binding/convert.h"

namespace th {

namespace {

// The constructor is a slot, not a table row: its signature is written here.
const Signature kNewSig{"__new__", "ndarray", {"data"}, 1, 1};

const char* const kIntegerNames[] = {"i", "i8", "int", "i16", "i32", "i64", "int8", "intp", "int16", "int32", "int64"};
const char* const kComplexNames[] = {"c8", "c16", "cfloat", "complex", "cdouble", "complex64", "complex128"};

template <std::size_t N>
bool one_of(const std::string& text, const char* const (&names)[N]) {
    for (const char* name : names)
        if (text == name) return true;
    return false;
}

// Zeros of the shape of `data`, row-major: the imaginary part of a real array.
F64Array zeros_like(const F64Array& data) { return F64Array::zeros(data.shape()); }
}  // namespace

PyObject* ndarray_new(PyTypeObject* cls, PyObject* args, PyObject* kwargs) {
    PyObject* slots[1];
    parse_args_tuple_dict(kNewSig, args, kwargs, slots);
    return wrap_ndarray_as(cls, to_ndarray(slots[0]));
}

// The length kept beside the value answers without a borrow: taking and
// giving back a shared one would cost len() more than all the rest. It is
// refused under an exclusive borrow as every reader is, and the flag is
// looked at again after the length is read, so a length that an exclusive
// holder has set before letting go is never answered while it holds on.
Py_ssize_t ndarray_len(PyObject* self) {
    NdArrayObject* array = as_ndarray(self);
    if (array->borrow.held_exclusive()) throw borrow_error();
    const Py_ssize_t n = array->length.load(std::memory_order_acquire);
    if (array->borrow.held_exclusive()) throw borrow_error();
    if (n == kUnsized) throw_type_error("len() of unsized object");
    if (n == kTooLong) throw Error(ErrorKind::Overflow);
    return n;
}

PyObject* ndarray_shape(PyObject* self) {
    Shape shape;
    {
        SelfShared a(self);
        shape = a->data.shape();
    }
    return shape_to_tuple(shape);
}

PyObject* ndarray_ndim(PyObject* self) {
    SelfShared a(self);
    return check(PyLong_FromSize_t(a->data.ndim()));
}

PyObject* ndarray_size(PyObject* self) {
    SelfShared a(self);
    return check(PyLong_FromSize_t(a->data.size()));
}

PyObject* ndarray_dtype(PyObject* self) {
    SelfShared a(self);
    return check(PyUnicode_FromString(a->is_complex() ? "complex128" : "float64"));
}

PyObject* ndarray_real(PyObject* self) {
    SelfShared a(self);
    return wrap_ndarray(a->data.copy());
}

PyObject* ndarray_imag(PyObject* self) {
    SelfShared a(self);
    return wrap_ndarray(a->imag ? a->imag->copy() : zeros_like(a->data));
}

PyObject* ndarray_is_complex(PyObject* self) {
    SelfShared a(self);
    return Py_NewRef(a->is_complex() ? Py_True : Py_False);
}

PyObject* ndarray_copy(PyObject* self, const Arguments&) {
    SelfShared a(self);
    return wrap_ndarray(a->copy());
}

PyObject* ndarray_tolist(PyObject* self, const Arguments&) {
    SelfShared a(self);
    return ndarray_to_pylist(*a);
}

PyObject* ndarray_astype(PyObject* self, const Arguments& args) {
    SelfShared a(self);
    std::string name = with_note(args[0], [](PyObject* dtype) {
        if (!PyUnicode_Check(dtype)) throw wrong_class_error(dtype, "str");
        if (PyUnicode_CheckExact(dtype) && PyUnicode_IS_ASCII(dtype)) {
            // str.lower of ASCII text, without the method call: every name
            // the conversion knows is ASCII.
            std::string text(reinterpret_cast<const char*>(PyUnicode_DATA(dtype)),
                             static_cast<std::size_t>(PyUnicode_GET_LENGTH(dtype)));
            for (char& c : text)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            return text;
        }
        PyRef lowered = check_ref(PyObject_CallMethod(dtype, "lower", nullptr));
        Py_ssize_t length = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(lowered.get(), &length);
        if (!utf8) throw_fetched();
        return std::string(utf8, static_cast<std::size_t>(length));
    });
    if (one_of(name, kIntegerNames)) {
        // Rounding toward zero is the whole conversion: the values stay f64,
        // with no wrap-around and no saturation at any width.
        std::vector<double> values = a->data.to_vector();
        for (double& v : values) v = std::trunc(v);
        return wrap_ndarray(F64Array::from_values(a->data.shape(), values));
    }
    if (one_of(name, kComplexNames))
        return wrap_ndarray(NdArray{a->data.copy(), a->imag ? a->imag->copy() : zeros_like(a->data)});
    return wrap_ndarray(a->data.copy());
}

PyObject* iscomplex_cpx(PyObject*, const Arguments& args) {
    // Each item is judged as it comes, so the first that has no number for
    // its imaginary part stops the walk: the rows of a huge empty array are
    // never all gathered. The sequence's failures carry the note, an item's not.
    PyRef iterator = with_note(args[0], [](PyObject* data) { return sequence_iterator(data); });
    std::vector<double> flags;
    while (PyObject* next = PyIter_Next(iterator.get())) {
        PyRef item = PyRef::steal(next);
        PyRef imag = check_ref(PyObject_GetAttrString(item.get(), "imag"));
        double v = to_double(imag.get());
        flags.push_back(std::fabs(v) > 1e-12 ? 1.0 : 0.0);
    }
    if (PyErr_Occurred()) with_note(args[0].name(), [] { throw_fetched(); });
    return wrap_ndarray(F64Array::from_values(Shape{flags.size()}, flags));
}

}  // namespace th

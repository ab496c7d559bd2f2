// Operator bodies. The other operand is classified once: a Python number
// (applied beside every element, never made into an array), an `ndarray`
// (borrowed once, from the complex test to the end of the computation), a
// complex number, or anything else. Real work runs detached from the
// interpreter; the complex path, minus and abs() stay attached.
#include "ndarray/operators.h"

#include <optional>

#include "arithmetic/arithmetic_kernels.h"
#include "core/broadcast.h"
#include "core/comparison.h"
#include "core/complex_ops.h"
#include "binding/convert.h"
#include "core/map.h"
#include "core/functors.h"

namespace th {

namespace {

// Below this many elements detaching costs more than it can give.
constexpr std::size_t kDetachThreshold = std::size_t{1} << 14;

struct Operand {
    enum Kind : unsigned char { Number, Array, Complex, Unsupported };
    Kind kind = Unsupported;
    double real = 0.0;  // Number and Complex
    double imag = 0.0;  // Complex
    NdArrayObject* array = nullptr;
    SharedBorrow borrow;  // held while `array` is read

    bool is_complex() const noexcept { return kind == Complex || (kind == Array && array->value.is_complex()); }
};

// Whether an object is a complex number of another type than the
// interpreter's (numbers.Complex but not numbers.Real, as numpy's complex64).
// Such an object often converts to float as well, dropping its imaginary
// part; it must take the complex path instead. Asked only of objects that
// are neither floats, ints nor arrays; a failing test answers no.
bool is_other_complex_type(PyObject* other) {
    PyRef numbers = PyRef::steal(PyImport_ImportModule("numbers"));
    PyRef complex_abc = numbers ? PyRef::steal(PyObject_GetAttrString(numbers.get(), "Complex")) : PyRef();
    PyRef real_abc = complex_abc ? PyRef::steal(PyObject_GetAttrString(numbers.get(), "Real")) : PyRef();
    int is_complex = real_abc ? PyObject_IsInstance(other, complex_abc.get()) : -1;
    int is_real = is_complex == 1 ? PyObject_IsInstance(other, real_abc.get()) : 0;
    if (is_complex < 0 || is_real < 0) discard_error();
    return is_complex == 1 && is_real == 0;
}

// The other operand of an operator. Exact floats and arrays are recognised
// first (the common cases, no failed conversion); then complex numbers, of
// the interpreter's type or another; then anything the float conversion
// takes (int, bool, __float__, __index__). A failed conversion (a str,
// None, an int beyond the double range) is discarded and leaves the operand
// unsupported.
Operand classify(PyObject* other) {
    Operand o;
    if (PyFloat_CheckExact(other)) {
        o.kind = Operand::Number;
        o.real = PyFloat_AS_DOUBLE(other);
    } else if (is_ndarray(other)) {
        o.array = as_ndarray(other);
        o.borrow = SharedBorrow(o.array->borrow);
        o.kind = Operand::Array;
    } else if (PyComplex_Check(other)) {
        o.kind = Operand::Complex;
        o.real = PyComplex_RealAsDouble(other);
        o.imag = PyComplex_ImagAsDouble(other);
    } else if (!PyFloat_Check(other) && !PyLong_Check(other) && is_other_complex_type(other)) {
        Py_complex value = PyComplex_AsCComplex(other);
        if (value.real == -1.0 && PyErr_Occurred()) {
            discard_error();
        } else {
            o.kind = Operand::Complex;
            o.real = value.real;
            o.imag = value.imag;
        }
    } else {
        double v = PyFloat_AsDouble(other);
        if (v == -1.0 && PyErr_Occurred()) {
            discard_error();
        } else {
            o.kind = Operand::Number;
            o.real = v;
        }
    }
    return o;
}

// Element count of the result of two real operands (0 when they cannot broadcast).
std::size_t result_size(const ArrayView& a, const ArrayView& b) {
    Shape shape;
    if (!broadcast_shapes(a.shape, b.shape, shape)) return 0;
    std::size_t count = 1;
    for (std::size_t d : shape)
        if (!checked_mul(count, d, count)) return SIZE_MAX;
    return count;
}

// Runs native work, detached from the interpreter when it is large enough.
template <class F>
F64Array detached(std::size_t elements, F&& work) {
    return elements < kDetachThreshold ? work() : run_detached(work);
}

PyObject* not_implemented() { return Py_NewRef(Py_NotImplemented); }

// self op other (Reflected: other op self, the `ndarray` self on the right).
template <ComplexArithmetic Code, bool Reflected>
NdArray binary_operator(const NdArray& self, PyObject* other) {
    Operand o = classify(other);
    if (self.is_complex() || o.is_complex()) {
        ComplexOperand x = complex_operand(self);
        std::optional<NdArray> converted;
        ComplexOperand y;
        switch (o.kind) {
            case Operand::Number:
            case Operand::Complex: y = complex_scalar(&o.real, &o.imag); break;
            case Operand::Array: y = complex_operand(o.array->value); break;
            case Operand::Unsupported:
                converted = to_ndarray(other);
                y = complex_operand(*converted);
                break;
        }
        return Reflected ? complex_binary(y, x, Code) : complex_binary(x, y, Code);
    }
    using Ops = ArithmeticOps<Code>;
    ArrayView x = self.data.view();
    if (o.kind == Operand::Number) {
        const double s = o.real;
        return NdArray{detached(x.size(), [&] {
                           // s op x reflected, x op s forward: the number keeps its side.
                           return scalar_binary<typename Ops::Forward>(x, s, Reflected ? ScalarSide::Left
                                                                                       : ScalarSide::Right);
                       }),
                       std::nullopt};
    }
    if (o.kind != Operand::Array) throw_unsupported_operand();
    ArrayView y = o.array->value.data.view();
    using Op = std::conditional_t<Reflected, typename Ops::Reflected, typename Ops::Forward>;
    return NdArray{detached(result_size(x, y), [&] { return broadcast_binary<Op>(x, y); }), std::nullopt};
}

template <ComplexArithmetic Code>
PyObject* arithmetic_slot(PyObject* left, PyObject* right) {
    // The interpreter calls the slot with the operands in source order: an
    // array on the left computes forward, else the one on the right
    // reflected. An array being changed is refused with the borrow error,
    // never passed over as if it were no array.
    if (is_ndarray(left)) {
        SelfShared self(left);
        return wrap_ndarray(binary_operator<Code, false>(*self, right));
    }
    if (!is_ndarray(right)) return not_implemented();
    SelfShared self(right);
    return wrap_ndarray(binary_operator<Code, true>(*self, left));
}

}  // namespace

PyObject* ndarray_add(PyObject* left, PyObject* right) {
    return arithmetic_slot<ComplexArithmetic::Add>(left, right);
}
PyObject* ndarray_subtract(PyObject* left, PyObject* right) {
    return arithmetic_slot<ComplexArithmetic::Subtract>(left, right);
}
PyObject* ndarray_multiply(PyObject* left, PyObject* right) {
    return arithmetic_slot<ComplexArithmetic::Multiply>(left, right);
}
PyObject* ndarray_true_divide(PyObject* left, PyObject* right) {
    return arithmetic_slot<ComplexArithmetic::Divide>(left, right);
}

PyObject* ndarray_power(PyObject* base, PyObject* exponent, PyObject* modulus) {
    // A modulus is not supported: declining lets the interpreter raise its
    // TypeError instead of silently computing base ** exponent.
    if (modulus != Py_None) return not_implemented();
    // A number base has no reflected power: the interpreter's TypeError.
    if (!is_ndarray(base)) return not_implemented();
    SelfShared self(base);
    Operand o = classify(exponent);
    if (self->is_complex() || o.is_complex()) throw_unsupported_operand();
    ArrayView x = self->data.view();
    if (o.kind == Operand::Number) {
        const double s = o.real;
        return wrap_ndarray(detached(x.size(), [&] { return scalar_binary<ops::Power>(x, s, ScalarSide::Right); }));
    }
    if (o.kind != Operand::Array) throw_unsupported_operand();
    ArrayView y = o.array->value.data.view();
    return wrap_ndarray(detached(result_size(x, y), [&] { return broadcast_binary<ops::Power>(x, y); }));
}

PyObject* ndarray_richcompare(PyObject* self_object, PyObject* other, int code) {
    SelfShared self(self_object);
    const Comparison op = static_cast<Comparison>(code);
    Operand o = classify(other);
    if (o.kind == Operand::Complex || o.kind == Operand::Unsupported) throw_unsupported_operand();
    if (o.kind == Operand::Array) {
        const NdArray& y = o.array->value;
        if (self->is_complex() || y.is_complex()) return wrap_ndarray(compare_values(*self, y, op));
        return wrap_ndarray(
            detached(result_size(self->data.view(), y.data.view()), [&] { return compare_values(*self, y, op); }));
    }
    if (self->is_complex())
        return wrap_ndarray(complex_compare(complex_operand(*self), complex_scalar(&o.real, &o.imag), op));
    ArrayView x = self->data.view();
    const double s = o.real;
    return wrap_ndarray(detached(x.size(), [&] {
        return with_comparison(op, [&](auto f) { return scalar_binary(x, s, ScalarSide::Right, f); });
    }));
}

// Minus and abs() run attached and on the calling thread at any size, so
// their results always take the serial map's layout.
PyObject* ndarray_negative(PyObject* self_object) {
    SelfShared self(self_object);
    NdArray out{map_elements(self->data.view(), ops::Negate{}, kSerialMap), std::nullopt};
    if (self->imag) out.imag = map_elements(self->imag->view(), ops::Negate{}, kSerialMap);
    return wrap_ndarray(std::move(out));
}

PyObject* ndarray_absolute(PyObject* self_object) {
    SelfShared self(self_object);
    if (self->imag) return wrap_ndarray(complex_magnitude(self->data.view(), self->imag->view()));
    return wrap_ndarray(map_elements(self->data.view(), ops::Magnitude{}, kSerialMap));
}

}  // namespace th

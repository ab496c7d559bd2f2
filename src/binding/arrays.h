// The objects of the class `ndarray` (one NdArray and its borrow counter
// each) and the crossings between objects and values that every body uses.
// They live here, below the groups, so that bodies reach arrays without
// including the class; ndarray/ gives the class its slots and methods.
#pragma once

#include <optional>

#include "binding/binding.h"
#include "core/f64array.h"

namespace th {

struct NdArrayObject {
    PyObject_HEAD
    NdArray value;
    BorrowFlag borrow;
    // Live buffer exports (memoryviews); an array that is exported cannot be resized.
    std::atomic<std::int64_t> exports;
    // What len() answers (see kept_length), kept beside the value so that it
    // is read without taking a borrow. Set when the object is made and again
    // as each exclusive borrow ends, the only time the value changes shape.
    std::atomic<Py_ssize_t> length;
};

// len() of an array value: the length of its first axis, or kUnsized for a
// zero-dimensional one, or kTooLong past the interpreter's sizes (an empty
// array may have such an axis).
inline constexpr Py_ssize_t kUnsized = -1;
inline constexpr Py_ssize_t kTooLong = -2;
inline Py_ssize_t kept_length(const NdArray& value) noexcept {
    const Shape& shape = value.data.shape();
    if (shape.empty()) return kUnsized;
    return shape[0] > static_cast<std::size_t>(PY_SSIZE_T_MAX) ? kTooLong : static_cast<Py_ssize_t>(shape[0]);
}

// The class object, made on first use (a failure is an internal fault).
PyTypeObject* ndarray_type();
// Adds the class made from `spec` to the module (its class folder calls this
// as the module is made, before any body can run).
void add_array_class(PyObject* module, const ClassSpec& spec);

inline bool is_ndarray(PyObject* object) {
    return PyObject_TypeCheck(object, ndarray_type());
}
inline NdArrayObject* as_ndarray(PyObject* object) { return reinterpret_cast<NdArrayObject*>(object); }

// The value moved into a new `ndarray` object (a new reference).
PyObject* wrap_ndarray(NdArray&& value);
inline PyObject* wrap_ndarray(F64Array&& data) { return wrap_ndarray(NdArray{std::move(data), std::nullopt}); }
// The object given as a new `ndarray` object of class `cls` (the constructor).
PyObject* wrap_ndarray_as(PyTypeObject* cls, NdArray&& value);

// An array argument borrowed in place for the body's lifetime: the value is
// read where it lies, nothing is copied. A wrong class or a borrow conflict
// raises with the note naming the parameter.
class ArrayArg {
public:
    ArrayArg(PyObject* object, const char* name);
    explicit ArrayArg(const Param& p) : ArrayArg(p.object(), p.name()) {}
    ArrayArg(const ArrayArg&) = delete;
    ArrayArg& operator=(const ArrayArg&) = delete;
    const NdArray& operator*() const noexcept { return object_->value; }
    const NdArray* operator->() const noexcept { return &object_->value; }
    const NdArray& value() const noexcept { return object_->value; }
    NdArrayObject* object() const noexcept { return object_; }

private:
    NdArrayObject* object_ = nullptr;
    SharedBorrow borrow_;
};

// The object a method is called on, under a shared borrow.
class SelfShared {
public:
    explicit SelfShared(PyObject* self) : object_(as_ndarray(self)), borrow_(object_->borrow) {}
    const NdArray& operator*() const noexcept { return object_->value; }
    const NdArray* operator->() const noexcept { return &object_->value; }
    NdArrayObject* object() const noexcept { return object_; }
    void release() noexcept { borrow_.reset(); }

private:
    NdArrayObject* object_;
    SharedBorrow borrow_;
};

// The object a method changes, under the exclusive borrow.
class SelfExclusive {
public:
    explicit SelfExclusive(PyObject* self) : object_(as_ndarray(self)), borrow_(object_->borrow) {}
    // Runs before the borrow is given back, so a reader that finds the
    // array free finds its length too.
    ~SelfExclusive() { object_->length.store(kept_length(object_->value), std::memory_order_release); }
    SelfExclusive(const SelfExclusive&) = delete;
    SelfExclusive& operator=(const SelfExclusive&) = delete;
    NdArray& operator*() const noexcept { return object_->value; }
    NdArray* operator->() const noexcept { return &object_->value; }
    NdArrayObject* object() const noexcept { return object_; }

private:
    NdArrayObject* object_;
    ExclusiveBorrow borrow_;
};

enum class OwnedFailure { NotAnArray, Borrowed };

// A copy of an array object's value (layout kept), or why there is none.
std::optional<NdArray> try_extract_ndarray_owned(PyObject* object, OwnedFailure& why);
// As above, raising the wrong-class TypeError or the borrow RuntimeError.
NdArray extract_ndarray_owned(PyObject* object);


}  // namespace th

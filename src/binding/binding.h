// The binding layer: the road every Python-visible entry takes.
//
//   entry shim (one template per calling convention, noexcept)
//     -> guarded(): runs the body, and turns whatever it throws into the
//        raised Python exception (one shared, out-of-line error path)
//       -> body: sorts its arguments (parse_args), borrows arrays, calls the
//          implementation, wraps the result.
//
// Bodies report failure by throwing: th::Error and th::ShapeError (lazy
// errors of the core, no Python object involved), FetchedError (an ordinary
// error taken from the interpreter), BaseExceptionInFlight (an exception taken
// from the interpreter that is no error: KeyboardInterrupt and its kin),
// std::bad_alloc (MemoryError) and th::InternalFault (the panic exception, a
// BaseException subclass).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binding/attach.h"
#include "binding/compat.h"
#include "core/errors.h"

namespace th {

// ---------------------------------------------------------------- references

// An owned strong reference.
class PyRef {
public:
    PyRef() noexcept = default;
    static PyRef steal(PyObject* p) noexcept { return PyRef(p); }
    static PyRef borrow(PyObject* p) noexcept {
        Py_XINCREF(p);
        return PyRef(p);
    }
    PyRef(PyRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    PyRef& operator=(PyRef&& o) noexcept {
        if (this != &o) {
            Py_XDECREF(p_);
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    PyRef(const PyRef&) = delete;
    PyRef& operator=(const PyRef&) = delete;
    ~PyRef() { Py_XDECREF(p_); }

    PyObject* get() const noexcept { return p_; }
    PyObject* release() noexcept { return std::exchange(p_, nullptr); }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    explicit PyRef(PyObject* p) noexcept : p_(p) {}
    PyObject* p_ = nullptr;
};

// ---------------------------------------------------------------- errors

// An exception object taken from the interpreter and held until the
// boundary raises it again.
class HeldException : public std::exception {
public:
    explicit HeldException(PyObject* held) noexcept : exception_(held) {}
    HeldException(HeldException&& o) noexcept : exception_(std::exchange(o.exception_, nullptr)) {}
    HeldException(const HeldException&) = delete;
    ~HeldException() override { Py_XDECREF(exception_); }
    PyObject* release() noexcept { return std::exchange(exception_, nullptr); }

private:
    PyObject* exception_;
};

// An ordinary error (an Exception) taken from the interpreter, raised again
// unchanged.
class FetchedError : public HeldException {
public:
    using HeldException::HeldException;
    const char* what() const noexcept override { return "exception raised by the interpreter"; }
};

// An exception coming back out of a call into the interpreter that is not
// an Exception: KeyboardInterrupt, SystemExit, a program's own BaseException
// subclass, or the panic exception of a callback that reached a faulting
// entry of this module. It is no failure of the value being read, so no
// fallback road that answers ordinary errors may stop it, and no argument
// note is added: the boundary raises the same object again.
class BaseExceptionInFlight : public HeldException {
public:
    using HeldException::HeldException;
    const char* what() const noexcept override { return "exception passed through the interpreter"; }
};

// After an interpreter call reported failure: throws its pending exception,
// as FetchedError or BaseExceptionInFlight (SystemError when none is pending).
[[noreturn]] void throw_fetched();

// After an interpreter call reported a failure that the caller answers by
// another road: drops the pending exception when it is an ordinary error;
// any other goes on as BaseExceptionInFlight. Nothing pending: no effect.
void discard_error();

// A finished text as a new Python str.
PyObject* text_to_str(const std::string& text);

// A checked interpreter result: the reference, or throw_fetched().
inline PyObject* check(PyObject* result) {
    if (!result) throw_fetched();
    return result;
}
inline PyRef check_ref(PyObject* result) { return PyRef::steal(check(result)); }

// Sets the interpreter's error indicator from the exception being handled;
// call only inside a catch block.
void raise_current_exception() noexcept;

// Inside a catch block: rethrows the error being handled with the note
// "while processing '<name>'". Internal faults and exceptions that are no
// errors pass through unchanged.
[[noreturn]] void rethrow_with_note(const char* name);

// Runs f() converting a failure on the way into a note on the parameter.
template <class F>
decltype(auto) with_note(const char* name, F&& f) {
    try {
        return f();
    } catch (...) {
        rethrow_with_note(name);
    }
}

// "'<type>' object is not an instance of '<class>'" ("'None' is not ..." for None).
Error wrong_class_error(PyObject* object, const char* class_name);

// The panic exception class, made on first use.
PyObject* panic_exception_type();

// ---------------------------------------------------------------- boundary

template <class R, class F>
inline R guarded(F&& f, R error_marker) noexcept {
    try {
        return f();
    } catch (...) {
        raise_current_exception();
        return error_marker;
    }
}

using UnaryBody = PyObject* (*)(PyObject* self);
using BinaryBody = PyObject* (*)(PyObject* a, PyObject* b);
using TernaryBody = PyObject* (*)(PyObject* a, PyObject* b, PyObject* c);
using CompareBody = PyObject* (*)(PyObject* a, PyObject* b, int op);
using AssignBody = int (*)(PyObject* self, PyObject* key, PyObject* value);
using NewBody = PyObject* (*)(PyTypeObject* cls, PyObject* args, PyObject* kwargs);
using LenBody = Py_ssize_t (*)(PyObject* self);
using GetBufferBody = int (*)(PyObject* self, Py_buffer* view, int flags);

// The entry shims, one template per calling convention.
template <UnaryBody Body>
PyObject* unary_shim(PyObject* self) noexcept {
    return guarded([&] { return Body(self); }, static_cast<PyObject*>(nullptr));
}
template <BinaryBody Body>
PyObject* binary_shim(PyObject* a, PyObject* b) noexcept {
    return guarded([&] { return Body(a, b); }, static_cast<PyObject*>(nullptr));
}
template <TernaryBody Body>
PyObject* ternary_shim(PyObject* a, PyObject* b, PyObject* c) noexcept {
    return guarded([&] { return Body(a, b, c); }, static_cast<PyObject*>(nullptr));
}
template <CompareBody Body>
PyObject* compare_shim(PyObject* a, PyObject* b, int op) noexcept {
    return guarded([&] { return Body(a, b, op); }, static_cast<PyObject*>(nullptr));
}
template <AssignBody Body>
int assign_shim(PyObject* self, PyObject* key, PyObject* value) noexcept {
    return guarded([&] { return Body(self, key, value); }, -1);
}
template <NewBody Body>
PyObject* new_shim(PyTypeObject* cls, PyObject* args, PyObject* kwargs) noexcept {
    return guarded([&] { return Body(cls, args, kwargs); }, static_cast<PyObject*>(nullptr));
}
template <LenBody Body>
Py_ssize_t len_shim(PyObject* self) noexcept {
    return guarded([&] { return Body(self); }, static_cast<Py_ssize_t>(-1));
}
template <UnaryBody Body>
PyObject* getter_shim(PyObject* self, void*) noexcept {
    return guarded([&] { return Body(self); }, static_cast<PyObject*>(nullptr));
}
template <GetBufferBody Body>
int getbuffer_shim(PyObject* self, Py_buffer* view, int flags) noexcept {
    return guarded([&] { return Body(self, view, flags); }, -1);
}

// Attribute rows of a class.
#define TH_GETTER(name, body, doc) \
    PyGetSetDef { name, &::th::getter_shim<body>, nullptr, doc, nullptr }
#define TH_SENTINEL_GETTER PyGetSetDef{nullptr, nullptr, nullptr, nullptr, nullptr}

// ---------------------------------------------------------------- arguments

constexpr int kMaxParams = 8;

// How a body takes its arguments: the parameters of its text signature.
struct Signature {
    const char* function;         // "add", "__new__"
    const char* class_name;       // nullptr for module functions, "ndarray" for methods
    const char* params[kMaxParams];  // positional parameters, in order
    int n_positional;
    int n_required;
    const char* keyword_only = nullptr;  // the one keyword-only parameter, if any
    bool keyword_only_required = false;
    bool varargs = false;  // `*args`: positional arguments beyond the named ones are kept
    // The text of each parameter's default as the row states it (the
    // keyword-only parameter's at index n_positional), nullptr for a
    // required one; and the cells that keep each default's object once it
    // has been made (see default_object).
    const char* defaults[kMaxParams + 1] = {};
    std::atomic<PyObject*>* made_defaults = nullptr;
};

// The object of parameter i's default, made from its text on first use and
// kept for the process's life: None, True, False, an int, a float or a
// quoted str. A text of another form is an internal fault.
PyObject* make_default_object(const Signature& sig, int i);
inline PyObject* default_object(const Signature& sig, int i) {
    if (sig.made_defaults)
        if (PyObject* made = sig.made_defaults[i].load(std::memory_order_acquire)) return made;
    return make_default_object(sig, i);
}

// One parameter of a call: the object given, or its default's object when it
// was left out, and the parameter's name for the notes of its errors. The
// converters below take it, so a body names neither the parameter nor its
// default.
class Param {
public:
    Param(PyObject* given, const Signature& sig, int index) noexcept : given_(given), sig_(&sig), index_(index) {}
    // The object to read: never nullptr for a parameter of the signature.
    PyObject* object() const { return given_ ? given_ : default_object(*sig_, index_); }
    const char* name() const noexcept {
        return index_ < sig_->n_positional ? sig_->params[index_] : sig_->keyword_only;
    }
    bool is_none() const { return object() == Py_None; }

private:
    PyObject* given_;
    const Signature* sig_;
    int index_;
};

// Sorts a fast call's arguments into slots[0..n_positional] (then the
// keyword-only slot); empty slots are nullptr. Throws the argument TypeErrors.
void parse_args(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** slots);
// As parse_args, for signatures with *args: returns the surplus positionals.
PyRef parse_args_varargs(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                         PyObject** slots);
// For constructors: argument tuple and keyword dict.
void parse_args_tuple_dict(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** slots);

// Conversions shared by bodies; each throws the interpreter's error.
double to_double(PyObject* object);
std::int64_t to_i64(PyObject* object);
std::uint64_t to_u64(PyObject* object);
bool py_extract_bool(PyObject* object);
// The same for one named value: a failure carries the note naming it.
double float_arg(PyObject* object, const char* name);
std::int64_t i64_arg(PyObject* object, const char* name);
std::uint64_t u64_arg(PyObject* object, const char* name);
bool bool_arg(PyObject* object, const char* name);
// The same for one parameter of a call, its default applied when it was
// left out. The optional forms answer None with nothing.
// The common objects (an exact float, True, False) are read inline.
inline double float_arg(const Param& p) {
    PyObject* object = p.object();
    return PyFloat_CheckExact(object) ? PyFloat_AS_DOUBLE(object) : float_arg(object, p.name());
}
std::int64_t i64_arg(const Param& p);
std::uint64_t u64_arg(const Param& p);
inline bool bool_arg(const Param& p) {
    PyObject* object = p.object();
    if (object == Py_True) return true;
    if (object == Py_False) return false;
    return bool_arg(object, p.name());
}
std::optional<double> optional_float_arg(const Param& p);
// The UTF-8 text of a str (TypeError for any other object); the parameter
// form notes its name on failure.
std::string str_text(PyObject* object);
std::string text_arg(const Param& p);
std::optional<std::int64_t> optional_i64_arg(const Param& p);
// Runs f(object) on a parameter's object, a failure noted with its name.
template <class F>
decltype(auto) with_note(const Param& p, F&& f) {
    PyObject* object = p.object();
    return with_note(p.name(), [&]() -> decltype(auto) { return f(object); });
}
// The items of a sequence argument (list, tuple, ...) as strong references.
// A str is refused with a TypeError (it is a sequence, but of characters),
// any other object that is no sequence with the cast failure.
std::vector<PyRef> sequence_items(PyObject* object);
// An iterator over a sequence argument, with the refusals of sequence_items.
PyRef sequence_iterator(PyObject* object);
// Calls f(item) with each item of a sequence argument, in the order
// sequence_items gives them and with its refusals; a tuple, which cannot
// change meanwhile, is read where its items lie. Nothing is gathered first:
// an item f refuses stops the walk there, before a sequence of 2**62 items
// (the rows of a huge empty array) is ever collected.
template <class F>
void for_each_sequence_item(PyObject* object, F&& f) {
    if (PyTuple_CheckExact(object)) {
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(object); ++i) f(PyTuple_GET_ITEM(object, i));
        return;
    }
    PyRef iterator = sequence_iterator(object);
    while (PyObject* item = PyIter_Next(iterator.get())) f(PyRef::steal(item).get());
    if (PyErr_Occurred()) throw_fetched();
}

// ---------------------------------------------------------------- threads

// A stretch of native work with the calling thread detached from the
// interpreter. Nothing inside may touch a Python object; the destructor
// re-attaches on every path, faults included, through the gate of attach.h.
class Detached {
public:
    Detached() noexcept : state_(detach()) {}
    ~Detached() { attach(state_); }
    Detached(const Detached&) = delete;
    Detached& operator=(const Detached&) = delete;

private:
    PyThreadState* state_;
};

// f() run with the calling thread detached, its value returned once
// attached again; f touches no Python object.
template <class F>
auto run_detached(F&& f) {
    Detached section;
    return f();
}

// ---------------------------------------------------------------- borrows

// The borrow counter of every object of the module's classes:
// 0 free, n > 0 shared borrows, -1 one exclusive borrow.
struct BorrowFlag {
    std::atomic<std::int64_t> count{0};

    bool try_shared() noexcept {
        std::int64_t seen = count.load(std::memory_order_relaxed);
        while (seen != -1) {
            if (count.compare_exchange_weak(seen, seen + 1, std::memory_order_acq_rel, std::memory_order_relaxed))
                return true;
        }
        return false;
    }
    void release_shared() noexcept { count.fetch_sub(1, std::memory_order_release); }
    bool try_exclusive() noexcept {
        std::int64_t expected = 0;
        return count.compare_exchange_strong(expected, -1, std::memory_order_acq_rel, std::memory_order_relaxed);
    }
    void release_exclusive() noexcept { count.store(0, std::memory_order_release); }
    bool held_exclusive() const noexcept { return count.load(std::memory_order_acquire) == -1; }
};

Error borrow_error();      // RuntimeError "Already mutably borrowed"
Error borrow_mut_error();  // RuntimeError "Already borrowed"

// Holds a shared borrow for its lifetime.
class SharedBorrow {
public:
    SharedBorrow() noexcept = default;
    explicit SharedBorrow(BorrowFlag& flag);
    SharedBorrow(SharedBorrow&& o) noexcept : flag_(std::exchange(o.flag_, nullptr)) {}
    SharedBorrow& operator=(SharedBorrow&& o) noexcept {
        if (this != &o) {
            reset();
            flag_ = std::exchange(o.flag_, nullptr);
        }
        return *this;
    }
    ~SharedBorrow() { reset(); }
    void reset() noexcept {
        if (flag_) std::exchange(flag_, nullptr)->release_shared();
    }
    // Leaves the borrow held past this object: the caller gives it back by
    // release_shared() on the flag.
    BorrowFlag* hand_over() noexcept { return std::exchange(flag_, nullptr); }

private:
    BorrowFlag* flag_ = nullptr;
};

// Holds the exclusive borrow for its lifetime.
class ExclusiveBorrow {
public:
    explicit ExclusiveBorrow(BorrowFlag& flag);
    ~ExclusiveBorrow() { flag_->release_exclusive(); }
    ExclusiveBorrow(const ExclusiveBorrow&) = delete;
    ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;

private:
    BorrowFlag* flag_;
};

// ---------------------------------------------------------------- modules and classes

// The module's `__all__` list (made when missing).
PyObject* module_all_list(PyObject* module);
// Appends name to __all__, then sets the attribute; steals `value`.
void module_add(PyObject* module, const char* name, PyObject* value);
// One function object per row (up to the empty row), added in table order.
void register_functions(PyObject* module, const PyMethodDef* table);
// A plain module that declares it does not need the GIL.
PyRef module_new(const char* name);
void module_add_submodule(PyObject* module, PyObject* submodule);

// A class made from a spec once per process, kept in its cell for good.
struct ClassCell {
    std::atomic<PyObject*> type{nullptr};
};

struct ClassSpec {
    const char* name;         // "ndarray"
    const char* doc;          // docstring or nullptr
    std::size_t basic_size;   // sizeof the instance struct
    PyType_Slot* slots;       // terminated by {0, nullptr}; methods/getters included
    bool instantiable;        // false: Py_TPFLAGS_DISALLOW_INSTANTIATION
};

// The class object of a cell, made on first use. A failure throws the
// interpreter's error (the caller decides how it surfaces).
PyTypeObject* class_object(ClassCell& cell, const ClassSpec& spec);
// As class_object, for use at run time: a failure is reported as unraisable
// and becomes the internal fault "failed to create type object for `<name>`".
PyTypeObject* class_object_or_fault(ClassCell& cell, const ClassSpec& spec);
// Adds the class to the module; failure: RuntimeError "An error occurred while
// initializing class <name>" with the underlying error as its cause.
void module_add_class(PyObject* module, ClassCell& cell, const ClassSpec& spec);

}  // namespace th

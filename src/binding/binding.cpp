/*
 * Moves values and failures between Python objects and C++. A pending Python error is lifted into
 * a C++ exception by throw_fetched and set again by raise_current_exception, with
 * rethrow_with_note naming the parameter in between. A call's arguments are first sorted into an
 * array of borrowed references laid out by its Signature, where null marks an omitted parameter,
 * and the converters then read single objects. Classes, parsed defaults and the panic type are
 * made on first use and published by compare-and-exchange, so racing threads end up with one
 * object. The thread must be attached to the interpreter throughout.
 */
#include "binding/binding.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace th {

// ---------------------------------------------------------------- errors

namespace {
// Once stored, the type's reference is never dropped, so borrowed pointers to it stay valid for
// the rest of the process.
std::atomic<PyObject*> g_panic_type{nullptr};
}  // namespace

// Takes the pending exception out of the interpreter, which leaves the error indicator clear, and
// passes the owned reference on to the C++ exception.
[[noreturn]] void throw_fetched() {
    PyObject* exception = PyErr_GetRaisedException();
    if (!exception) throw Error(ErrorKind::System, "attempted to fetch exception but none was set");
    // KeyboardInterrupt and SystemExit derive from BaseException but not from Exception. They
    // travel as their own C++ type, so that rethrow_with_note can let them through without a note.
    if (!PyObject_TypeCheck(exception, reinterpret_cast<PyTypeObject*>(PyExc_Exception)))
        throw BaseExceptionInFlight(exception);
    throw FetchedError(exception);
}

// Forgives an ordinary pending error but throws any other, so a KeyboardInterrupt that arrives
// during a forgiven attempt still gets out. With nothing pending it does nothing.
void discard_error() {
    PyObject* pending = PyErr_Occurred();
    if (!pending) return;
    if (!PyErr_GivenExceptionMatches(pending, PyExc_Exception)) throw_fetched();
    PyErr_Clear();
}

namespace {

PyObject* exception_type(ErrorKind kind) noexcept {
    switch (kind) {
        case ErrorKind::Value: return PyExc_ValueError;
        case ErrorKind::Type: return PyExc_TypeError;
        case ErrorKind::Index: return PyExc_IndexError;
        case ErrorKind::Buffer: return PyExc_BufferError;
        case ErrorKind::Overflow: return PyExc_OverflowError;
        case ErrorKind::NotImplemented: return PyExc_NotImplementedError;
        case ErrorKind::Runtime: return PyExc_RuntimeError;
        case ErrorKind::System: return PyExc_SystemError;
        case ErrorKind::Memory: return PyExc_MemoryError;
    }
    // The switch has no default label, so a compiler can warn about an ErrorKind without a case;
    // this line answers values outside the enum.
    return PyExc_SystemError;
}

// The length is passed explicitly, so embedded NULs survive. The text must be valid UTF-8, or the
// decoding error is raised in place of the intended one.
void set_error_text(PyObject* type, const std::string& text) noexcept {
    PyObject* message = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    if (!message) return;  // the failure to make the text is what gets raised
    PyErr_SetObject(type, message);
    Py_DECREF(message);
}

// Prints before raising, so the fault leaves a trace even if Python code catches the exception. If
// the panic type cannot be made, the error from making it stays pending instead.
void raise_panic(const char* text) noexcept {
    std::fprintf(stderr, "telo_hub: internal fault: %s\n", text);
    PyObject* type = panic_exception_type();
    if (type) set_error_text(type, text);
}

}  // namespace

// Returns a borrowed reference, or null with a Python error set.
PyObject* panic_exception_type() {
    PyObject* current = g_panic_type.load(std::memory_order_acquire);
    if (current) return current;
    PyObject* fresh = PyErr_NewExceptionWithDoc(
        "telo_hub.PanicException",
        "An internal fault of the native module. It derives from BaseException so that "
        "`except Exception` does not swallow it.",
        PyExc_BaseException, nullptr);
    if (!fresh) return nullptr;
    // On failure the exchange loads the other thread's type into `current`, so the loser drops its
    // own and returns the stored one. Two distinct types would make an `except` clause for one
    // miss the other.
    if (g_panic_type.compare_exchange_strong(current, fresh, std::memory_order_acq_rel)) return fresh;
    Py_DECREF(fresh);
    return current;
}

// Valid only inside a catch handler, since a bare `throw` with no exception in flight terminates
// the program. On return a Python error is set. The order of the handlers matters: std::bad_alloc
// and std::length_error derive from std::exception, and placed after it they would be reported as
// panics rather than as MemoryError.
void raise_current_exception() noexcept {
    try {
        throw;
    } catch (FetchedError& e) {
        // PyErr_SetRaisedException steals the reference, so ownership has to leave the C++ object
        // first; that is why it is caught by non-const reference.
        PyErr_SetRaisedException(e.release());
    } catch (BaseExceptionInFlight& e) {
        // raised again as it came; a panic among them was reported once, where it arose
        PyErr_SetRaisedException(e.release());
    } catch (const Error& e) {
        PyObject* type = exception_type(e.kind());
        if (e.has_message())
            set_error_text(type, e.message());
        else
            PyErr_SetNone(type);
    } catch (const ShapeError& e) {
        set_error_text(PyExc_ValueError, shape_error_text(e.kind()));
    } catch (const AllocationFailure& e) {
        set_error_text(PyExc_MemoryError, e.message());
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::length_error&) {
        // a container asked for more elements than it can ever hold: a
        // failed allocation like any other, not a fault of the module
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        raise_panic(e.what());
    } catch (...) {
        raise_panic("internal fault without a message");
    }
}

// Also valid only inside a catch handler. An ordinary exception is turned into a Python one,
// fetched back, given the note and thrown as FetchedError, so code further out no longer sees the
// original C++ type. Internal faults and non-Exception errors pass on unchanged.
[[noreturn]] void rethrow_with_note(const char* name) {
    try {
        throw;
    } catch (const InternalFault&) {
        throw;
    } catch (const BaseExceptionInFlight&) {
        throw;
    } catch (...) {
        raise_current_exception();
    }
    PyObject* exception = PyErr_GetRaisedException();
    if (!exception) throw Error(ErrorKind::System, "attempted to fetch exception but none was set");
    std::string note = std::string("while processing '") + name + "'";
    PyObject* text = PyUnicode_FromString(note.c_str());
    PyObject* result = text ? PyObject_CallMethod(exception, "add_note", "O", text) : nullptr;
    if (!result) PyErr_Clear();  // a note that cannot be added is dropped
    Py_XDECREF(result);
    Py_XDECREF(text);
    throw FetchedError(exception);
}

// Builds the error without throwing it, so callers can release references first, as
// module_all_list does. An int where an array is wanted gives "'int' object is not an instance of
// 'ndarray'"; None gets a wording of its own.
Error wrong_class_error(PyObject* object, const char* class_name) {
    if (object == Py_None) return Error(ErrorKind::Type, std::string("'None' is not an instance of '") + class_name + "'");
    PyObject* qualname = PyType_GetQualName(Py_TYPE(object));
    std::string type_name = "?";
    if (qualname) {
        const char* utf8 = PyUnicode_AsUTF8(qualname);
        if (utf8) type_name = utf8;
        Py_DECREF(qualname);
    }
    // Either name lookup may have failed and left an error pending. It is cleared because the
    // returned Error is the one to report, with "?" standing in for the name.
    PyErr_Clear();
    return Error(ErrorKind::Type, "'" + type_name + "' object is not an instance of '" + class_name + "'");
}

Error borrow_error() { return Error(ErrorKind::Runtime, "Already mutably borrowed"); }
Error borrow_mut_error() { return Error(ErrorKind::Runtime, "Already borrowed"); }

// The flag is recorded only once the shared borrow is granted; a conflict throws before that.
SharedBorrow::SharedBorrow(BorrowFlag& flag) {
    if (!flag.try_shared()) throw borrow_error();
    flag_ = &flag;
}

// Recording the flag before the attempt releases nothing on a conflict: a constructor that throws
// never has its own destructor run.
ExclusiveBorrow::ExclusiveBorrow(BorrowFlag& flag) : flag_(&flag) {
    if (!flag.try_exclusive()) throw borrow_mut_error();
}

// ---------------------------------------------------------------- arguments

namespace {

std::string full_name(const Signature& sig) {
    std::string name = sig.class_name ? std::string(sig.class_name) + "." : std::string();
    return name + sig.function + "()";
}

std::string name_list(const std::vector<const char*>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // One name gives 'a', two give 'a' and 'b', three give 'a', 'b', and 'c'. The comma before
        // "and" appears only from three names on.
        if (i) text += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
        text += "'";
        text += names[i];
        text += "'";
    }
    return text;
}

// With two required parameters and three values the text is "add() takes 2 positional arguments
// but 3 were given". The singular "was" is reached only when n_positional is 0, because `given` is
// always above n_positional here.
[[noreturn]] void too_many_positional(const Signature& sig, Py_ssize_t given) {
    std::string text = full_name(sig);
    const char* verb = given == 1 ? "was" : "were";
    if (sig.n_required == sig.n_positional)
        text += " takes " + std::to_string(sig.n_positional) + " positional arguments but ";
    else
        text += " takes from " + std::to_string(sig.n_required) + " to " + std::to_string(sig.n_positional) +
                " positional arguments but ";
    throw Error(ErrorKind::Type, text + std::to_string(given) + " " + verb + " given");
}

// A TypeError about a keyword, naming it with the key's own text in full:
// a C string of it would end at an embedded NUL, and a name holding a lone
// surrogate has no UTF-8 form at all.
[[noreturn]] void keyword_error(const Signature& sig, const char* what, PyObject* key) {
    PyRef text = check_ref(PyUnicode_FromFormat("%s %s '%U'", full_name(sig).c_str(), what, key));
    PyErr_SetObject(PyExc_TypeError, text.get());
    throw_fetched();
}

// Places one keyword argument; throws on an unknown or doubled name.
void place_keyword(const Signature& sig, PyObject* key, PyObject* value, PyObject** slots) {
    // The slots must already be cleared and hold the positional values, because a non-null slot is
    // what reveals a doubled argument.
    if (!PyUnicode_Check(key)) throw Error(ErrorKind::Type, full_name(sig) + " keywords must be strings");
    Py_ssize_t length = 0;
    const char* name = PyUnicode_AsUTF8AndSize(key, &length);
    // A name without a UTF-8 form matches no parameter.
    if (!name) discard_error();
    // Length is compared before bytes, so a key with an embedded NUL cannot match a parameter that
    // equals only its beginning. A null `name` matches nothing and falls through to the
    // unexpected-keyword error.
    auto matches = [&](const char* param) {
        return name && std::strlen(param) == static_cast<std::size_t>(length) &&
               std::memcmp(param, name, static_cast<std::size_t>(length)) == 0;
    };
    if (sig.keyword_only && matches(sig.keyword_only)) {
        // The keyword-only parameter sits just after the positional ones: with n_positional 2 it
        // is slots[2].
        PyObject*& slot = slots[sig.n_positional];
        if (slot) keyword_error(sig, "got multiple values for argument", key);
        slot = value;
        return;
    }
    for (int i = 0; i < sig.n_positional; ++i) {
        if (!matches(sig.params[i])) continue;
        if (slots[i]) keyword_error(sig, "got multiple values for argument", key);
        slots[i] = value;
        return;
    }
    keyword_error(sig, "got an unexpected keyword argument", key);
}

void check_missing(const Signature& sig, Py_ssize_t given, PyObject** slots) {
    // Positional values fill slots from the front, so once `given` reaches n_required none of the
    // required ones can be empty. Below that, keywords may have filled some. For add(x2=b),
    // `given` is 0, slots[1] is set and slots[0] is null, so only 'x1' is reported.
    if (given < sig.n_required) {
        std::vector<const char*> missing;
        for (int i = 0; i < sig.n_required; ++i)
            if (!slots[i]) missing.push_back(sig.params[i]);
        if (!missing.empty())
            throw Error(ErrorKind::Type, full_name(sig) + " missing " + std::to_string(missing.size()) +
                                             " required positional " +
                                             (missing.size() == 1 ? "argument" : "arguments") + ": " +
                                             name_list(missing));
    }
    // Checked whatever the positional count, since no positional value can reach this slot.
    if (sig.keyword_only && sig.keyword_only_required && !slots[sig.n_positional])
        throw Error(ErrorKind::Type, full_name(sig) + " missing 1 required keyword argument: '" +
                                         sig.keyword_only + "'");
}

// The caller provides room for n_positional slots, plus one if there is a keyword-only parameter.
// The slots hold borrowed references, so they are good only while the caller's argument vector is.
void sort_fast(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** slots) {
    const int total = sig.n_positional + (sig.keyword_only ? 1 : 0);
    for (int i = 0; i < total; ++i) slots[i] = nullptr;
    Py_ssize_t placed = nargs < sig.n_positional ? nargs : sig.n_positional;
    for (Py_ssize_t i = 0; i < placed; ++i) slots[i] = args[i];
    if (kwnames) {
        Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        // In the vectorcall layout keyword values follow the positional ones and kwnames holds
        // only their names. For add(a, x2=b), nargs is 1 and args is [a, b], so keyword 0 has its
        // value at args[1].
        for (Py_ssize_t k = 0; k < nkw; ++k) place_keyword(sig, PyTuple_GET_ITEM(kwnames, k), args[nargs + k], slots);
    }
    check_missing(sig, nargs, slots);
}

}  // namespace

void parse_args(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** slots) {
    // The count may carry the PY_VECTORCALL_ARGUMENTS_OFFSET flag in its top bit. It must be
    // masked off before the count is compared or used as an index.
    nargs = PyVectorcall_NARGS(nargs);
    if (nargs > sig.n_positional) too_many_positional(sig, nargs);
    sort_fast(sig, args, nargs, kwnames, slots);
}

// Like parse_args, except that surplus positional values are collected in the returned tuple
// instead of being refused. With n_positional 1 and three values, slots[0] takes the first and the
// tuple holds the other two; without a surplus the tuple is empty.
PyRef parse_args_varargs(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                         PyObject** slots) {
    nargs = PyVectorcall_NARGS(nargs);
    Py_ssize_t placed = nargs < sig.n_positional ? nargs : sig.n_positional;
    PyRef rest = check_ref(PyTuple_New(nargs - placed));
    // PyTuple_SET_ITEM steals a reference while args only lends one, hence the new reference for
    // each item.
    for (Py_ssize_t i = placed; i < nargs; ++i) PyTuple_SET_ITEM(rest.get(), i - placed, Py_NewRef(args[i]));
    // Keyword values follow every positional argument in the vector.
    const int total = sig.n_positional + (sig.keyword_only ? 1 : 0);
    for (int i = 0; i < total; ++i) slots[i] = nullptr;
    for (Py_ssize_t i = 0; i < placed; ++i) slots[i] = args[i];
    if (kwnames) {
        Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k) place_keyword(sig, PyTuple_GET_ITEM(kwnames, k), args[nargs + k], slots);
    }
    check_missing(sig, placed, slots);
    return rest;
}

// The form for callers that hold a tuple and an optional dict rather than a vector. `kwargs` may
// be null, and both containers must outlive the use of the slots, which borrow from them.
void parse_args_tuple_dict(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** slots) {
    Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    if (nargs > sig.n_positional) too_many_positional(sig, nargs);
    const int total = sig.n_positional + (sig.keyword_only ? 1 : 0);
    for (int i = 0; i < total; ++i) slots[i] = nullptr;
    for (Py_ssize_t i = 0; i < nargs; ++i) slots[i] = PyTuple_GET_ITEM(args, i);
    if (kwargs) {
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(kwargs, &pos, &key, &value)) place_keyword(sig, key, value, slots);
    }
    check_missing(sig, nargs, slots);
}

PyObject* text_to_str(const std::string& text) {
    return check(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

double to_double(PyObject* object) {
    if (PyFloat_CheckExact(object)) return PyFloat_AS_DOUBLE(object);
    // A complex number is no real one, whatever its type: a subclass of
    // complex is refused as complex itself is, although a float conversion
    // of its own (numpy's complex scalars have one) would drop its
    // imaginary part.
    if (PyComplex_Check(object) && !PyComplex_CheckExact(object))
        throw_type_error(std::string("must be real number, not ") + Py_TYPE(object)->tp_name);
    // This also accepts objects with __float__ or __index__, so an int passes. The value -1.0 is
    // both a legitimate result and the failure mark, so only a pending error tells them apart.
    double v = PyFloat_AsDouble(object);
    if (v == -1.0 && PyErr_Occurred()) throw_fetched();
    return v;
}

// PyLong_AsLongLong applies __index__ by itself and raises OverflowError outside the signed 64-bit
// range. As -1 is also a valid value, the pending error decides.
std::int64_t to_i64(PyObject* object) {
    long long v = PyLong_AsLongLong(object);
    if (v == -1 && PyErr_Occurred()) throw_fetched();
    return v;
}

std::uint64_t to_u64(PyObject* object) {
    // An exact int is its own index: no reference to take and drop.
    PyRef index = PyLong_CheckExact(object) ? PyRef() : check_ref(PyNumber_Index(object));
    // Unlike its signed counterpart, this call does not apply __index__, which is why the object
    // was converted first. Negative values and those above 2^64 - 1 raise OverflowError.
    unsigned long long v = PyLong_AsUnsignedLongLong(index ? index.get() : object);
    // The failure mark equals 2^64 - 1, itself a valid argument, so the error indicator has to be
    // consulted.
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw_fetched();
    return v;
}

double float_arg(PyObject* object, const char* name) {
    return with_note(name, [&] { return to_double(object); });
}
std::int64_t i64_arg(PyObject* object, const char* name) {
    return with_note(name, [&] { return to_i64(object); });
}
std::uint64_t u64_arg(PyObject* object, const char* name) {
    return with_note(name, [&] { return to_u64(object); });
}
bool bool_arg(PyObject* object, const char* name) {
    return with_note(name, [&] { return py_extract_bool(object); });
}
std::int64_t i64_arg(const Param& p) { return i64_arg(p.object(), p.name()); }
std::uint64_t u64_arg(const Param& p) { return u64_arg(p.object(), p.name()); }
// The UTF-8 buffer belongs to the str object, so it is copied out. Embedded NULs are kept by the
// explicit length, and a lone surrogate fails because it cannot be encoded.
std::string str_text(PyObject* object) {
    if (!PyUnicode_Check(object)) throw wrong_class_error(object, "str");
    Py_ssize_t length = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(object, &length);
    if (!utf8) throw_fetched();
    return std::string(utf8, static_cast<std::size_t>(length));
}
std::string text_arg(const Param& p) { return with_note(p, [](PyObject* object) { return str_text(object); }); }
std::optional<double> optional_float_arg(const Param& p) {
    if (p.is_none()) return std::nullopt;
    return float_arg(p);
}
std::optional<std::int64_t> optional_i64_arg(const Param& p) {
    if (p.is_none()) return std::nullopt;
    return i64_arg(p);
}

namespace {

// A default's text as an object: the forms the signature parse lets through.
PyObject* make_default(const char* text) {
    const std::string_view t(text);
    if (t == "None") return Py_NewRef(Py_None);
    if (t == "True") return Py_NewRef(Py_True);
    if (t == "False") return Py_NewRef(Py_False);
    // The quotes are stripped and the rest taken literally, with no escapes processed. The size
    // test keeps a lone quote from counting as its own closing one.
    if (t.size() >= 2 && (t.front() == '"' || t.front() == '\'') && t.back() == t.front())
        return check(PyUnicode_FromStringAndSize(t.data() + 1, static_cast<Py_ssize_t>(t.size() - 2)));
    // A dot or an exponent letter selects float: "10" becomes the int 10, while "1e3" becomes the
    // float 1000.0. A word such as "inf" has neither, fails as an int and ends at the fault below.
    if (t.find_first_of(".eE") == std::string_view::npos) {
        char* end = nullptr;
        PyObject* number = PyLong_FromString(text, &end, 10);
        if (number && *end == '\0') return number;
        Py_XDECREF(number);
        discard_error();
    } else {
        PyRef digits = check_ref(PyUnicode_FromString(text));
        if (PyObject* number = PyFloat_FromString(digits.get())) return number;
        discard_error();
    }
    throw InternalFault(std::string("a default the rows cannot state: ") + text);
}

}  // namespace

// Returns a borrowed reference; the cell in made_defaults keeps the owned one for later calls. If
// parsing throws, the cell stays null and a later call tries again.
PyObject* make_default_object(const Signature& sig, int i) {
    if (!sig.defaults[i] || !sig.made_defaults)
        throw InternalFault(std::string("parameter without a default left out of ") + sig.function);
    std::atomic<PyObject*>& cell = sig.made_defaults[i];
    PyObject* mine = make_default(sig.defaults[i]);
    PyObject* expected = nullptr;
    // Another thread may have made it meanwhile: its object is the one kept.
    if (!cell.compare_exchange_strong(expected, mine, std::memory_order_acq_rel)) {
        Py_DECREF(mine);
        return expected;
    }
    return mine;
}

// Accepts True, False and numpy's boolean scalars only, so 1 or an empty list is refused instead
// of being tested for truth.
bool py_extract_bool(PyObject* object) {
    if (object == Py_True) return true;
    if (object == Py_False) return false;
    PyTypeObject* type = Py_TYPE(object);
    const char* tp_name = type->tp_name;  // "numpy.bool" / "numpy.bool_"
    // Recognising the scalar by its type name avoids importing numpy.
    if (std::strcmp(tp_name, "numpy.bool_") == 0 || std::strcmp(tp_name, "numpy.bool") == 0) {
        if (!type->tp_as_number || !type->tp_as_number->nb_bool)
            throw Error(ErrorKind::Type, std::string("object of type '") + tp_name +
                                             "' does not define a '__bool__' conversion");
        int truth = type->tp_as_number->nb_bool(object);
        // A negative result from nb_bool means that it raised.
        if (truth < 0) throw_fetched();
        return truth != 0;
    }
    throw wrong_class_error(object, "bool");
}

PyRef sequence_iterator(PyObject* object) {
    // A str satisfies the sequence protocol and would otherwise be iterated character by
    // character, so it is refused first.
    if (PyUnicode_Check(object)) throw_type_error("a str cannot be taken as a sequence of elements");
    // Sets, dicts and generators fail this check even though they can be iterated.
    if (!PySequence_Check(object)) throw wrong_class_error(object, "Sequence");
    return check_ref(PyObject_GetIter(object));
}

// Each item gets a reference of its own, so the vector stays usable if the source sequence is
// changed afterwards.
std::vector<PyRef> sequence_items(PyObject* object) {
    std::vector<PyRef> items;
    for_each_sequence_item(object, [&](PyObject* item) { items.push_back(PyRef::borrow(item)); });
    return items;
}

// ---------------------------------------------------------------- modules and classes

PyObject* module_all_list(PyObject* module) {
    PyObject* all = PyObject_GetAttrString(module, "__all__");
    if (!all) {
        // Only a missing attribute leads to a fresh list; any other failure of the lookup is
        // passed on.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_fetched();
        PyErr_Clear();
        all = check(PyList_New(0));
        if (PyObject_SetAttrString(module, "__all__", all) < 0) {
            Py_DECREF(all);
            throw_fetched();
        }
    }
    // A tuple is refused too, because module_add appends to this object in place.
    if (!PyList_Check(all)) {
        Error error = wrong_class_error(all, "list");
        Py_DECREF(all);
        throw error;
    }
    return all;  // a new reference
}

void module_add(PyObject* module, const char* name, PyObject* value) {
    // Takes over the caller's reference before anything can throw, so it is released on every
    // path. Callers that want to keep theirs pass a new one.
    PyRef owned = PyRef::steal(value);
    PyRef all = PyRef::steal(module_all_list(module));
    PyRef text = check_ref(PyUnicode_FromString(name));
    if (PyList_Append(all.get(), text.get()) < 0) {
        PyErr_Clear();
        throw InternalFault("could not append __name__ to __all__");
    }
    if (PyObject_SetAttrString(module, name, owned.get()) < 0) throw_fetched();
}

// The table ends at a row whose ml_name is null. Function objects keep a pointer to their row, so
// the table must live as long as they do.
void register_functions(PyObject* module, const PyMethodDef* table) {
    PyRef module_name = check_ref(PyModule_GetNameObject(module));
    for (const PyMethodDef* row = table; row->ml_name; ++row) {
        PyObject* function =
            check(PyCMethod_New(const_cast<PyMethodDef*>(row), module, module_name.get(), nullptr));
        module_add(module, row->ml_name, function);
    }
}

PyRef module_new(const char* name) {
    PyRef text = check_ref(PyUnicode_FromString(name));
    PyRef module = check_ref(PyModule_NewObject(text.get()));
    if (th_module_declare_no_gil(module.get()) < 0) throw_fetched();
    return module;
}

void module_add_submodule(PyObject* module, PyObject* submodule) {
    PyRef name = check_ref(PyModule_GetNameObject(submodule));
    const char* utf8 = PyUnicode_AsUTF8(name.get());
    if (!utf8) throw_fetched();
    // Only the last part of a dotted name becomes the attribute: "a.b" is added as "b", and a name
    // without a dot is used whole.
    const char* dot = std::strrchr(utf8, '.');
    module_add(module, dot ? dot + 1 : utf8, Py_NewRef(submodule));
}

// Returns a borrowed reference, with the cell keeping the owned one. A failure throws and leaves
// the cell empty, so a later call can try again.
PyTypeObject* class_object(ClassCell& cell, const ClassSpec& spec) {
    PyObject* current = cell.type.load(std::memory_order_acquire);
    if (current) return reinterpret_cast<PyTypeObject*>(current);
    std::string full_name = std::string("builtins.") + spec.name;
    std::vector<PyType_Slot> slots;
    if (spec.doc) slots.push_back({Py_tp_doc, const_cast<char*>(spec.doc)});
    // The spec's slots are copied up to their zero terminator, so that the doc slot can be put in
    // front; the copy then needs a terminator of its own.
    for (PyType_Slot* s = spec.slots; s->slot; ++s) slots.push_back(*s);
    slots.push_back({0, nullptr});
    // The flag constants are unsigned long, PyType_Spec.flags unsigned int.
    const auto flags = static_cast<unsigned int>(
        Py_TPFLAGS_DEFAULT | (spec.instantiable ? 0u : Py_TPFLAGS_DISALLOW_INSTANTIATION));
    PyType_Spec type_spec{full_name.c_str(), static_cast<int>(spec.basic_size), 0, flags, slots.data()};
    PyObject* fresh = check(PyType_FromSpec(&type_spec));
    // The class keeps "builtins" as its __module__, but messages and reprs
    // name it plainly ("unhashable type: 'ndarray'"), as for built-in classes.
    reinterpret_cast<PyTypeObject*>(fresh)->tp_name = spec.name;
    // Several threads may build at once: the first one stored stays.
    if (cell.type.compare_exchange_strong(current, fresh, std::memory_order_acq_rel))
        return reinterpret_cast<PyTypeObject*>(fresh);
    // The failed exchange has loaded the stored class into `current`. Handing out this thread's
    // own class instead would make type checks fail between objects of the two.
    Py_DECREF(fresh);
    return reinterpret_cast<PyTypeObject*>(current);
}

PyTypeObject* class_object_or_fault(ClassCell& cell, const ClassSpec& spec) {
    PyObject* current = cell.type.load(std::memory_order_acquire);
    if (current) return reinterpret_cast<PyTypeObject*>(current);
    try {
        return class_object(cell, spec);
    } catch (...) {
        raise_current_exception();
        // Reports the real cause through the unraisable hook and clears it, because the fault
        // thrown next carries only text and must not leave a Python error pending.
        PyErr_WriteUnraisable(nullptr);
        throw InternalFault(std::string("failed to create type object for `") + spec.name + "`");
    }
}

// Unlike class_object_or_fault, a failure here becomes an ordinary RuntimeError with the original
// exception as its __cause__, so the importer sees both.
void module_add_class(PyObject* module, ClassCell& cell, const ClassSpec& spec) {
    PyTypeObject* type = nullptr;
    try {
        type = class_object(cell, spec);
    } catch (...) {
        raise_current_exception();
        PyObject* cause = PyErr_GetRaisedException();
        std::string text = std::string("An error occurred while initializing class ") + spec.name;
        PyObject* error = PyObject_CallFunction(PyExc_RuntimeError, "s", text.c_str());
        if (!error) {
            Py_XDECREF(cause);
            throw_fetched();
        }
        PyException_SetCause(error, cause);  // steals cause
        throw FetchedError(error);
    }
    // module_add consumes a reference, while the one from class_object belongs to the cell.
    module_add(module, spec.name, Py_NewRef(reinterpret_cast<PyObject*>(type)));
}

}  // namespace th

#include "binding/convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "binding/arrays.h"

namespace th {
namespace {

const char kUnsupported[] = "Unsupported data type";
const char kRagged[] = "All sub-arrays must have the same shape";

// A list that lost items its walk had still to read (an item's own
// __float__ or tolist took them out, or another thread did): the values
// read so far stand for no list the caller ever held, and reading it again
// would only report what is left. It fails the whole conversion with the
// shape error of values that do not fill their shape.
class ListShrank : public ShapeError {
public:
    ListShrank() : ShapeError(ShapeErrorKind::IncompatibleShape) {}
};

// Each nesting level and each `tolist` hop counts against the interpreter's
// recursion limit, so a self-containing list or a `tolist` that returns its
// own object ends in RecursionError instead of exhausting the native stack.
// A program may raise that limit far past what the native stack holds, so
// the levels are also bounded here: no array nests deeper than this, and the
// frames of this many levels (a tolist hop runs an interpreter frame too) fit
// well inside a thread's stack.
constexpr int kMaxNestingDepth = 1000;
thread_local int t_nesting_depth = 0;

class RecursionGuard {
public:
    RecursionGuard() {
        if (t_nesting_depth >= kMaxNestingDepth) {
            PyErr_Format(PyExc_RecursionError, "maximum recursion depth exceeded%s", kWhere);
            throw_fetched();
        }
        if (Py_EnterRecursiveCall(kWhere)) throw_fetched();
        ++t_nesting_depth;
    }
    ~RecursionGuard() {
        --t_nesting_depth;
        Py_LeaveRecursiveCall();
    }
    RecursionGuard(const RecursionGuard&) = delete;
    RecursionGuard& operator=(const RecursionGuard&) = delete;

private:
    static constexpr const char* kWhere = " while converting an object to an array";
};

// A real number read the way the real and complex policies read one:
// floats by their double, anything else through the float conversion.
// False (an ordinary error discarded) when the object is no real number. A
// complex number, of a subclass of complex too, is no real number even when
// its type offers a float conversion (numpy's complex scalars do, dropping
// the imaginary part with a warning).
bool read_number(PyObject* object, double& out) {
    if (PyFloat_CheckExact(object)) {
        out = PyFloat_AS_DOUBLE(object);
        return true;
    }
    // The tests run cheapest first: exact types and type flags compare one
    // word, the subclass tests of float and complex walk the type's bases.
    // Integers are never complex; plain lists and tuples have no float
    // conversion, and asking would only build a TypeError to discard, once
    // for every row of a nested list.
    if (!PyLong_Check(object)) {
        if (PyList_CheckExact(object) || PyTuple_CheckExact(object)) return false;
        // A float of a subclass holds its double, which the float
        // conversion would read too without asking the subclass.
        if (PyFloat_Check(object)) {
            out = PyFloat_AS_DOUBLE(object);
            return true;
        }
        if (PyComplex_Check(object)) return false;
    }
    double v = PyFloat_AsDouble(object);
    if (v == -1.0 && PyErr_Occurred()) {
        discard_error();
        return false;
    }
    out = v;
    return true;
}

// Calls object.tolist(); nullptr (an ordinary error discarded) when it is
// missing or fails. Running out of recursion depth is no failure of the
// object but of the conversion, and travels on as RecursionError.
PyRef call_tolist(PyObject* object) {
    PyObject* result = PyObject_CallMethod(object, "tolist", nullptr);
    if (!result) {
        if (PyErr_ExceptionMatches(PyExc_RecursionError)) throw_fetched();
        discard_error();
    }
    return PyRef::steal(result);
}

// Tracks the shapes of the items of one level: the first is kept, any other
// that differs marks the level ragged. Raggedness is reported only after
// every item converted, so an item's own error wins.
struct ItemShapes {
    Shape first;
    bool any = false;
    bool ragged = false;
    void add(const Shape& s) {
        if (!any) {
            first = s;
            any = true;
        } else if (!(s == first)) {
            ragged = true;
        }
    }
    // The shape of the level: `count` items of the common item shape.
    Shape stacked(std::size_t count) const {
        if (ragged) throw_value_error(kRagged);
        Shape shape{count};
        for (std::size_t d : first) shape.push_back(d);
        return shape;
    }
};

// Items of a list or tuple gathered as strong references (lists one
// critical-section step per item).
std::vector<PyRef> gather_items(PyObject* sequence) {
    std::vector<PyRef> items;
    if (PyList_Check(sequence)) {
        Py_ssize_t n = list_length(sequence);
        items.reserve(static_cast<std::size_t>(n));
        for_each_list_item(sequence, n, [&](PyObject* item) { items.push_back(PyRef::borrow(item)); });
    } else {
        Py_ssize_t n = PyTuple_GET_SIZE(sequence);
        items.reserve(static_cast<std::size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i) items.push_back(PyRef::borrow(PyTuple_GET_ITEM(sequence, i)));
    }
    return items;
}

// ---------------------------------------------------------------- the walk
//
// One walk reads every nested object; a leaf policy says what its leaves
// are and where their values go. A policy provides:
//
//   bool leaf(PyObject*)        the object as one value, appended; false (an
//                               ordinary error discarded) when it is none
//   bool last_leaf(PyObject*)   a value tried only for an object that is no
//                               sequence, before its `tolist`
//   kRefusal                    the TypeError text when `tolist` fails too
//   kTuples                     whether tuples are sequences
//   kLiveLists                  whether a list is read item by item as it is
//                               converted, or its items are taken first
//   mark()                      where the values read so far end
//   kFlatPass                   whether a sequence is first tried as one level
//                               of leaves; then rewind(mark) and reserve(n)
//   values_since(mark)          with live lists: the values read since mark

// The items of a list read as the walk goes, one critical-section step each.
// Its length is read afresh for each pass, and an item's own conversion (or
// another thread) may change the list under the walk.
class LiveList {
public:
    static constexpr bool kChanging = true;
    explicit LiveList(PyObject* list) noexcept : list_(list) {}
    std::size_t size() const { return static_cast<std::size_t>(list_length(list_)); }
    // f(item) for the first n items still there, until f returns false.
    // Returns the number of items visited.
    template <class F>
    std::size_t walk(std::size_t n, F&& f) const {
        return static_cast<std::size_t>(for_each_list_item(list_, static_cast<Py_ssize_t>(n), f));
    }

private:
    PyObject* list_;
};

// The items of a list or tuple taken before any of them is converted: what
// their conversions do to the sequence no longer reaches the walk.
class TakenItems {
public:
    static constexpr bool kChanging = false;
    explicit TakenItems(PyObject* sequence) : items_(gather_items(sequence)) {}
    std::size_t size() const noexcept { return items_.size(); }
    template <class F>
    std::size_t walk(std::size_t n, F&& f) const {
        for (std::size_t i = 0; i < n; ++i)
            if (!f(items_[i].get())) return i + 1;
        return n;
    }

private:
    std::vector<PyRef> items_;
};

template <class Leaves>
void walk(Leaves& leaves, PyObject* object, Shape& shape);

template <class Leaves, class Items>
void walk_sequence(Leaves& leaves, const Items& items, Shape& shape) {
    const std::size_t n = items.size();
    if (n == 0) {
        shape = Shape{0};
        return;
    }
    [[maybe_unused]] const auto mark = leaves.mark();
    if constexpr (Leaves::kFlatPass) {
        // The common one-level sequence of numbers, into one reserved list,
        // with no shape per item.
        leaves.reserve(n);
        // A policy holds only a reference to its output, so a copy writes
        // where the policy does; a local one keeps that reference in a
        // register through the loop instead of reading it again after
        // every value stored.
        Leaves local = leaves;
        bool flat = true;
        const std::size_t read = items.walk(n, [&](PyObject* item) {
            flat = local.leaf(item);
            return flat;
        });
        if (flat) {
            if (read < n) throw ListShrank();
            shape = Shape{n};
            return;
        }
        leaves.rewind(mark);
    }
    // Nested pass from the first item, over the items as they stand now; a
    // live list must still hold every item the first pass set out to read.
    ItemShapes shapes;
    Shape item_shape;
    const std::size_t again = items.size();
    const std::size_t read = items.walk(again, [&](PyObject* item) {
        walk(leaves, item, item_shape);
        shapes.add(item_shape);
        return true;
    });
    if (read < std::max(n, again)) throw ListShrank();
    shape = shapes.stacked(items.size());
    if constexpr (Items::kChanging) {
        // A list whose length changed once its items were read (by another
        // thread, or by an item's own __float__ or tolist) leaves its level
        // with more or fewer values than its shape. Left to the final count,
        // a surplus here and a shortfall in a sibling could cancel out and
        // shift values between rows.
        check_value_count(shape, leaves.values_since(mark));
    }
}

template <class Leaves>
void walk(Leaves& leaves, PyObject* object, Shape& shape) {
    if (leaves.leaf(object)) {
        shape.clear();
        return;
    }
    RecursionGuard guard;
    if (PyList_Check(object)) {
        if constexpr (Leaves::kLiveLists)
            walk_sequence(leaves, LiveList(object), shape);
        else
            walk_sequence(leaves, TakenItems(object), shape);
        return;
    }
    if (Leaves::kTuples && PyTuple_Check(object)) {
        walk_sequence(leaves, TakenItems(object), shape);
        return;
    }
    if (leaves.last_leaf(object)) {
        shape.clear();
        return;
    }
    PyRef listed = call_tolist(object);
    if (!listed) throw_type_error(Leaves::kRefusal);
    walk(leaves, listed.get(), shape);
}

// ---------------------------------------------------------------- leaf policies

// Room for n more values. Growth stays geometric: reserving exactly what one
// row adds, row after row of a nested list, would copy the values gathered
// so far once per row.
void reserve_more(std::vector<double>& values, std::size_t n) {
    const std::size_t wanted = values.size() + n;
    if (values.capacity() < wanted) values.reserve(std::max(wanted, 2 * values.capacity()));
}

// Real values: anything the float conversion takes. Tuples are no sequences
// here (the complex-aware parser reads them), and an integer the float
// conversion refused may still be read when it fits 32 bits.
struct RealLeaves {
    static constexpr const char* kRefusal = kUnsupported;
    static constexpr bool kTuples = false;
    static constexpr bool kLiveLists = true;
    static constexpr bool kFlatPass = true;
    FlatData& out;

    bool leaf(PyObject* object) {
        // The common leaf stored straight from the object, with no double
        // kept across the float conversion's call.
        if (PyFloat_CheckExact(object)) {
            out.values.push_back(PyFloat_AS_DOUBLE(object));
            return true;
        }
        double v;
        if (!read_number(object, v)) return false;
        out.values.push_back(v);
        return true;
    }
    bool last_leaf(PyObject* object) {
        // A complex number has no real reading by any later road (an
        // integer conversion or a `tolist` of its own): the conversion is
        // refused at once and the complex-aware parser takes over.
        if (PyComplex_Check(object)) throw_type_error(kRefusal);
        const long v = PyLong_AsLong(object);
        if (v == -1 && PyErr_Occurred()) {
            discard_error();
            return false;
        }
        if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) return false;
        out.values.push_back(static_cast<double>(v));
        return true;
    }
    std::size_t mark() const noexcept { return out.values.size(); }
    void rewind(std::size_t mark) { out.values.resize(mark); }
    std::size_t values_since(std::size_t mark) const noexcept { return out.values.size() - mark; }
    void reserve(std::size_t n) { reserve_more(out.values, n); }
};

// Real and imaginary parts: numbers as the real policy reads them, and
// complex numbers. Items are taken before they are converted.
struct ComplexLeaves {
    static constexpr const char* kRefusal = kUnsupported;
    static constexpr bool kTuples = true;
    static constexpr bool kLiveLists = false;
    static constexpr bool kFlatPass = false;
    FlatComplexData& out;

    bool leaf(PyObject* object) {
        std::optional<ScalarValue> value = read_scalar(object);
        if (!value) return false;
        out.real.push_back(value->real);
        out.imag.push_back(value->imag);
        out.has_complex |= value->is_complex;
        return true;
    }
    bool last_leaf(PyObject*) const noexcept { return false; }
    std::size_t mark() const noexcept { return out.real.size(); }
};

// The number kinds `build_array` tells apart: bools, integers and floats by
// their type, never through a general float conversion. A failing
// conversion of one of them (an integer beyond the double range) raises
// unchanged.
struct BuildLeaves {
    static constexpr const char* kRefusal = "non-numeric element";
    static constexpr bool kTuples = true;
    static constexpr bool kLiveLists = false;
    static constexpr bool kFlatPass = true;
    FlatBuildData& out;

    struct Mark {
        std::size_t size;
        bool has_float, has_int, has_bool;
    };

    bool leaf(PyObject* object) {
        double v;
        if (PyBool_Check(object)) {
            v = object == Py_True ? 1.0 : 0.0;
            out.has_bool = true;
        } else if (PyLong_Check(object)) {
            v = to_double(object);  // OverflowError beyond the double range
            out.has_int = true;
        } else if (PyFloat_Check(object)) {
            v = to_double(object);
            out.has_float = true;
        } else {
            return false;
        }
        out.values.push_back(v);
        return true;
    }
    bool last_leaf(PyObject*) const noexcept { return false; }
    Mark mark() const noexcept { return {out.values.size(), out.has_float, out.has_int, out.has_bool}; }
    void rewind(const Mark& mark) {
        out.values.resize(mark.size);
        out.has_float = mark.has_float;
        out.has_int = mark.has_int;
        out.has_bool = mark.has_bool;
    }
    void reserve(std::size_t n) { reserve_more(out.values, n); }
};

}  // namespace

std::optional<ScalarValue> read_scalar(PyObject* object) {
    double v;
    if (read_number(object, v)) return ScalarValue{v, 0.0, false};
    if (!PyComplex_Check(object)) return std::nullopt;
    return ScalarValue{PyComplex_RealAsDouble(object), PyComplex_ImagAsDouble(object), true};
}

FlatData parse_nested(PyObject* object) {
    FlatData out;
    RealLeaves leaves{out};
    walk(leaves, object, out.shape);
    return out;
}

FlatComplexData parse_nested_complex(PyObject* object) {
    FlatComplexData out;
    ComplexLeaves leaves{out};
    walk(leaves, object, out.shape);
    return out;
}

FlatBuildData parse_build_array(PyObject* object) {
    FlatBuildData out;
    BuildLeaves leaves{out};
    walk(leaves, object, out.shape);
    return out;
}

NdArray to_ndarray(PyObject* object) {
    // An array is copied directly, row-major as a fresh array: the way
    // through nested lists would lose the axes after an empty one ((2, 0, 3)
    // must stay (2, 0, 3)).
    if (is_ndarray(object)) {
        NdArrayObject* source = as_ndarray(object);
        SharedBorrow held;
        try {
            held = SharedBorrow(source->borrow);
        } catch (const Error&) {
            throw_type_error(kUnsupported);  // as its failing tolist would
        }
        const NdArray& value = source->value;
        NdArray copy{F64Array::from_view(value.data.view()), std::nullopt};
        if (value.imag) copy.imag = F64Array::from_view(value.imag->view());
        return copy;
    }
    try {
        FlatData flat = parse_nested(object);
        return NdArray{F64Array::from_values(std::move(flat.shape), flat.values), std::nullopt};
    } catch (const InternalFault&) {
        throw;
    } catch (const BaseExceptionInFlight&) {
        throw;
    } catch (const ListShrank&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        // any other failure of the real parser (an item it cannot read, a
        // list whose length changed after its items were read) falls back
        // to the complex-aware one
    }
    FlatComplexData flat = parse_nested_complex(object);
    NdArray value{F64Array::from_values(flat.shape, flat.real), std::nullopt};
    if (flat.has_complex) value.imag = F64Array::from_values(std::move(flat.shape), flat.imag);
    return value;
}

Shape extract_shape(PyObject* object) {
    if (PyTuple_Check(object)) {
        Shape shape;
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(object); ++i) shape.push_back(to_u64(PyTuple_GET_ITEM(object, i)));
        return shape;
    }
    PyObject* index = PyNumber_Index(object);
    if (index) {
        unsigned long long v = PyLong_AsUnsignedLongLong(index);
        Py_DECREF(index);
        if (!(v == static_cast<unsigned long long>(-1) && PyErr_Occurred())) return Shape{static_cast<std::size_t>(v)};
    }
    discard_error();
    if (PyList_Check(object)) {
        Shape shape;
        for_each_list_item(object, list_length(object), [&](PyObject* item) { shape.push_back(to_u64(item)); });
        return shape;
    }
    throw_type_error("Shape must be a tuple or integer");
}

// ---------------------------------------------------------------- to Python

namespace {

// One innermost row: floats, or complex numbers when an imaginary part is given.
PyObject* row_list(const double* real, std::ptrdiff_t real_step, const double* imag, std::ptrdiff_t imag_step,
                   std::size_t length) {
    PyRef list = check_ref(PyList_New(static_cast<Py_ssize_t>(length)));
    for (std::size_t i = 0; i < length; ++i) {
        const double x = real[static_cast<std::ptrdiff_t>(i) * real_step];
        PyObject* item = imag ? PyComplex_FromDoubles(x, imag[static_cast<std::ptrdiff_t>(i) * imag_step])
                              : PyFloat_FromDouble(x);
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), check(item));
    }
    return list.release();
}

// The nested lists of a view (and of its imaginary part, when given), built
// with an explicit stack of open levels rather than by recursion: the rank of
// an array has no bound, and a recursion per axis that copied the remaining
// shape at each level would take stack and memory growing with the rank.
PyObject* nested_list(const ArrayView& real, const ArrayView* imag) {
    const std::size_t ndim = real.ndim();
    if (ndim == 0)
        return check(imag ? PyComplex_FromDoubles(*real.origin, *imag->origin) : PyFloat_FromDouble(*real.origin));
    const std::size_t last = ndim - 1;
    auto row_at = [&](std::ptrdiff_t real_offset, std::ptrdiff_t imag_offset) {
        // an empty array may have no storage at all: no address is formed then
        if (real.shape[last] == 0) return check(PyList_New(0));
        return row_list(real.origin + real_offset, real.strides[last], imag ? imag->origin + imag_offset : nullptr,
                        imag ? imag->strides[last] : 0, real.shape[last]);
    };
    if (ndim == 1) return row_at(0, 0);
    // open[d]: the list of the items along axis d being filled, the index of
    // its next item and the element offsets of its first item.
    struct Level {
        PyRef list;
        std::size_t next = 0;
        std::ptrdiff_t real_offset = 0;
        std::ptrdiff_t imag_offset = 0;
    };
    std::vector<Level> open(last);
    open[0].list = check_ref(PyList_New(static_cast<Py_ssize_t>(real.shape[0])));
    std::size_t d = 0;
    for (;;) {
        Level& level = open[d];
        if (level.next == real.shape[d]) {  // level complete: it becomes an item of its parent
            if (d == 0) return level.list.release();
            Level& parent = open[--d];
            PyList_SET_ITEM(parent.list.get(), static_cast<Py_ssize_t>(parent.next++), level.list.release());
            continue;
        }
        const auto at = static_cast<std::ptrdiff_t>(level.next);
        const std::ptrdiff_t real_offset = level.real_offset + at * real.strides[d];
        const std::ptrdiff_t imag_offset = imag ? level.imag_offset + at * imag->strides[d] : 0;
        if (d + 1 == last) {
            PyList_SET_ITEM(level.list.get(), static_cast<Py_ssize_t>(level.next++), row_at(real_offset, imag_offset));
            continue;
        }
        Level& child = open[++d];
        child.list = check_ref(PyList_New(static_cast<Py_ssize_t>(real.shape[d])));
        child.next = 0;
        child.real_offset = real_offset;
        child.imag_offset = imag_offset;
    }
}

}  // namespace

PyObject* array_to_pylist(const ArrayView& view) { return nested_list(view, nullptr); }

PyObject* complex_to_pylist(const ArrayView& real, const ArrayView& imag) { return nested_list(real, &imag); }

PyObject* ndarray_to_pylist(const NdArray& value) {
    if (value.imag) return complex_to_pylist(value.data.view(), value.imag->view());
    return array_to_pylist(value.data.view());
}

PyObject* shape_to_tuple(const Shape& shape) {
    PyRef tuple = check_ref(PyTuple_New(static_cast<Py_ssize_t>(shape.size())));
    for (std::size_t d = 0; d < shape.size(); ++d)
        PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(d), check(PyLong_FromUnsignedLongLong(shape[d])));
    return tuple.release();
}

}  // namespace th

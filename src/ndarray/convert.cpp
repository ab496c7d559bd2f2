#include "ndarray/convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "ndarray/ndarray.h"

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

// A number read the way every parser reads one: exact floats directly,
// anything else through the float conversion. False (error cleared) when
// the object is no number.
bool read_number(PyObject* object, double& out) {
    if (PyFloat_CheckExact(object)) {
        out = PyFloat_AS_DOUBLE(object);
        return true;
    }
    double v = PyFloat_AsDouble(object);
    if (v == -1.0 && PyErr_Occurred()) {
        discard_error();
        return false;
    }
    out = v;
    return true;
}

// Calls object.tolist(); nullptr (error cleared) when it is missing or
// fails. Running out of recursion depth is no failure of the object but of
// the conversion, and travels on as RecursionError.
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

void parse_nested_into(PyObject* object, std::vector<double>& values, Shape& shape);

void parse_list_into(PyObject* list, std::vector<double>& values, Shape& shape) {
    Py_ssize_t n = list_length(list);
    if (n == 0) {
        shape = Shape{0};
        return;
    }
    // Flat pass: the common one-level list of numbers, into one reserved list.
    const std::size_t start = values.size();
    // Growth stays geometric: reserving exactly start + n for every row of a
    // nested list would copy the values gathered so far once per row.
    const std::size_t wanted = start + static_cast<std::size_t>(n);
    if (values.capacity() < wanted) values.reserve(std::max(wanted, 2 * values.capacity()));
    bool flat = true;
    const Py_ssize_t read = for_each_list_item(list, n, [&](PyObject* item) {
        if (!flat) return;
        double v;
        if (read_number(item, v))
            values.push_back(v);
        else
            flat = false;
    });
    if (flat) {
        if (read < n) throw ListShrank();
        shape = Shape{static_cast<std::size_t>(n)};
        return;
    }
    values.resize(start);
    // Nested pass from the first item, over the list as it stands now; it
    // must still hold every item the first pass set out to read.
    ItemShapes shapes;
    Shape item_shape;
    const Py_ssize_t again = list_length(list);
    const Py_ssize_t read_again = for_each_list_item(list, again, [&](PyObject* item) {
        parse_nested_into(item, values, item_shape);
        shapes.add(item_shape);
    });
    if (read_again < std::max(n, again)) throw ListShrank();
    shape = shapes.stacked(static_cast<std::size_t>(list_length(list)));
    // A list whose length changed once its items were read (by another
    // thread, or by an item's own __float__ or tolist) leaves its level with
    // more or fewer values than its shape. Left to the final count, a surplus
    // here and a shortfall in a sibling could cancel out and shift values
    // between rows.
    check_value_count(shape, values.size() - start);
}

void parse_nested_into(PyObject* object, std::vector<double>& values, Shape& shape) {
    double v;
    if (read_number(object, v)) {
        values.push_back(v);
        shape.clear();
        return;
    }
    RecursionGuard guard;
    if (PyList_Check(object)) {
        parse_list_into(object, values, shape);
        return;
    }
    long as_long = PyLong_AsLong(object);
    if (!(as_long == -1 && PyErr_Occurred())) {
        if (as_long >= std::numeric_limits<std::int32_t>::min() && as_long <= std::numeric_limits<std::int32_t>::max()) {
            values.push_back(static_cast<double>(as_long));
            shape.clear();
            return;
        }
    }
    discard_error();
    PyRef listed = call_tolist(object);
    if (!listed) throw_type_error(kUnsupported);
    parse_nested_into(listed.get(), values, shape);
}

void parse_complex_into(PyObject* object, FlatComplexData& out, Shape& shape) {
    double v;
    if (read_number(object, v)) {
        out.real.push_back(v);
        out.imag.push_back(0.0);
        shape.clear();
        return;
    }
    if (PyComplex_Check(object)) {
        out.real.push_back(PyComplex_RealAsDouble(object));
        out.imag.push_back(PyComplex_ImagAsDouble(object));
        out.has_complex = true;
        shape.clear();
        return;
    }
    RecursionGuard guard;
    if (!PyList_Check(object) && !PyTuple_Check(object)) {
        PyRef listed = call_tolist(object);
        if (!listed) throw_type_error(kUnsupported);
        parse_complex_into(listed.get(), out, shape);
        return;
    }
    std::vector<PyRef> items = gather_items(object);
    if (items.empty()) {
        shape = Shape{0};
        return;
    }
    ItemShapes shapes;
    Shape item_shape;
    for (const PyRef& item : items) {
        parse_complex_into(item.get(), out, item_shape);
        shapes.add(item_shape);
    }
    shape = shapes.stacked(items.size());
}

// The number kinds `build_array` distinguishes. False when the object is
// none of them; a failing conversion of an int or float raises unchanged.
bool read_build_number(PyObject* object, FlatBuildData& out, double& v) {
    if (PyBool_Check(object)) {
        v = object == Py_True ? 1.0 : 0.0;
        out.has_bool = true;
        return true;
    }
    if (PyLong_Check(object)) {
        v = to_double(object);  // OverflowError beyond the double range
        out.has_int = true;
        return true;
    }
    if (PyFloat_Check(object)) {
        v = to_double(object);
        out.has_float = true;
        return true;
    }
    return false;
}

void parse_build_into(PyObject* object, FlatBuildData& out, Shape& shape) {
    double v;
    if (read_build_number(object, out, v)) {
        out.values.push_back(v);
        shape.clear();
        return;
    }
    RecursionGuard guard;
    if (!PyList_Check(object) && !PyTuple_Check(object)) {
        PyRef listed = call_tolist(object);
        if (!listed) throw_type_error("non-numeric element");
        parse_build_into(listed.get(), out, shape);
        return;
    }
    std::vector<PyRef> items = gather_items(object);
    if (items.empty()) {
        shape = Shape{0};
        return;
    }
    // Flat pass; its values and flags are dropped when an item is no number.
    const std::size_t start = out.values.size();
    const bool had_float = out.has_float, had_int = out.has_int, had_bool = out.has_bool;
    bool flat = true;
    for (const PyRef& item : items) {
        if (!read_build_number(item.get(), out, v)) {
            flat = false;
            break;
        }
        out.values.push_back(v);
    }
    if (flat) {
        shape = Shape{items.size()};
        return;
    }
    out.values.resize(start);
    out.has_float = had_float;
    out.has_int = had_int;
    out.has_bool = had_bool;
    ItemShapes shapes;
    Shape item_shape;
    for (const PyRef& item : items) {
        parse_build_into(item.get(), out, item_shape);
        shapes.add(item_shape);
    }
    shape = shapes.stacked(items.size());
}

}  // namespace

FlatData parse_nested(PyObject* object) {
    FlatData out;
    parse_nested_into(object, out.values, out.shape);
    return out;
}

FlatComplexData parse_nested_complex(PyObject* object) {
    FlatComplexData out;
    parse_complex_into(object, out, out.shape);
    return out;
}

FlatBuildData parse_build_array(PyObject* object) {
    FlatBuildData out;
    parse_build_into(object, out, out.shape);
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

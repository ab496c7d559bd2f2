// Item and slice access of `ndarray` along axis 0 or over the flattened
// elements: the subscript slots, the slice methods, item and fill.
#include <optional>

#include "indexing/key_bodies.h"
#include "indexing/support_bodies.h"
#include "indexing/item_bodies.h"
#include "binding/convert.h"
#include "core/broadcast.h"
#include "core/nd_walk.h"
#include "indexing/selection_kernels.h"

namespace th {

using namespace indexing;

namespace {


constexpr char kCannotBroadcast[] = "Cannot broadcast value to slice shape";

// The element at a logical multi-index as a Python float, or complex for a
// complex array.
PyObject* element_object(const NdArray& value, const std::size_t* index) {
    const double real = value.data.at(index);
    if (!value.imag) return check(PyFloat_FromDouble(real));
    return check(PyComplex_FromDoubles(real, value.imag->at(index)));
}

// The flattened positions below `size` that a list of booleans or an array
// mask selects. Any other key is refused.
std::vector<std::int64_t> flat_mask_positions(PyObject* key, std::size_t size) {
    std::vector<std::int64_t> positions;
    if (PyList_Check(key)) {
        std::size_t m = 0;
        for_each_list_item(key, list_length(key), [&](PyObject* item) {
            bool truth = false;
            try {
                truth = py_extract_bool(item);
            } catch (const Error&) {
                throw_type_error("Boolean index list must contain only booleans");
            }
            if (truth && m < size) positions.push_back(static_cast<std::int64_t>(m));
            ++m;
        });
        return positions;
    }
    if (!is_ndarray(key)) throw_type_error("Unsupported index type");
    // The key may be the array itself, which this call reads under a shared borrow too.
    SharedBorrow hold(as_ndarray(key)->borrow);
    const std::vector<double> mask = as_ndarray(key)->value.data.to_vector();
    for (std::size_t p = 0; p < mask.size() && p < size; ++p)
        if (mask[p] != 0.0) positions.push_back(static_cast<std::int64_t>(p));
    return positions;
}

PyObject* read_selection(const NdArray& value, const std::vector<IndexItem>& items) {
    return wrap_ndarray(gather_value(value, items, plan_selection(items), false));
}

PyObject* slice_argument(const Param& p) {
    return with_note(p, [](PyObject* object) {
        if (!PySlice_Check(object)) throw wrong_class_error(object, "slice");
        return object;
    });
}

// `value` spread over `shape`: aligned at the last axes, each of its axes
// equal to the target's or 1, never more axes than the target.
F64Array broadcast_part(const F64Array& value, const Shape& shape) {
    ArrayView view;
    if (!broadcast_view(value.view(), shape, view)) throw_value_error(kCannotBroadcast);
    return F64Array::from_view(view);
}

NdArray broadcast_value(const NdArray& value, const Shape& shape) {
    NdArray out{broadcast_part(value.data, shape), std::nullopt};
    if (value.imag) out.imag = broadcast_part(*value.imag, shape);
    return out;
}

}  // namespace

PyObject* ndarray_getitem(PyObject* self, PyObject* key) {
    SelfShared a(self);
    const NdArray& value = *a;
    const Shape& shape = value.data.shape();
    const long long k = PyLong_AsLongLong(key);
    if (!(k == -1 && PyErr_Occurred())) {
        if (shape.empty()) return element_object(value, nullptr);
        const std::size_t i = checked_position(k, shape[0]);
        if (shape.size() == 1) return element_object(value, &i);
        return read_selection(value, axis0_key(integer_item(static_cast<std::int64_t>(i), shape[0]), shape));
    }
    discard_error();
    std::vector<IndexItem> items;
    items.push_back(one_axis_item(ItemKind::WholeMask, flat_mask_positions(key, value.data.size())));
    return read_selection(value, items);
}

int ndarray_setitem(PyObject* self, PyObject* key, PyObject* value) {
    SelfExclusive a(self);
    NdArray& target = *a;
    const std::int64_t k = with_note("index", [&] { return to_i64(key); });
    const Shape shape = target.data.shape();
    if (shape.empty()) throw_index_error("Scalar array does not support item assignment");
    NdArray assigned = extract_assign_value(value);
    const std::size_t i = checked_position(k, shape[0]);
    // The whole row takes the value: one element spread over it, or exactly
    // one element per row element. Nothing is cut or left half-written.
    const std::size_t row = target.data.size() / shape[0];
    const std::size_t count = assigned.data.size();
    if (count != 1 && count != row) throw_value_error(kCannotBroadcast);
    if (!target.data.is_row_major() || (target.imag && !target.imag->is_row_major()))
        throw_value_error("Non-contiguous array");
    if (shape.size() == 1) {
        // The row is one element, written where it lies without a selection
        // planned for it; a real value clears its imaginary part, a complex
        // one gives a real array an imaginary part of zeros first.
        if (assigned.imag && !target.imag) target.imag = F64Array::zeros(shape);
        target.data.origin()[i] = *assigned.data.origin();
        if (target.imag) target.imag->origin()[i] = assigned.imag ? *assigned.imag->origin() : 0.0;
        return 0;
    }
    std::vector<IndexItem> items = axis0_key(integer_item(static_cast<std::int64_t>(i), shape[0]), shape);
    scatter_value(target, items, plan_selection(items), assigned);
    return 0;
}

PyObject* ndarray_getitem_slice(PyObject* self, const Arguments& args) {
    PyObject* slice = slice_argument(args[0]);
    SelfShared a(self);
    const Shape& shape = a->data.shape();
    if (shape.empty()) throw_index_error(kTooManyIndices);
    return read_selection(*a, axis0_key(slice_item(slice_range(slice, shape[0])), shape));
}

PyObject* ndarray_setitem_slice(PyObject* self, const Arguments& args) {
    SelfExclusive a(self);
    NdArray& target = *a;
    PyObject* slice = slice_argument(args[0]);
    const Shape shape = target.data.shape();
    if (shape.empty()) throw_index_error(kTooManyIndices);
    NdArray assigned = extract_assign_value(args[1].object());
    std::vector<IndexItem> items = axis0_key(slice_item(slice_range(slice, shape[0])), shape);
    Selection selection = plan_selection(items);
    // Broadcast before anything changes, so a refused value leaves a real
    // array real.
    if (assigned.data.size() != 1 || assigned.data.ndim() > selection.shape.size())
        assigned = broadcast_value(assigned, selection.shape);
    scatter_value(target, items, selection, assigned);
    Py_RETURN_NONE;
}

PyObject* ndarray_item(PyObject* self, const Arguments& args) {
    PyObject* given = args.rest();
    SelfShared a(self);
    const NdArray& value = *a;
    const Shape& shape = value.data.shape();
    const std::size_t n = static_cast<std::size_t>(PyTuple_GET_SIZE(given));
    SmallVec<std::size_t> index(shape.size(), 0);
    if (n == 0) {
        if (value.data.size() != 1)
            throw_value_error("item requires exactly one element array when no indices given");
        return element_object(value, index.data());
    }
    for (std::size_t d = 0; d < shape.size(); ++d) {
        // Axes without an index take 0, which an empty axis does not have.
        const std::int64_t given_index = d < n ? to_i64(PyTuple_GET_ITEM(given, d)) : 0;
        index[d] = checked_position(given_index, shape[d]);
    }
    return element_object(value, index.data());
}

PyObject* ndarray_fill(PyObject* self, const Arguments& args) {
    SelfExclusive a(self);
    const double value = float_arg(args[0]);
    F64Array& data = a->data;
    walk_all<1>(data.shape(), {&data.strides()}, {data.origin()},
                [&](std::array<double*, 1> at, std::array<std::ptrdiff_t, 1> step, std::size_t count) {
                    for (std::size_t i = 0; i < count; ++i) at[0][static_cast<std::ptrdiff_t>(i) * step[0]] = value;
                });
    Py_RETURN_NONE;
}

}  // namespace th

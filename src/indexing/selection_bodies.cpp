// The module's selection functions: keys over several axes read and written
// (getitem_multi, setitem_multi), one element read (getitem_scalar), and
// whole trailing blocks gathered under a mask (masked_select).
#include <cstring>

#include "indexing/key_bodies.h"
#include "indexing/support_bodies.h"
#include "indexing/item_bodies.h"
#include "indexing/selection_kernels.h"

namespace th {

using namespace indexing;

namespace {


// A sequence of non-negative integers.
Shape shape_argument(const Param& p) {
    return with_note(p, [](PyObject* object) {
        Shape shape;
        for_each_sequence_item(object, [&](PyObject* item) { shape.push_back(to_u64(item)); });
        return shape;
    });
}

// The caller's shape is only a claim: the key was read under it, so it must
// be the array's own before any element is touched.
void require_array_shape(const Shape& claimed, const NdArray& value) {
    if (!(claimed == value.data.shape())) throw_value_error("shape does not match array");
}

// Index arrays up to this length over a one-axis array are gathered in one
// pass that checks and copies together. Longer ones take the planned
// selection, which checks first and spreads both passes over the pool.
constexpr std::size_t kDirectGatherLimit = 1 << 13;

// Whether every one of `count` index values (`step` apart) is 0.0 or 1.0.
bool only_zeros_and_ones(const double* values, std::ptrdiff_t step, std::size_t count) noexcept {
    for (std::size_t k = 0; k < count; ++k) {
        const double v = values[static_cast<std::ptrdiff_t>(k) * step];
        if (v != 0.0 && v != 1.0) return false;
    }
    return true;
}

// The commonest gather, one short 1-D index array over a one-axis array,
// read without parsing the key into items or planning a walk. nullptr when
// the call is of any other kind: the general road then answers it, its
// errors included. An index array of the array's own length holding only
// zeros and ones is a mask, which the general road reads too.
PyObject* gather_by_one_index_array(const NdArray& source, PyObject* key, const Shape& shape) {
    if (shape.size() != 1 || !PyTuple_Check(key) || PyTuple_GET_SIZE(key) != 1) return nullptr;
    PyObject* only = PyTuple_GET_ITEM(key, 0);
    if (!is_ndarray(only) || !(source.data.shape() == shape)) return nullptr;
    SharedBorrow borrow(as_ndarray(only)->borrow);
    const F64Array& index = as_ndarray(only)->value.data;
    const std::size_t count = index.size();
    if (index.ndim() != 1 || count > kDirectGatherLimit) return nullptr;
    const double* values = index.origin();
    const std::ptrdiff_t step = index.strides()[0];
    const std::size_t length = shape[0];
    if (count == length && only_zeros_and_ones(values, step, count)) return nullptr;
    auto part = [&](const F64Array& from) {
        F64Array out = F64Array::uninitialized(Shape{count});
        if (!gather_at_positions(from.origin(), from.strides()[0], length, values, step, count, out.storage()))
            throw_out_of_bounds();
        return out;
    };
    NdArray out{part(source.data), std::nullopt};
    if (source.imag) out.imag = part(*source.imag);
    return wrap_ndarray(std::move(out));
}

}  // namespace

PyObject* getitem_multi(PyObject*, const Arguments& args) {
    ArrayArg a(args[0]);
    const Shape shape = shape_argument(args[2]);
    PyObject* key = args[1].object();
    if (PyObject* gathered = gather_by_one_index_array(*a, key, shape)) return gathered;
    // Only read from, so its index arrays are read where they lie.
    const std::vector<IndexItem> items = parse_index_key(key, shape, KeyArrays::InPlace);
    require_array_shape(shape, *a);
    const Selection selection = plan_selection(items);
    // Only a key with index lists or arrays gathers on the worker pool.
    return wrap_ndarray(gather_value(*a, items, selection, selection.advanced));
}

PyObject* setitem_multi(PyObject*, const Arguments& args) {
    PyObject* target_object = with_note(args[0], [](PyObject* object) {
        if (!is_ndarray(object)) throw wrong_class_error(object, "ndarray");
        return object;
    });
    const Shape shape = shape_argument(args[2]);
    const std::vector<IndexItem> items = parse_index_key(args[1].object(), shape);
    // The value is read before the array is borrowed, so it may be the array.
    const NdArray value = extract_assign_value(args[3].object());
    const Selection selection = plan_selection(items);
    const std::size_t size = selection_size(selection);
    const std::size_t count = value.data.size();
    if (count != 1 && count != size)
        throw_value_error("could not broadcast input array of size " + std::to_string(count) +
                          " into selection of size " + std::to_string(size));
    SelfExclusive a(target_object);
    require_array_shape(shape, *a);
    scatter_value(*a, items, selection, value);
    Py_RETURN_NONE;
}

PyObject* getitem_scalar(PyObject*, const Arguments& args) {
    ArrayArg a(args[0]);
    const SmallVec<std::int64_t> indices = with_note(args[1], [](PyObject* object) {
        SmallVec<std::int64_t> out;
        for_each_sequence_item(object, [&](PyObject* item) { out.push_back(to_i64(item)); });
        return out;
    });
    const Shape& shape = a->data.shape();
    if (indices.size() > shape.size()) throw_index_error(kTooManyIndices);
    SmallVec<std::size_t> index(shape.size(), 0);
    for (std::size_t d = 0; d < shape.size(); ++d)
        index[d] = checked_position(d < indices.size() ? indices[d] : 0, shape[d]);
    return check(PyFloat_FromDouble(a->data.at(index.data())));
}

PyObject* masked_select(PyObject*, const Arguments& args) {
    ArrayArg a(args[0]);
    ArrayArg mask(args[1]);
    const std::size_t block = static_cast<std::size_t>(u64_arg(args[2]));
    std::optional<F64Array> mask_holder;
    const double* flags = row_major_elements(mask->data, mask_holder);
    const std::size_t m = mask->data.size();
    const std::size_t n = a->data.size();
    if (block == 1) {
        return wrap_ndarray(masked_elements(a->data, flags, std::min(m, n)));
    }
    // The true positions are found first, so the result is sized once.
    std::vector<std::size_t> chosen;
    if (block > 1) {
        for (std::size_t k = 0; k < m; ++k) {
            if (flags[k] == 0.0) continue;
            std::size_t end = 0;
            if (!checked_mul(k + 1, block, end) || end > n) throw_value_error("mask block out of range");
            chosen.push_back(k);
        }
    }
    std::size_t total = 0;
    if (!checked_mul(chosen.size(), block, total)) throw ShapeError(ShapeErrorKind::Overflow);
    F64Array out = F64Array::uninitialized(Shape{total});
    if (total == 0) return wrap_ndarray(std::move(out));
    std::optional<F64Array> holder;
    const double* elements = row_major_elements(a->data, holder);
    double* to = out.storage();
    for (std::size_t k : chosen) {
        std::memcpy(to, elements + k * block, block * sizeof(double));
        to += block;
    }
    return wrap_ndarray(std::move(out));
}

}  // namespace th

#include "indexing/key_bodies.h"

#include <cstring>
#include <optional>

#include "binding/convert.h"
#include "core/nd_walk.h"
#include "binding/arrays.h"
#include "core/numeric.h"

namespace th::indexing {
namespace {

IndexItem list_item(std::vector<std::int64_t>&& indices) { return one_axis_item(ItemKind::IndexList, std::move(indices)); }

// An index array: its real values truncated (saturating, NaN 0) and wrapped
// once, read in one pass where they lie. Zero or one axes give a list, so a
// 0-d array keeps its axis.
IndexItem item_from_array(const F64Array& array, std::size_t length) {
    std::vector<std::int64_t> indices(array.size());
    std::int64_t* out = indices.data();
    walk_all<1>(array.shape(), {&array.strides()}, {writable(array.origin())},
                [&](std::array<double*, 1> at, std::array<std::ptrdiff_t, 1> step, std::size_t count) {
                    for (std::size_t i = 0; i < count; ++i)
                        *out++ = wrap_once(saturating_i64(at[0][static_cast<std::ptrdiff_t>(i) * step[0]]), length);
                });
    if (array.ndim() <= 1) return list_item(std::move(indices));
    IndexItem item;
    item.kind = ItemKind::IndexArray;
    item.index_shape = array.shape();
    item.indices = std::move(indices);
    return item;
}

// The `ndarray` behind an element: the element itself, or its `_array`
// attribute when that is one; null when there is none (a missing attribute
// is passed over).
PyRef array_behind(PyObject* element) {
    if (is_ndarray(element)) return PyRef::borrow(element);
    // Every key element that is no array is asked, integers and slices
    // too: the name is made once, and a missing attribute raises nothing.
    static PyObject* const name = check(PyUnicode_InternFromString("_array"));
    PyObject* found = nullptr;
    if (PyObject_GetOptionalAttr(element, name, &found) < 0) discard_error();
    PyRef inner = PyRef::steal(found);
    if (!inner) return {};
    if (!is_ndarray(inner.get())) return {};
    return inner;
}

// Calls read(value) with the `ndarray` behind an element under a shared
// borrow; false when there is none.
template <class Read>
bool read_array_behind(PyObject* element, Read&& read) {
    PyRef object = array_behind(element);
    if (!object) return false;
    SharedBorrow borrow(as_ndarray(object.get())->borrow);
    read(as_ndarray(object.get())->value);
    return true;
}

// Lets go of an index array read in place: its shared borrow, then the
// reference that kept it alive.
void release_index_array(void* object) noexcept {
    as_ndarray(static_cast<PyObject*>(object))->borrow.release_shared();
    Py_DECREF(static_cast<PyObject*>(object));
}

// The item of an index array read where it lies, under the shared borrow
// the caller took of it, when its values are one row-major block of at
// least one axis: the item then keeps the array and that borrow. nullopt
// otherwise (it is converted).
std::optional<IndexItem> item_in_place(PyObject* object, SharedBorrow& borrow, std::size_t length) {
    const F64Array& array = as_ndarray(object)->value.data;
    if (array.ndim() == 0 || !is_row_major(array.shape(), array.strides())) return std::nullopt;
    IndexItem item;
    item.kind = array.ndim() == 1 ? ItemKind::IndexList : ItemKind::IndexArray;
    item.index_shape = array.shape();
    item.values = array.origin();
    item.axis_length = length;
    borrow.hand_over();
    item.hold = ItemHold(Py_NewRef(object), &release_index_array);
    return item;
}

// The interpreter's name of a type ("float", "NoneType", "ellipsis").
std::string type_name(PyObject* object) {
    PyRef name = PyRef::steal(PyType_GetName(Py_TYPE(object)));
    const char* utf8 = name ? PyUnicode_AsUTF8(name.get()) : nullptr;
    if (!utf8) {
        discard_error();
        return "?";
    }
    return utf8;
}

// Every item's type is named "bool": Python bools and the boolean scalars of
// other array libraries.
bool all_items_are_bool(PyObject* list) {
    bool all = true;
    for_each_list_item(list, list_length(list), [&](PyObject* item) {
        if (all && !PyBool_Check(item) && type_name(item) != "bool") all = false;
    });
    return all;
}

IndexItem item_from_list(PyObject* list, std::size_t length) {
    const Py_ssize_t n = list_length(list);
    if (n == 0) return list_item({});
    std::vector<std::int64_t> indices;
    if (all_items_are_bool(list)) {
        std::int64_t position = 0;
        for_each_list_item(list, n, [&](PyObject* item) {
            if (py_extract_bool(item)) indices.push_back(position);
            ++position;
        });
        return list_item(std::move(indices));
    }
    bool integers = true;
    for_each_list_item(list, n, [&](PyObject* item) {
        if (!integers) return;
        long long v = PyLong_AsLongLong(item);
        if (v == -1 && PyErr_Occurred()) {
            discard_error();
            integers = false;
            return;
        }
        indices.push_back(wrap_once(v, length));
    });
    if (integers) return list_item(std::move(indices));
    FlatData flat = parse_nested(list);
    return item_from_array(F64Array::from_values(std::move(flat.shape), flat.values), length);
}

IndexItem parse_index_item(PyObject* element, std::size_t length, KeyArrays arrays) {
    // Only an object with an index conversion can be one integer; asking
    // any other would build a TypeError just to discard it.
    if (PyIndex_Check(element)) {
        long long v = PyLong_AsLongLong(element);
        if (!(v == -1 && PyErr_Occurred())) return integer_item(v, length);
        discard_error();
    }
    if (PyList_Check(element)) return item_from_list(element, length);
    if (arrays == KeyArrays::InPlace)
        if (PyRef object = array_behind(element)) {
            SharedBorrow borrow(as_ndarray(object.get())->borrow);
            if (std::optional<IndexItem> item = item_in_place(object.get(), borrow, length)) return std::move(*item);
        }
    IndexItem from_array;
    if (read_array_behind(element, [&](const NdArray& array) { from_array = item_from_array(array.data, length); }))
        return from_array;
    if (Py_IS_TYPE(element, &PySlice_Type)) return slice_item(slice_range(element, length));
    throw_type_error("Unsupported index type: " + type_name(element));
}

// The only element of a key, when it is an array of exactly `shape` holding
// only 0.0 and 1.0, selects the positions of its ones.
std::optional<IndexItem> whole_mask(const F64Array& data, const Shape& shape) {
    if (!(data.shape() == shape)) return std::nullopt;
    std::vector<std::int64_t> positions;
    bool zeros_and_ones = true;
    std::int64_t position = 0;
    auto scan = [&](const double* at, std::ptrdiff_t step, std::size_t count) {
        // An index array of the array's own shape is the common case: its
        // first value other than 0 and 1 settles it.
        if (!zeros_and_ones) return;
        for (std::size_t i = 0; i < count; ++i, ++position) {
            const double v = at[static_cast<std::ptrdiff_t>(i) * step];
            if (v == 1.0) {
                positions.push_back(position);
            } else if (v != 0.0) {
                zeros_and_ones = false;
                return;
            }
        }
    };
    // A row-major array, as index arrays mostly are, is one run with no walk to plan.
    if (data.is_row_major())
        scan(data.origin(), 1, data.size());
    else
        walk_all<1>(data.shape(), {&data.strides()}, {writable(data.origin())},
                    [&](std::array<double*, 1> at, std::array<std::ptrdiff_t, 1> step, std::size_t count) {
                        scan(at[0], step[0], count);
                    });
    if (!zeros_and_ones) return std::nullopt;
    return one_axis_item(ItemKind::WholeMask, std::move(positions));
}

// A key whose only element is an `ndarray`: one borrow of it serves the
// whole-mask test and the item.
std::vector<IndexItem> key_of_one_array(PyObject* object, const Shape& shape, KeyArrays arrays) {
    SharedBorrow borrow(as_ndarray(object)->borrow);
    const F64Array& data = as_ndarray(object)->value.data;
    std::vector<IndexItem> items;
    if (std::optional<IndexItem> mask = whole_mask(data, shape)) {
        items.push_back(std::move(*mask));
        return items;
    }
    if (shape.empty()) throw_index_error(kTooManyIndices);
    items.reserve(shape.size());
    if (arrays == KeyArrays::InPlace)
        if (std::optional<IndexItem> item = item_in_place(object, borrow, shape[0])) items.push_back(std::move(*item));
    if (items.empty()) items.push_back(item_from_array(data, shape[0]));
    for (std::size_t d = 1; d < shape.size(); ++d) items.push_back(slice_item(SliceRange{0, 1, shape[d]}));
    return items;
}

}  // namespace

IndexItem one_axis_item(ItemKind kind, std::vector<std::int64_t>&& indices) {
    IndexItem item;
    item.kind = kind;
    item.index_shape = Shape{indices.size()};
    item.indices = std::move(indices);
    return item;
}

IndexItem slice_item(const SliceRange& range) {
    IndexItem item;
    item.kind = ItemKind::Slice;
    item.slice = range;
    return item;
}

std::vector<IndexItem> axis0_key(IndexItem first, const Shape& shape) {
    std::vector<IndexItem> items;
    items.reserve(shape.size());
    items.push_back(std::move(first));
    for (std::size_t d = 1; d < shape.size(); ++d) items.push_back(slice_item(SliceRange{0, 1, shape[d]}));
    return items;
}

IndexItem integer_item(std::int64_t index, std::size_t length) {
    IndexItem item;
    item.kind = ItemKind::Integer;
    item.indices.push_back(wrap_once(index, length));
    return item;
}

std::vector<IndexItem> parse_index_key(PyObject* key, const Shape& shape, KeyArrays arrays) {
    if (!PyTuple_Check(key)) throw wrong_class_error(key, "tuple");
    std::vector<IndexItem> items;
    if (PyTuple_GET_SIZE(key) == 1) {
        PyObject* only = PyTuple_GET_ITEM(key, 0);
        if (is_ndarray(only)) return key_of_one_array(only, shape, arrays);
        std::optional<IndexItem> mask;
        read_array_behind(only, [&](const NdArray& value) { mask = whole_mask(value.data, shape); });
        if (mask) {
            items.push_back(std::move(*mask));
            return items;
        }
    }
    const std::size_t n = static_cast<std::size_t>(PyTuple_GET_SIZE(key));
    if (n > shape.size()) throw_index_error(kTooManyIndices);
    items.reserve(shape.size());
    for (std::size_t i = 0; i < n; ++i) items.push_back(parse_index_item(PyTuple_GET_ITEM(key, i), shape[i], arrays));
    for (std::size_t i = n; i < shape.size(); ++i) items.push_back(slice_item(SliceRange{0, 1, shape[i]}));
    return items;
}

}  // namespace th::indexing

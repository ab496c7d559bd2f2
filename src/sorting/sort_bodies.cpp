// Bodies of the sorting group. sort and argsort borrow their array, check
// the axis, and sort detached from the interpreter (lanes of arrays with two
// or more axes on the pool); partition and argpartition work detached on the
// calling thread; the rest run attached on the calling thread.
// Only the real part is read, except by sort_complex.
#include <algorithm>
#include <cstring>

#include "binding/arrays.h"
#include "binding/declare.h"
#include "core/axis.h"
#include "sorting/partition_kernels.h"
#include "sorting/sequence_kernels.h"
#include "sorting/sort_kernels.h"

namespace th {
namespace {

template <F64Array (*SortLanes)(const ArrayView&, std::size_t)>
PyObject* sort_along(const NdArray& a, const Param& axis_param) {
    const std::int64_t axis = i64_arg(axis_param);
    const std::size_t k = resolve_axis(axis, a.data.ndim(), AxisWording::Plain);
    return wrap_ndarray(run_detached([&] { return SortLanes(a.data.view(), k); }));
}

// kth and keys: anything that passes the interpreter's sequence test (a
// range, a subclass of list or tuple), read in iteration order. A str is
// refused as a sequence of characters, an ndarray (which passes the test)
// and anything else as no sequence.
std::vector<PyRef> key_items(PyObject* object) {
    if (is_ndarray(object)) throw wrong_class_error(object, "Sequence");
    return sequence_items(object);
}

double number_arg(PyObject* object) {
    if (is_ndarray(object)) throw wrong_class_error(object, "float");
    return to_double(object);
}

bool right_side(const Param& p) {
    // The usual answer is read without making a text of it.
    PyObject* given = p.object();
    if (PyUnicode_CheckExact(given) && PyUnicode_GET_LENGTH(given) == 4 && PyUnicode_KIND(given) == PyUnicode_1BYTE_KIND &&
        std::memcmp(PyUnicode_1BYTE_DATA(given), "left", 4) == 0)
        return false;
    const std::string side = text_arg(p);
    if (side == "left") return false;
    if (side == "right") return true;
    throw_value_error("side must be 'left' or 'right'");
}

std::vector<std::int64_t> kth_arg(const Param& p) {
    return with_note(p, [](PyObject* object) {
        std::vector<std::int64_t> kth;
        for (PyRef& item : key_items(object)) kth.push_back(to_i64(item.get()));
        return kth;
    });
}

// The positions asked for among `length`, ascending, each once.
std::vector<std::size_t> normalise_kth(const std::vector<std::int64_t>& kth, std::size_t length) {
    std::vector<std::size_t> out;
    const auto n = static_cast<std::int64_t>(length);
    for (std::int64_t k : kth) {
        const std::int64_t at = k < 0 ? k + n : k;
        if (at < 0 || at >= n) throw_value_error("kth out of bounds");
        out.push_back(static_cast<std::size_t>(at));
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

template <F64Array (*PartitionLanes)(const ArrayView&, std::size_t, const std::vector<std::size_t>&)>
PyObject* partition_body(const Arguments& args, bool positions) {
    ArrayArg a(args[0]);
    const std::vector<std::int64_t> kth = kth_arg(args[1]);
    const std::int64_t axis = i64_arg(args[2]);
    const F64Array& data = a->data;
    // A 0-d array has one element at position 0, whatever kth and axis say.
    if (data.ndim() == 0) return wrap_ndarray(F64Array::scalar(positions ? 0.0 : *data.origin()));
    const std::size_t k = resolve_axis(axis, data.ndim(), AxisWording::Plain);
    const std::vector<std::size_t> at = normalise_kth(kth, data.shape()[k]);
    return wrap_ndarray(run_detached([&] { return PartitionLanes(data.view(), k, at); }));
}

}  // namespace

PyObject* sorting_partition(PyObject*, const Arguments& args) {
    return partition_body<sorting::partition_lanes>(args, false);
}

PyObject* sorting_argpartition(PyObject*, const Arguments& args) {
    return partition_body<sorting::argpartition_lanes>(args, true);
}

PyObject* sorting_sort(PyObject*, const Arguments& args) {
    ArrayArg a(args[0]);
    return sort_along<sorting::sort_lanes>(*a, args[1]);
}

PyObject* sorting_argsort(PyObject*, const Arguments& args) {
    ArrayArg a(args[0]);
    return sort_along<sorting::argsort_lanes>(*a, args[1]);
}

PyObject* sorting_sort_method(PyObject* self, const Arguments& args) {
    SelfShared a(self);
    return sort_along<sorting::sort_lanes>(*a, args[0]);
}

PyObject* sorting_argsort_method(PyObject* self, const Arguments& args) {
    SelfShared a(self);
    return sort_along<sorting::argsort_lanes>(*a, args[0]);
}

PyObject* sorting_lexsort(PyObject*, const Arguments& args) {
    // The keys are read in place under a shared borrow each, held for the
    // call (nothing of Python runs meanwhile): a copy of every key would
    // cost more than the sort of keys already in order.
    std::vector<PyRef> items;
    std::vector<SharedBorrow> borrows;
    std::vector<const F64Array*> arrays;
    with_note(args[0], [&](PyObject* keys) {
        items = key_items(keys);
        for (PyRef& item : items) {
            if (!is_ndarray(item.get())) throw wrong_class_error(item.get(), "ndarray");
            NdArrayObject* array = as_ndarray(item.get());
            borrows.emplace_back(array->borrow);
            arrays.push_back(&array->value.data);
        }
    });
    const std::size_t n = arrays.empty() ? 0 : arrays[0]->size();
    std::vector<std::vector<double>> gathered;  // the keys not laid out in a row
    std::vector<const double*> keys;
    gathered.reserve(arrays.size());
    for (const F64Array* key : arrays) {
        // Every key is read at the first key's positions.
        if (key->ndim() != 1 || key->size() < n)
            throw_value_error("lexsort keys must be 1-D and at least as long as the first key");
        if (key->is_row_major()) {
            keys.push_back(key->origin());
        } else {
            gathered.push_back(key->to_vector());
            keys.push_back(gathered.back().data());
        }
    }
    F64Array out = F64Array::uninitialized(Shape{n});
    sorting::lexsort_positions(keys, n, out.origin());
    return wrap_ndarray(std::move(out));
}

PyObject* sorting_sort_complex(PyObject*, const Arguments& args) {
    ArrayArg a(args[0]);
    Shape shape = a->data.size() == 0 ? Shape{0} : a->data.shape();
    std::vector<double> real = a->data.to_vector();
    if (!a->is_complex()) {
        sorting::sort_values(real.data(), real.size());
        return wrap_ndarray(F64Array::from_values(std::move(shape), real));
    }
    std::vector<double> imag = a->imag->to_vector();
    sorting::sort_complex_pairs(real, imag);
    return wrap_ndarray(NdArray{F64Array::from_values(shape, real), F64Array::from_values(shape, imag)});
}

PyObject* sorting_searchsorted(PyObject*, const Arguments& args) {
    ArrayArg a(args[0]);
    const double v = with_note(args[1], number_arg);
    const bool right = right_side(args[2]);
    const std::size_t at = sorting::search_sorted(a->data.view(), v, right);
    return check(PyLong_FromSize_t(at));
}

}  // namespace th

// Bodies of the joining functions: concatenate, stack, vstack, hstack and
// column_stack.
#include "binding/convert.h"
#include "manipulation/manipulation_bodies.h"
#include "manipulation/manipulation_kernels.h"

namespace th {
namespace {

using namespace manip;


// The arrays of a list argument, each under a shared borrow for the whole
// call: the join then reads them where they lie, in one pass, instead of
// copying every input first. The list itself is read one item at a time
// under its critical section.
class ArrayList {
public:
    explicit ArrayList(PyObject* list) {
        if (!PyList_Check(list)) throw wrong_class_error(list, "list");
        for_each_list_item(list, list_length(list), [&](PyObject* item) {
            if (!is_ndarray(item)) throw wrong_class_error(item, "ndarray");
            NdArrayObject* array = as_ndarray(item);
            SharedBorrow borrow(array->borrow);
            objects_.push_back(PyRef::borrow(item));
            borrows_.push_back(std::move(borrow));
            values_.push_back(&array->value);
        });
        if (values_.empty()) throw_value_error("Need at least one array");
    }
    const std::vector<const NdArray*>& values() const noexcept { return values_; }
    const NdArray& operator[](std::size_t i) const noexcept { return *values_[i]; }
    std::size_t size() const noexcept { return values_.size(); }
    std::vector<ArrayView> data_views() const {
        std::vector<ArrayView> views;
        for (const NdArray* v : values_) views.push_back(v->data.view());
        return views;
    }

private:
    // Declared first so that the borrows are released before the references.
    std::vector<PyRef> objects_;
    std::vector<SharedBorrow> borrows_;
    std::vector<const NdArray*> values_;
};

// A 1-D view seen as one row (1 × n) or one column (n × 1).
ArrayView as_row(const ArrayView& v) { return ArrayView{v.origin, Shape{1, v.shape[0]}, Strides{0, v.strides[0]}}; }
ArrayView as_column(const ArrayView& v) { return ArrayView{v.origin, Shape{v.shape[0], 1}, Strides{v.strides[0], 0}}; }

}  // namespace

PyObject* manipulation_concatenate(PyObject*, const Arguments& args) {
    std::uint64_t axis = u64_arg(args[1]);
    ArrayList arrays(args[0].object());
    NdArray out{join_views(arrays.data_views(), axis), std::nullopt};
    bool complex = false;
    for (const NdArray* v : arrays.values()) complex = complex || v->is_complex();
    if (complex) {
        // Real inputs contribute zeros of their shape to the imaginary part.
        std::vector<F64Array> zeros;
        zeros.reserve(arrays.size());
        std::vector<ArrayView> imag_views;
        for (const NdArray* v : arrays.values()) {
            if (v->imag) {
                imag_views.push_back(v->imag->view());
            } else {
                zeros.push_back(F64Array::zeros(v->data.shape()));
                imag_views.push_back(zeros.back().view());
            }
        }
        out.imag = join_views(imag_views, axis);
    }
    return wrap_ndarray(std::move(out));
}

PyObject* manipulation_stack(PyObject*, const Arguments& args) {
    std::uint64_t axis = u64_arg(args[1]);
    ArrayList arrays(args[0].object());
    const Shape& shape = arrays[0].data.shape();
    for (const NdArray* v : arrays.values())
        if (!(v->data.shape() == shape)) throw_value_error("All arrays must have the same shape");
    // The new axis goes at one of ndim + 1 positions.
    const std::size_t position = resolve_unsigned_axis(axis, shape.size() + 1, AxisWording::ShapeError);
    std::vector<ArrayView> views;
    for (const NdArray* v : arrays.values()) {
        // The new axis is inserted into the memory as it lies, which needs row-major data.
        if (!v->data.is_row_major()) throw ShapeError(ShapeErrorKind::IncompatibleLayout);
        ArrayView view = v->data.view();
        view.shape.insert(position, 1);
        view.strides.insert(position, 0);
        views.push_back(std::move(view));
    }
    return wrap_ndarray(join_views(views, position));
}

PyObject* manipulation_hstack(PyObject*, const Arguments& args) {
    ArrayList arrays(args[0].object());
    std::size_t axis = arrays[0].data.ndim() >= 2 ? 1 : 0;
    return wrap_ndarray(join_views(arrays.data_views(), axis));
}

PyObject* manipulation_vstack(PyObject*, const Arguments& args) {
    ArrayList arrays(args[0].object());
    std::vector<ArrayView> views = arrays.data_views();
    bool all_1d = true;
    for (const ArrayView& v : views) all_1d = all_1d && v.ndim() == 1;
    if (all_1d) {
        const std::size_t length = views[0].shape[0];
        for (ArrayView& v : views) {
            if (v.shape[0] != length) throw_value_error("All arrays must have the same length");
            v = as_row(v);
        }
        return wrap_ndarray(join_views(views, 0));
    }
    auto columns = [](const ArrayView& v) { return v.ndim() ? v.shape[v.ndim() - 1] : std::size_t{1}; };
    for (const ArrayView& v : views)
        if (columns(v) != columns(views[0])) throw_value_error("All arrays must have the same number of columns");
    return wrap_ndarray(join_views(views, 0));
}

PyObject* manipulation_column_stack(PyObject*, const Arguments& args) {
    ArrayList arrays(args[0].object());
    std::vector<ArrayView> views = arrays.data_views();
    for (ArrayView& v : views)
        if (v.ndim() == 1) v = as_column(v);
    return wrap_ndarray(join_views(views, 1));
}

}  // namespace th

// Bodies of the manipulation functions that take one array and reorient,
// repeat or reshape it. Each borrows `a`, converts the rest in parameter
// order, and checks its axes before any work.
#include <string>

#include "binding/convert.h"
#include "manipulation/manipulation_bodies.h"
#include "manipulation/manipulation_kernels.h"

namespace th {
namespace {

using namespace manip;

// The functions that only add the argument by name to an ndarray core.
template <NdArray (*Core)(const NdArray&)>
PyObject* one_array_body(const Arguments& args) {
    ArrayArg a(args[0]);
    // The core receives the whole NdArray, not just `data`, so `imag` goes through the change too.
    return wrap_ndarray(Core(*a));
}

}  // namespace

PyObject* manipulation_transpose(PyObject*, const Arguments& args) {
    return one_array_body<transpose_ndarray>(args);
}

PyObject* manipulation_squeeze(PyObject*, const Arguments& args) {
    return one_array_body<squeeze_ndarray>(args);
}

PyObject* manipulation_flatten(PyObject*, const Arguments& args) {
    return one_array_body<flatten_ndarray>(args);
}

PyObject* manipulation_reshape(PyObject*, const Arguments& args) {
    ArrayArg a(args[0]);
    // The shape is passed on as the caller's object, because the core itself tells a tuple, a list
    // and an int apart.
    return wrap_ndarray(reshape_ndarray(*a, args[1].object()));
}

PyObject* manipulation_swapaxes(PyObject*, const Arguments& args) {
    ArrayArg a(args[0]);
    std::uint64_t axis1 = u64_arg(args[1]);
    std::uint64_t axis2 = u64_arg(args[2]);
    const std::size_t nd = a->data.ndim();
    // swap_axes_data indexes shape and strides without a check, so the pair has to be verified
    // first.
    check_axis_pair(axis1, axis2, nd);
    return wrap_ndarray(both_parts(*a, [&](const F64Array& part) { return swap_axes_data(part, axis1, axis2); }));
}

// Entry i of `reps` applies to axis i counted from the front, after the shape has been padded with
// leading ones to the length of `reps`. Shape {2, 3} with reps {2} gives {4, 3}, and with {2, 1,
// 1} it gives {2, 2, 3}.
PyObject* manipulation_tile(PyObject*, const Arguments& args) {
    ArrayArg a(args[0]);
    std::vector<std::uint64_t> reps = u64_list_arg(args[1]);
    return wrap_ndarray(tile_data(a->data, reps));
}

PyObject* manipulation_flatten_full(PyObject*, const Arguments& args) {
    ArrayArg a(args[0]);
    const bool column_major = with_note(args[1], [](PyObject* order) {
        if (!PyUnicode_Check(order)) throw wrong_class_error(order, "str");
        return PyUnicode_CompareWithASCIIString(order, "F") == 0;
    });
    // Below two dimensions both orders list the values alike, so the ordinary flatten serves. Any
    // string other than "F" also ends there. For [[1, 2], [3, 4]], "F" gives 1, 3, 2, 4.
    if (column_major && a->data.ndim() >= 2) return wrap_ndarray(column_major_values(a->data));
    return wrap_ndarray(flatten_ndarray(*a));
}

PyObject* manipulation_expand_dims(PyObject*, const Arguments& args) {
    ArrayArg a(args[0]);
    std::int64_t axis = i64_arg(args[1]);
    // The new axis may go at any of ndim + 1 positions.
    std::size_t position = resolve_axis(axis, a->data.ndim() + 1, AxisWording::Plain);
    // Shape {2, 3} with axis 2 becomes {2, 3, 1}, a position that a limit of ndim alone would
    // refuse.
    return wrap_ndarray(expand_dims_data(a->data, position));
}

PyObject* manipulation_broadcast_to(PyObject*, const Arguments& args) {
    ArrayArg a(args[0]);
    Shape target = extract_shape(args[1].object());
    F64Array out;
    // `out` is filled only when the shapes fit, so it must not be used after a false return.
    if (!broadcast_data(a->data, target, out))
        throw_value_error("Cannot broadcast shape " + shape_text(a->data.shape()) + " to " + shape_text(target));
    return wrap_ndarray(std::move(out));
}

PyObject* manipulation_roll(PyObject*, const Arguments& args) {
    ArrayArg a(args[0]);
    std::int64_t shift = i64_arg(args[1]);
    std::optional<std::int64_t> axis = optional_i64_arg(args[2]);
    // A 0-d array has no axis to resolve, so it is copied before resolve_axis could refuse the
    // default of 0.
    if (a->data.ndim() == 0) return wrap_ndarray(a->copy());
    std::size_t resolved = resolve_axis(axis.value_or(0), a->data.ndim(), AxisWording::Plain);
    // A missing axis means axis 0, not the flattened array. The kernel reduces the shift modulo
    // the length: -1 on 1, 2, 3, 4 becomes 3 and gives 2, 3, 4, 1.
    return wrap_ndarray(both_parts(*a, [&](const F64Array& part) { return roll_data(part, resolved, shift); }));
}

PyObject* manipulation_rot90(PyObject*, const Arguments& args) {
    ArrayArg a(args[0]);
    std::int64_t k = i64_arg(args[1]);
    // The turn exchanges axes 0 and 1, so both must exist. `k` may have any sign: the kernel keeps
    // its low two bits, making -1 the same as 3 turns.
    if (a->data.ndim() < 2) throw_value_error("rot90 requires at least 2D array");
    return wrap_ndarray(rot90_data(a->data, k));
}

PyObject* manipulation_flip(PyObject*, const Arguments& args) {
    ArrayArg a(args[0]);
    std::optional<std::int64_t> axis = optional_i64_arg(args[1]);
    // An axis outside the array flips nothing: the result is a copy.
    std::optional<std::size_t> resolved;
    // `ndim` stands for "no such axis", which flip_data skips. Leaving `resolved` empty instead
    // would reverse every axis, the meaning kept for None.
    if (axis) resolved = normalize_axis(*axis, a->data.ndim()).value_or(a->data.ndim());
    return wrap_ndarray(both_parts(*a, [&](const F64Array& part) { return flip_data(part, resolved); }));
}

}  // namespace th

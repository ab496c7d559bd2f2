// Bodies of interp, i0, convolve, correlate and cross: flattening and
// checks attached, the per-element and summing work detached (cross is too
// small to detach for).
#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "binding/arrays.h"
#include "binding/declare.h"
#include "core/map.h"
#include "mathematics/series_kernels.h"

namespace th {
namespace {

PyObject* convolve_body(const Arguments& args, bool reverse_v) {
    ArrayArg a(args[0]);
    ArrayArg v(args[1]);
    const std::string mode = text_arg(args[2]);
    const std::vector<double> av = a->data.to_vector();
    // A copy of its own, so reversing it leaves the caller's array alone.
    std::vector<double> vv = v->data.to_vector();
    // Reversal turns convolution into correlation: a = [1, 2, 3] and v = [0, 1] in mode valid give
    // [2, 3].
    if (reverse_v) std::reverse(vv.begin(), vv.end());
    std::vector<double> out;
    const bool known = run_detached([&] { return math::convolve_1d(av, vv, mode, out); });
    // Thrown only once the detached call has returned. With an empty input convolve_1d succeeds
    // before looking at the mode, so any mode text then gives an empty array.
    if (!known) throw_value_error("unsupported mode: " + mode);
    return wrap_ndarray(F64Array::from_values(Shape{out.size()}, out));
}

}  // namespace

PyObject* math_interp(PyObject*, const Arguments& args) {
    ArrayArg x(args[0]);
    ArrayArg xp(args[1]);
    ArrayArg fp(args[2]);
    const std::vector<double> points = xp->data.to_vector();
    const std::vector<double> values = fp->data.to_vector();
    // value_or evaluates its argument even when left is given, so the empty case needs a stand-by
    // value here, ahead of the check that rejects it.
    const double left = optional_float_arg(args[3]).value_or(values.empty() ? 0.0 : values.front());
    const double right = optional_float_arg(args[4]).value_or(values.empty() ? 0.0 : values.back());
    if (points.empty() || values.empty()) throw_value_error("array of sample points is empty");
    // Every bracketing pair must have its two values.
    if (values.size() < points.size()) throw_value_error("fp and xp are not of the same length");
    // The lookup holds bare pointers into points and values, which must outlive the map. It reads
    // xp[0] and xp[n - 1] unconditionally, hence the emptiness check first.
    const math::InterpPoint lookup{points.data(), values.data(), points.size(), left, right};
    return wrap_ndarray(
        run_detached([&] { return map_elements(x->data.view(), lookup, kTranscendentalMapThreshold); }));
}

PyObject* math_convolve(PyObject*, const Arguments& args) { return convolve_body(args, false); }

// Convolution with v reversed; no conjugation.
PyObject* math_correlate(PyObject*, const Arguments& args) { return convolve_body(args, true); }

PyObject* math_cross(PyObject*, const Arguments& args) {
    ArrayArg a(args[0]);
    ArrayArg b(args[1]);
    const std::vector<double> av = a->data.to_vector(), bv = b->data.to_vector();
    // Only the element count matters, since to_vector flattens: a 1x3 array passes too, and the
    // result has shape (3).
    if (av.size() != 3 || bv.size() != 3) throw_value_error("Cross product requires 3-element vectors");
    const std::array<double, 3> c = math::cross3(av.data(), bv.data());
    return wrap_ndarray(F64Array::from_values(Shape{3}, c.data(), 3));
}

}  // namespace th

// Bodies of the rounding, clipping, splitting and conjugating functions and
// methods: serial and attached, except frexp, which detaches for the split.
#include <limits>

#include "binding/arrays.h"
#include "binding/declare.h"
#include "core/map.h"
#include "mathematics/rounding_kernels.h"

namespace th {
namespace {

// Applies f to the real part alone; an imaginary part of x is not read.
template <class F>
PyObject* serial_map(const NdArray& x, const F& f) {
    return wrap_ndarray(map_elements(x.data.view(), f, kSerialMap));
}

// None: round to integers; otherwise the digit count as a 32-bit integer.
PyObject* round_by(const NdArray& x, const Param& ndigits) {
    if (ndigits.is_none()) return serial_map(x, ops::RoundHalfAway{});
    const std::int64_t d = with_note(ndigits, [](PyObject* given) {
        const std::int64_t v = to_i64(given);
        // The check must precede the narrowing cast below, which would otherwise wrap: 4294967298
        // would become 2 digits. Inside with_note, this failure carries the argument's note just
        // as a failed conversion does.
        if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
            throw Error(ErrorKind::Overflow, "out of range integral type conversion attempted");
        return v;
    });
    // The factor is computed once for the whole map: 2 digits give 100, -1 gives 0.1.
    return serial_map(x, ops::RoundToFactor{math::power_of_ten(static_cast<std::int32_t>(d))});
}

// The upper bound is applied last, so it wins when the bounds cross: low 5 and high 3 turn every
// number into 3.
PyObject* clip_by(const NdArray& x, const Param& low, const Param& high) {
    const double a_min = float_arg(low);
    const double a_max = float_arg(high);
    return serial_map(x, math::Clip{a_min, a_max});
}

}  // namespace

PyObject* math_round(PyObject*, const Arguments& args) {
    ArrayArg x(args[0]);
    return round_by(*x, args[1]);
}

PyObject* math_round_method(PyObject* self, const Arguments& args) {
    SelfShared x(self);
    return round_by(*x, args[0]);
}

PyObject* math_heaviside(PyObject*, const Arguments& args) {
    ArrayArg x(args[0]);
    return serial_map(*x, math::Heaviside{float_arg(args[1])});
}

PyObject* math_clip(PyObject*, const Arguments& args) {
    ArrayArg a(args[0]);
    return clip_by(*a, args[1], args[2]);
}

PyObject* math_clip_method(PyObject* self, const Arguments& args) {
    SelfShared a(self);
    return clip_by(*a, args[0], args[1]);
}

PyObject* math_frexp(PyObject*, const Arguments& args) {
    ArrayArg x(args[0]);
    // x stays in scope until the function returns, so the view remains backed while detached.
    // Python objects are made only after this call.
    std::pair<F64Array, F64Array> parts = run_detached([&] { return math::frexp_arrays(x->data.view()); });
    const PyRef mantissas = PyRef::steal(wrap_ndarray(std::move(parts.first)));
    const PyRef exponents = PyRef::steal(wrap_ndarray(std::move(parts.second)));
    // PyTuple_Pack takes references of its own, so the two PyRefs still release theirs on return,
    // and also when the tuple cannot be made.
    PyObject* pair = PyTuple_Pack(2, mantissas.get(), exponents.get());
    if (!pair) throw_fetched();
    return pair;
}

// A copy of the real part with its strides; the imaginary part negated.
PyObject* math_conj_method(PyObject* self, const Arguments&) {
    SelfShared x(self);
    NdArray result{x->data.copy(), std::nullopt};
    // A real array skips this and keeps no imaginary part, so its result stays real.
    if (x->is_complex()) result.imag = map_elements(x->imag->view(), ops::Negate{}, kSerialMap);
    return wrap_ndarray(std::move(result));
}

}  // namespace th

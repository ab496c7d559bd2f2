// take and put of `ndarray`: elements read and written at positions held in
// index arrays, over the flattened array or along one axis.
#include <cstring>

#include "index_support.h"
#include "indexing.h"
#include "lib/numeric.h"

namespace th {

using namespace indexing;

namespace {

const Signature kTakeSig{"take", "ndarray", {"indices", "axis"}, 2, 2};
const Signature kPutSig{"put", "ndarray", {"indices", "values"}, 2, 2};

// Sources of at least this many elements (8 MiB) outgrow the caches, so
// their scattered reads come from memory.
constexpr std::size_t kFarSource = std::size_t{1} << 20;
// Positions located at once before their reads, on the stack.
constexpr std::size_t kTakeChunk = 256;

// Out-of-range positions read 0.0 rather than fail.
F64Array take_flat(const F64Array& data, const double* indices, std::size_t count) {
    std::optional<F64Array> holder;
    const double* elements = row_major_elements(data, holder);
    const DoublePositions positions(data.size());
    F64Array out = F64Array::uninitialized(Shape{count});
    double* to = out.storage();
    if (data.size() < kFarSource) {
        for (std::size_t k = 0; k < count; ++k) {
            std::size_t i = 0;
            to[k] = positions.locate(indices[k], i) ? elements[i] : 0.0;
        }
        return out;
    }
    // Far reads wait on memory: locating a chunk first leaves a loop of bare
    // loads, so many of them are in flight at once.
    static constexpr double kOutside = 0.0;
    const double* from[kTakeChunk];
    for (std::size_t begin = 0; begin < count; begin += kTakeChunk) {
        const std::size_t m = count - begin < kTakeChunk ? count - begin : kTakeChunk;
        for (std::size_t k = 0; k < m; ++k) {
            std::size_t i = 0;
            from[k] = positions.locate(indices[begin + k], i) ? elements + i : &kOutside;
        }
        for (std::size_t k = 0; k < m; ++k) to[begin + k] = *from[k];
    }
    return out;
}

// Positions outside the axis are clamped to its last index.
F64Array take_along(const F64Array& data, const double* indices, std::size_t count, std::size_t axis) {
    const Shape& shape = data.shape();
    const std::size_t length = shape[axis];
    if (length == 0 && count) throw_out_of_bounds();  // no last index to clamp to
    std::size_t outer = 1, inner = 1;
    for (std::size_t d = 0; d < axis; ++d) outer *= shape[d];
    for (std::size_t d = axis + 1; d < shape.size(); ++d) inner *= shape[d];
    std::vector<std::size_t> picks(count);
    for (std::size_t k = 0; k < count; ++k) {
        const std::int64_t i = wrap_once(saturating_i64(indices[k]), length);
        picks[k] = within(i, length) ? static_cast<std::size_t>(i) : length - 1;
    }
    Shape out_shape = shape;
    out_shape[axis] = count;
    F64Array out = F64Array::uninitialized(out_shape);
    std::optional<F64Array> holder;
    const double* elements = row_major_elements(data, holder);
    double* to = out.storage();
    // Whole runs of the trailing axes move at once.
    for (std::size_t o = 0; o < outer; ++o)
        for (std::size_t pick : picks) {
            if (inner) std::memcpy(to, elements + (o * length + pick) * inner, inner * sizeof(double));
            to += inner;
        }
    return out;
}

}  // namespace

PyObject* ndarray_take(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Args<2> p(kTakeSig, args, nargs, kwnames);
    SelfShared a(self);
    ArrayArg indices(p[0], "indices");
    std::optional<std::int64_t> axis;
    if (p[1] != Py_None) axis = with_note("axis", [&] { return to_i64(p[1]); });
    const F64Array& data = a->data;
    std::optional<F64Array> holder;
    const double* positions = row_major_elements(indices->data, holder);
    const std::size_t count = indices->data.size();
    if (!axis) return wrap_ndarray(take_flat(data, positions, count));
    const std::int64_t d = wrap_once(*axis, data.ndim());
    if (!within(d, data.ndim())) throw_value_error("Axis out of bounds");
    return wrap_ndarray(take_along(data, positions, count, static_cast<std::size_t>(d)));
}

PyObject* ndarray_put(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Args<2> p(kPutSig, args, nargs, kwnames);
    SelfExclusive a(self);
    ArrayArg indices(p[0], "indices");
    ArrayArg values(p[1], "values");
    NdArray& target = *a;
    const std::size_t n = target.data.size();
    const std::vector<double> raw = indices->data.to_vector();
    std::vector<std::int64_t> positions(raw.size());
    bool any_inside = false;
    for (std::size_t k = 0; k < raw.size(); ++k) {
        positions[k] = wrap_once(saturating_i64(raw[k]), n);
        any_inside = any_inside || within(positions[k], n);
    }
    const std::vector<double> real = values->data.to_vector();
    // Every refusal comes before the first write.
    if (real.empty() && any_inside) throw_value_error("values must not be empty");
    const bool complex_values = values->is_complex();
    if (!target.data.is_row_major() || (complex_values && target.imag && !target.imag->is_row_major()))
        throw_value_error("put requires contiguous array");
    auto write = [&](double* to, const std::vector<double>& from) {
        for (std::size_t k = 0; k < positions.size(); ++k)
            if (within(positions[k], n)) to[positions[k]] = from[k % from.size()];
    };
    write(target.data.origin(), real);
    if (complex_values) {
        if (!target.imag) target.imag = F64Array::zeros(target.data.shape());
        write(target.imag->origin(), values->imag->to_vector());
    }
    Py_RETURN_NONE;
}

}  // namespace th

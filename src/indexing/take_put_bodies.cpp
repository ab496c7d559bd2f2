// take and put of `ndarray`: elements read and written at positions held in
// index arrays, over the flattened array or along one axis.
#include <cstring>

#include "indexing/support_bodies.h"
#include "indexing/item_bodies.h"
#include "core/axis.h"
#include "core/cpu_features.h"
#include "core/numeric.h"

namespace th {

using namespace indexing;

namespace {


// Sources of at least this many elements (8 MiB) outgrow the caches, so
// their scattered reads come from memory.
constexpr std::size_t kFarSource = std::size_t{1} << 20;
// Positions located at once before their reads, on the stack.
constexpr std::size_t kTakeChunk = 256;
// Inside positions of shorter axes fit the 32-bit lanes of the vector read.
constexpr std::size_t kGatherLimit = std::size_t{1} << 31;

void take_each(const DoublePositions& positions, const double* elements, const double* indices, std::size_t count,
               double* to) {
    for (std::size_t k = 0; k < count; ++k) {
        std::size_t i = 0;
        to[k] = positions.locate(indices[k], i) ? elements[i] : 0.0;
    }
}

// Four positions at once, decided as DoublePositions decides them: a NaN
// fails both comparisons and reads position 0; outside lanes are not read
// and keep 0.0. Needs 0 < n < kGatherLimit.
TH_TARGET_AVX2 void take_gathered_avx2(const double* elements, std::size_t n, const double* indices,
                                                std::size_t count, double* to) {
    const __m256d below = _mm256_set1_pd(-(static_cast<double>(n) + 1.0));
    const __m256d above = _mm256_set1_pd(static_cast<double>(n));
    const __m128i length = _mm_set1_epi32(static_cast<int>(n));
    std::size_t k = 0;
    for (; k + 4 <= count; k += 4) {
        const __m256d v = _mm256_loadu_pd(indices + k);
        const __m256d inside =
            _mm256_and_pd(_mm256_cmp_pd(v, below, _CMP_NLE_UQ), _mm256_cmp_pd(v, above, _CMP_NGE_UQ));
        const __m256d whole = _mm256_and_pd(v, _mm256_and_pd(inside, _mm256_cmp_pd(v, v, _CMP_ORD_Q)));
        __m128i i = _mm256_cvttpd_epi32(whole);
        i = _mm_add_epi32(i, _mm_and_si128(_mm_cmpgt_epi32(_mm_setzero_si128(), i), length));
        _mm256_storeu_pd(to + k, _mm256_mask_i32gather_pd(_mm256_setzero_pd(), elements, i, inside, 8));
    }
    // The rest runs, like the caller, in plain SSE code, which pays for
    // upper vector halves left dirty on every instruction.
    _mm256_zeroupper();
    take_each(DoublePositions(n), elements, indices + k, count - k, to + k);
}

// Out-of-range positions read 0.0 rather than fail.
F64Array take_flat(const F64Array& data, const double* indices, std::size_t count) {
    std::optional<F64Array> holder;
    const double* elements = row_major_elements(data, holder);
    const std::size_t n = data.size();
    F64Array out = F64Array::uninitialized(Shape{count});
    double* to = out.storage();
    if (cpu::kHasAvx2 && n != 0 && n < kGatherLimit) {
        take_gathered_avx2(elements, n, indices, count, to);
        return out;
    }
    const DoublePositions positions(n);
    if (n < kFarSource) {
        take_each(positions, elements, indices, count, to);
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
    const AxisSplit split = split_at_axis(shape, axis);
    const std::size_t length = split.length;
    if (length == 0 && count) throw_out_of_bounds();  // no last index to clamp to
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
    const std::size_t inner = split.inner;
    if (inner == 1) {
        // Along the last axis each pick is one element: a copy call apiece
        // would cost more than the element.
        for (std::size_t o = 0; o < split.outer; ++o, elements += length)
            for (std::size_t pick : picks) *to++ = elements[pick];
        return out;
    }
    // Whole runs of the trailing axes move at once.
    for (std::size_t o = 0; o < split.outer; ++o)
        for (std::size_t pick : picks) {
            if (inner) std::memcpy(to, elements + o * split.block() + pick * inner, inner * sizeof(double));
            to += inner;
        }
    return out;
}

}  // namespace

PyObject* ndarray_take(PyObject* self, const Arguments& args) {
    SelfShared a(self);
    ArrayArg indices(args[0]);
    const std::optional<std::int64_t> axis = optional_i64_arg(args[1]);
    const F64Array& data = a->data;
    std::optional<F64Array> holder;
    const double* positions = row_major_elements(indices->data, holder);
    const std::size_t count = indices->data.size();
    if (!axis) return wrap_ndarray(take_flat(data, positions, count));
    return wrap_ndarray(take_along(data, positions, count, resolve_axis(*axis, data.ndim(), AxisWording::Plain)));
}

PyObject* ndarray_put(PyObject* self, const Arguments& args) {
    SelfExclusive a(self);
    ArrayArg indices(args[0]);
    ArrayArg values(args[1]);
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

// The four transforms and the per-thread planners.
#include "fft/fft_kernels.h"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

// Transforms run on the calling thread: pocketfft's own thread pool stays out.
#define POCKETFFT_NO_MULTITHREADING
#include <pocketfft.hpp>

#include "core/cpu_features.h"
#include "core/storage.h"
#include "fft/plan_cache.h"
#include "fft/wide_real_kernels.h"

namespace th::fft {
namespace {

using Complex = pocketfft::detail::cmplx<double>;
using Plan = pocketfft::detail::pocketfft_c<double>;
using RealPlan = pocketfft::detail::pocketfft_r<double>;

// The inverse planner keeps the complex plans and, apart, the real-output
// plans of the half-spectrum inverse (its own bounds, as if a second cache).
// Where AVX2 is taken, the real-output plans are those of the AVX2 build
// (fft/wide_real_kernels), kept by the same thread in a cache of their own.
struct InversePlanner {
    PlanCache<Plan> complex;
    PlanCache<RealPlan> real;
};

PlanCache<Plan>& forward_planner() {
    thread_local PlanCache<Plan> planner;
    return planner;
}
InversePlanner& inverse_planner() {
    thread_local InversePlanner planner;
    return planner;
}

// A complex sequence in element storage: the pairs lie in one buffer of
// 2n doubles, the layout of pocketfft's complex type, so a large buffer
// comes back from the storage cache already faulted in.
class Sequence {
public:
    explicit Sequence(std::size_t n) : n_(n), buffer_(2 * n) {}
    std::size_t size() const noexcept { return n_; }
    double* pairs() noexcept { return buffer_.data(); }
    Complex* values() noexcept { return reinterpret_cast<Complex*>(buffer_.data()); }

private:
    std::size_t n_;
    Buffer buffer_;
};

// Unnormalised in both directions unless `scale` says otherwise; pocketfft
// multiplies each part of each value by it once, after the transform.
void forward_in_place(Sequence& values) {
    if (values.size() != 0) forward_planner().plan(values.size())->exec(values.values(), 1.0, true);
}
void inverse_in_place(Sequence& values, double scale) {
    if (values.size() != 0) inverse_planner().complex.plan(values.size())->exec(values.values(), scale, false);
}

// One part of an array's values in row-major order: in place when the part
// is row-major, else a copy.
struct RowMajorValues {
    std::vector<double> copy;
    const double* values;
    explicit RowMajorValues(const F64Array& part)
        : copy(part.is_row_major() ? std::vector<double>() : part.to_vector()),
          values(part.is_row_major() ? part.origin() : copy.data()) {}
};

// The values of `a` in row-major order, paired with its imaginary parts
// (0.0 without them).
Sequence sequence_of(const NdArray& a) {
    const std::size_t n = a.data.size();
    Sequence sequence(n);
    double* pairs = sequence.pairs();
    const RowMajorValues re(a.data);
    if (a.imag) {
        const RowMajorValues im(*a.imag);
        for (std::size_t i = 0; i < n; ++i) {
            pairs[2 * i] = re.values[i];
            pairs[2 * i + 1] = im.values[i];
        }
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            pairs[2 * i] = re.values[i];
            pairs[2 * i + 1] = 0.0;
        }
    }
    return sequence;
}

NdArray complex_array(Sequence& sequence, std::size_t count) {
    F64Array re = F64Array::uninitialized(Shape{count});
    F64Array im = F64Array::uninitialized(Shape{count});
    const double* pairs = sequence.pairs();
    double* r = re.origin();
    double* m = im.origin();
    for (std::size_t i = 0; i < count; ++i) {
        r[i] = pairs[2 * i];
        m[i] = pairs[2 * i + 1];
    }
    return NdArray{std::move(re), std::move(im)};
}

// The inverse of a spectrum of m bins completed to `length` >= 2·(m − 1)
// bins. Every given bin then lies at or below length/2 and every bin above
// it is the conjugate of its mirror (or 0 with it), so the completed buffer
// is Hermitian but for the imaginary parts of bins 0 and length/2, which
// reach only the imaginary output the result drops: the real-output
// transform computes the same values at half the work and memory, and
// agrees with the complex transform to rounding. The bins are laid out in
// the result itself in pocketfft's half-complex order (r0, r1, i1, r2, i2,
// ..., and r(length/2) last when length is even) and transformed there.
// The 1/length scale is applied as the bins are laid out: the transform is
// linear, so the values agree to rounding (to the bit when length is a power
// of two), and the transform then needs no pass of its own to scale.
NdArray hermitian_inverse(const NdArray& a, std::size_t length) {
    const std::size_t m = a.data.size();
    F64Array result = F64Array::uninitialized(Shape{length});
    double* out = result.origin();
    const RowMajorValues re(a.data);
    std::optional<RowMajorValues> im;
    if (a.imag) im.emplace(*a.imag);
    // Bins 1 .. pairs have both parts in the layout.
    const std::size_t pairs = (length - 1) / 2;
    const std::size_t given = std::min(m - 1, pairs);
    const double scale = 1.0 / static_cast<double>(length);
    out[0] = re.values[0] * scale;
    for (std::size_t k = 1; k <= given; ++k) {
        out[2 * k - 1] = re.values[k] * scale;
        out[2 * k] = im ? im->values[k] * scale : 0.0;
    }
    std::fill(out + 2 * given + 1, out + length, 0.0);
    if (length % 2 == 0 && length / 2 < m) out[length - 1] = re.values[length / 2] * scale;
    if (cpu::kHasAvx2)
        wide::real_inverse_in_place(out, length);
    else
        inverse_planner().real.plan(length)->exec(out, 1.0, false);
    return NdArray{std::move(result), std::nullopt};
}

std::size_t physical_memory() {
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    return pages > 0 && page > 0 ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(page) : SIZE_MAX;
}

}  // namespace

NdArray forward(const NdArray& a) {
    Sequence values = sequence_of(a);
    forward_in_place(values);
    return complex_array(values, values.size());
}

NdArray inverse(const NdArray& a) {
    Sequence values = sequence_of(a);
    inverse_in_place(values, values.size() == 0 ? 1.0 : 1.0 / static_cast<double>(values.size()));
    return complex_array(values, values.size());
}

NdArray forward_half(const NdArray& a) {
    Sequence values = sequence_of(a);
    forward_in_place(values);
    return complex_array(values, values.size() == 0 ? 0 : values.size() / 2 + 1);
}

NdArray inverse_half(const NdArray& a, std::optional<std::uint64_t> n) {
    const std::size_t m = a.data.size();
    if (m == 0) return NdArray{F64Array::uninitialized(Shape{0}), std::nullopt};
    const std::uint64_t length = n ? *n : 2 * (m - 1);
    // The complex buffer and the real result, 24 bytes per value.
    std::size_t bytes;
    if (!checked_mul(length, 24, bytes) || bytes > physical_memory())
        throw Error(ErrorKind::Memory, "irfft length " + std::to_string(length) + " is too large");
    if (length == 0) return NdArray{F64Array::uninitialized(Shape{0}), std::nullopt};
    if (length >= 2 * (m - 1)) return hermitian_inverse(a, length);
    Sequence spectrum = sequence_of(a);
    Sequence s(length);
    const Complex* x = spectrum.values();
    Complex* out = s.values();
    // Every bin the spectrum holds is taken as it is, also past length/2
    // when n crops it; only the bins beyond it are mirrored conjugates.
    for (std::size_t i = 0; i < length; ++i) {
        if (i < m)
            out[i] = x[i];
        else
            out[i] = length - i < m ? Complex(x[length - i].r, -x[length - i].i) : Complex(0.0, 0.0);
    }
    inverse_in_place(s, 1.0 / static_cast<double>(length));
    F64Array result = F64Array::uninitialized(Shape{length});
    for (std::size_t i = 0; i < length; ++i) result.origin()[i] = out[i].r;
    return NdArray{std::move(result), std::nullopt};
}

}  // namespace th::fft

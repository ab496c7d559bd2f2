// Native test of the shared drivers of the numeric core: the pieces helper,
// the one-operand map, the binary and complex elementwise drivers, lanes
// along an axis and the chunked reduction. Each is run on sizes just below
// and above its parallel threshold, on odd layouts (transposed, reversed,
// strided) and on empty arrays, and checked against values computed element
// by element here, and serial against pooled where both paths exist.
//
// With --digests the program prints the pool size, then one line
// "<name> <hash>" per driver result (a hash of its shape and element bytes
// in logical order); the Python suite runs it at several pool sizes and
// compares the lines, since the pool reads its size once per process.
//
// Exits 0 when every check holds; a failed check prints and exits 1.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/broadcast.h"
#include "core/complex_functors.h"
#include "core/complex_ops.h"
#include "core/functors.h"
#include "core/lanes.h"
#include "core/map.h"
#include "core/pool.h"
#include "core/reduction.h"

namespace {

using th::ArrayView;
using th::F64Array;
using th::Shape;
using th::Strides;

int g_failures = 0;
int g_checks = 0;
std::map<std::string, std::uint64_t> g_digests;

void expect(bool ok, const std::string& what) {
    ++g_checks;
    if (!ok) {
        std::fprintf(stderr, "FAILED: %s\n", what.c_str());
        ++g_failures;
    }
}

// ---------------------------------------------------------------- arrays and views

// The same bits, except that any NaN matches any NaN. An operation on two
// NaN operands returns one of them, and which one depends on the order in
// which the compiler hands the operands to the instruction: that order may
// differ between the reference loop here and the driver's loop (it does
// under the ThreadSanitizer's instrumentation), and nothing promises a NaN's
// sign or payload. Every other value, -0.0 among them, must match bit for bit.
bool same_result(double a, double b) {
    if (std::isnan(a) && std::isnan(b)) return true;
    std::uint64_t x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

// Elements of a view in logical row-major order.
std::vector<double> logical(const ArrayView& v) {
    std::vector<double> out;
    const std::size_t n = v.size();
    out.reserve(n);
    std::vector<std::size_t> index(v.ndim(), 0);
    for (std::size_t k = 0; k < n; ++k) {
        out.push_back(v.at(index.data()));
        for (std::size_t d = v.ndim(); d-- > 0;) {
            if (++index[d] < v.shape[d]) break;
            index[d] = 0;
        }
    }
    return out;
}

bool same_values(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!same_result(a[i], b[i])) return false;
    return true;
}

// FNV-1a over the shape and the element bytes in logical order.
void record(const std::string& name, const Shape& shape, const std::vector<double>& values) {
    std::uint64_t h = 14695981039346656037ull;
    auto mix = [&h](const void* data, std::size_t bytes) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < bytes; ++i) h = (h ^ p[i]) * 1099511628211ull;
    };
    for (std::size_t d : shape) mix(&d, sizeof d);
    mix(values.data(), values.size() * sizeof(double));
    g_digests[name] = h;
}
void record(const std::string& name, const F64Array& a) { record(name, a.shape(), logical(a.view())); }

// Values with every kind of element a driver must carry: signs, -0.0, NaN,
// infinities, tiny and huge magnitudes, amid a smooth spread.
F64Array sample(Shape shape, std::uint64_t seed) {
    const std::size_t n = F64Array::size_of(shape);
    std::vector<double> values(n);
    std::uint64_t state = seed * 6364136223846793005ull + 1442695040888963407ull;
    for (std::size_t i = 0; i < n; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const double u = static_cast<double>(state >> 11) / 9007199254740992.0;
        switch (i % 97) {
            case 3: values[i] = -0.0; break;
            case 11: values[i] = std::numeric_limits<double>::quiet_NaN(); break;
            case 29: values[i] = std::numeric_limits<double>::infinity(); break;
            case 41: values[i] = 1e-310; break;
            case 53: values[i] = -1e300; break;
            default: values[i] = (u - 0.5) * 20.0;
        }
    }
    return F64Array::from_values(std::move(shape), values);
}

// A layout of a view of `base`; each keeps the view inside base's memory.
enum class Layout { Row, Transposed, Reversed, Strided };
const char* layout_name(Layout l) {
    switch (l) {
        case Layout::Row: return "row";
        case Layout::Transposed: return "transposed";
        case Layout::Reversed: return "reversed";
        case Layout::Strided: break;
    }
    return "strided";
}
constexpr Layout kLayouts[] = {Layout::Row, Layout::Transposed, Layout::Reversed, Layout::Strided};

ArrayView in_layout(const F64Array& base, Layout layout) {
    ArrayView v = base.view();
    const std::size_t nd = v.ndim();
    if (nd == 0) return v;
    switch (layout) {
        case Layout::Row: break;
        case Layout::Transposed:
            for (std::size_t d = 0; d < nd / 2; ++d) {
                std::swap(v.shape[d], v.shape[nd - 1 - d]);
                std::swap(v.strides[d], v.strides[nd - 1 - d]);
            }
            break;
        case Layout::Reversed:  // every axis read backwards: negative strides
            for (std::size_t d = 0; d < nd; ++d) {
                if (v.shape[d] == 0) continue;
                v.origin += static_cast<std::ptrdiff_t>(v.shape[d] - 1) * v.strides[d];
                v.strides[d] = -v.strides[d];
            }
            break;
        case Layout::Strided:  // every second element of the last axis: not dense
            v.shape[nd - 1] = (v.shape[nd - 1] + 1) / 2;
            v.strides[nd - 1] *= 2;
            break;
    }
    return v;
}

std::string shape_name(const Shape& shape) { return th::shape_text(shape); }

// ---------------------------------------------------------------- pieces

// Every position is handed to exactly one piece; on the pool the pieces are
// the fixed cut of the grain, and below it one piece covers everything.
void pieces_cover_every_position_once() {
    const std::size_t grain = 1000;
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, grain - 1, grain, grain + 1, 10 * grain + 7}) {
        for (bool on_pool : {false, true}) {
            std::vector<int> seen(n, 0);
            std::vector<std::pair<std::size_t, std::size_t>> pieces;
            std::mutex guard;
            th::pool::for_pieces(n, grain, on_pool, [&](std::size_t begin, std::size_t end) {
                for (std::size_t i = begin; i < end; ++i) ++seen[i];
                std::lock_guard<std::mutex> lock(guard);
                pieces.emplace_back(begin, end);
            });
            bool once = true;
            for (int s : seen) once = once && s == 1;
            const std::string what = "pieces n=" + std::to_string(n) + (on_pool ? " pool" : " here");
            expect(once, what + ": every position exactly once");
            std::sort(pieces.begin(), pieces.end());
            bool fixed = true;
            if (!on_pool) {
                fixed = n == 0 ? pieces.empty() : pieces.size() == 1 && pieces[0].second == n;
            } else {
                for (std::size_t k = 0; k < pieces.size(); ++k)
                    fixed = fixed && pieces[k].first == k * grain && pieces[k].second == std::min(n, (k + 1) * grain);
                fixed = fixed && pieces.size() == (n + grain - 1) / grain;
            }
            expect(fixed, what + ": the pieces are the fixed cut");
        }
    }
}

// ---------------------------------------------------------------- the map driver

// Dear enough per element to stand for the transcendental maps.
struct Wave {
    double operator()(double x) const noexcept { return std::sin(x) * std::exp(-x * x * 1e-3) + x; }
};

// The result of every path is the functor's value at each logical index;
// below the threshold a dense operand keeps its strides, a pooled result
// takes row- or column-major order.
void check_map(const std::string& name, const ArrayView& x, std::size_t threshold) {
    const F64Array got = th::map_elements(x, Wave{}, threshold);
    const F64Array serial = th::map_elements(x, Wave{}, th::kSerialMap);
    const F64Array pooled = th::map_elements(x, Wave{}, 0);
    std::vector<double> want = logical(x);
    for (double& v : want) v = Wave{}(v);
    expect(got.shape() == x.shape && same_values(logical(got.view()), want), name + ": values");
    expect(same_values(logical(serial.view()), want), name + ": serial values");
    expect(same_values(logical(pooled.view()), want), name + ": pooled values");
    std::ptrdiff_t lowest = 0;
    if (th::is_dense_block(x.shape, x.strides, lowest) && x.size() > 1)
        expect(serial.strides() == x.strides, name + ": a dense operand keeps its strides");
    expect(pooled.is_row_major() || pooled.is_column_major(), name + ": a pooled result is row- or column-major");
    record("map " + name, got);
}

void map_driver() {
    struct Case {
        Shape shape;
        std::size_t threshold;
    };
    const std::size_t t = th::kTranscendentalMapThreshold;
    const std::size_t c = th::kCheapMapThreshold;
    const Case cases[] = {
        {{t - 1}, t},          {{t}, t},          {{t + 1}, t},
        {{127, 258}, t},       {{129, 254}, t},   {{c - 1}, c},
        {{c + 1}, c},          {{4, 5, 6}, 100},  {{0, 7}, t},
        {{}, t},
    };
    for (const Case& k : cases) {
        const F64Array base = sample(k.shape, F64Array::size_of(k.shape));
        for (Layout l : kLayouts) {
            const std::string name = shape_name(k.shape) + " " + layout_name(l) + " t=" + std::to_string(k.threshold);
            check_map(name, in_layout(base, l), k.threshold);
        }
    }
    // The map's pieces depend on its threshold alone.
    expect(th::map_grain(th::kTranscendentalMapThreshold) == 4096 &&
               th::map_grain(th::kCheapMapThreshold) == th::kElementwiseGrain && th::map_grain(1) == 2048,
           "map grain by threshold");
}

// ---------------------------------------------------------------- the binary driver

void binary_driver() {
    struct Case {
        Shape a, b;
    };
    const std::size_t big = th::kBinaryParallelThreshold;
    const Case cases[] = {
        {{big - 1}, {big - 1}}, {{big + 1}, {big + 1}}, {{512, 513}, {513}}, {{7, 1, 5}, {3, 1}},
        {{}, {big + 3}},        {{big + 3}, {}},        {{0, 4}, {4}},       {{3, 4}, {3, 4}},
    };
    for (const Case& k : cases) {
        const F64Array a = sample(k.a, 7), b = sample(k.b, 8);
        for (Layout l : kLayouts) {
            const ArrayView va = in_layout(a, l), vb = in_layout(b, l);
            Shape shape;
            if (!th::broadcast_shapes(va.shape, vb.shape, shape)) continue;  // transposed apart
            const std::string name = shape_name(va.shape) + " - " + shape_name(vb.shape) + " " + layout_name(l);
            const F64Array got = th::broadcast_binary<th::ops::Subtract>(va, vb);
            // Reference: both operands read element by element under the common shape.
            const ArrayView wa{va.origin, shape, th::broadcast_strides(va.shape, va.strides, shape)};
            const ArrayView wb{vb.origin, shape, th::broadcast_strides(vb.shape, vb.strides, shape)};
            const std::vector<double> xa = logical(wa), xb = logical(wb);
            std::vector<double> want(xa.size());
            for (std::size_t i = 0; i < want.size(); ++i) want[i] = xa[i] - xb[i];
            expect(got.shape() == shape && same_values(logical(got.view()), want), "binary " + name);
            record("binary " + name, got);
        }
    }
    // A number on either side keeps its side.
    const F64Array x = sample({big + 5}, 9);
    const F64Array left = th::scalar_binary<th::ops::Subtract>(x.view(), 2.5, th::ScalarSide::Left);
    const F64Array right = th::scalar_binary<th::ops::Subtract>(x.view(), 2.5, th::ScalarSide::Right);
    bool sides = true;
    for (std::size_t i = 0; i < x.size(); ++i)
        sides = sides && same_result(left.origin()[i], 2.5 - x.origin()[i]) &&
                same_result(right.origin()[i], x.origin()[i] - 2.5);
    expect(sides, "a number keeps its side");
    record("scalar left", left);
    record("scalar right", right);
}

// ---------------------------------------------------------------- complex drivers

// (re + i im)^2, a pair out.
struct Square {
    void operator()(double re, double im, double& out_re, double& out_im) const noexcept {
        out_re = re * re - im * im;
        out_im = 2.0 * re * im;
    }
};

void complex_drivers() {
    const F64Array re = sample({37, 41}, 11), im = sample({37, 41}, 12);
    for (Layout l : kLayouts) {
        // The parts may lie differently: the imaginary part stays row-major.
        const th::ComplexOperand x{in_layout(re, l), in_layout(im, l == Layout::Transposed ? l : Layout::Row)};
        if (!(x.real.shape == x.imag.shape)) continue;
        const std::string name = layout_name(l);
        const th::NdArray squared = th::map_complex(x, Square{});
        const th::NdArray magnitude = th::map_complex(x, th::ops::ComplexMagnitude{});
        const std::vector<double> r = logical(x.real), i = logical(x.imag);
        const std::vector<double> sr = logical(squared.data.view()), si = logical(squared.imag->view());
        const std::vector<double> m = logical(magnitude.data.view());
        bool ok = squared.data.shape() == x.real.shape && !magnitude.imag;
        for (std::size_t k = 0; ok && k < r.size(); ++k) {
            double want_re, want_im;
            Square{}(r[k], i[k], want_re, want_im);
            ok = same_result(sr[k], want_re) && same_result(si[k], want_im) &&
                 same_result(m[k], th::ops::ComplexMagnitude{}(r[k], i[k]));
        }
        expect(ok, "complex map " + name);
        record("complex square " + name, squared.data);
        record("complex square imag " + name, *squared.imag);
        record("complex magnitude " + name, magnitude.data);
    }
    // A binary functor with broadcasting: [3, 1] against [4].
    const F64Array ar = sample({3, 1}, 13), ai = sample({3, 1}, 14), br = sample({4}, 15), bi = sample({4}, 16);
    const th::ComplexOperand a{ar.view(), ai.view()}, b{br.view(), bi.view()};
    const th::NdArray q = th::complex_elementwise(a, b, th::ops::ComplexDivide{}, th::BroadcastWording::Complex);
    bool ok = q.data.shape() == Shape({3, 4}) && q.imag;
    for (std::size_t i = 0; ok && i < 3; ++i)
        for (std::size_t j = 0; ok && j < 4; ++j) {
            double want_re, want_im;
            th::ops::ComplexDivide{}(ar.origin()[i], ai.origin()[i], br.origin()[j], bi.origin()[j], want_re, want_im);
            ok = same_result(q.data.origin()[i * 4 + j], want_re) && same_result(q.imag->origin()[i * 4 + j], want_im);
        }
    expect(ok, "complex binary with broadcasting");
    record("complex quotient", q.data);
    record("complex quotient imag", *q.imag);
    // Each wording keeps its text.
    const F64Array cr = sample({3}, 17);
    const th::ComplexOperand c{cr.view(), cr.view()};
    auto message = [&](th::BroadcastWording wording) {
        try {
            th::complex_elementwise(b, c, th::ops::ComplexLess{}, wording);
        } catch (const th::Error& e) {
            return e.message();
        }
        return std::string("no error");
    };
    expect(message(th::BroadcastWording::Complex) == "operands could not be broadcast together with shapes [4] [3]",
           "complex wording");
    expect(message(th::BroadcastWording::Driver) == "Incompatible shapes for broadcasting: [4] and [3]",
           "driver wording");
}

// ---------------------------------------------------------------- lanes

// Sums a lane in order: the result depends on the order of its elements.
struct LaneSum {
    double operator()(th::Lane lane) const noexcept {
        double s = 0.0;
        for (std::size_t i = 0; i < lane.length; ++i) s += lane[i];
        return s;
    }
};

void check_lanes(const std::string& name, const ArrayView& x) {
    for (std::size_t axis = 0; axis < x.ndim(); ++axis) {
        const std::string what = name + " axis " + std::to_string(axis);
        const th::LaneSet lanes(x.shape, axis);
        // The reference lanes: the view's elements grouped by the position
        // of the other axes, in row-major order of those axes.
        const std::vector<double> all = logical(x);
        std::vector<std::vector<double>> want(lanes.count());
        std::size_t inner = 1;
        for (std::size_t d = axis + 1; d < x.ndim(); ++d) inner *= x.shape[d];
        for (std::size_t p = 0; p < all.size(); ++p) {
            const std::size_t outer = p / (inner * x.shape[axis]);
            want[outer * inner + p % inner].push_back(all[p]);
        }
        bool ok = true;
        std::size_t visited = 0;
        th::for_each_lane(x, axis, th::kSerialLanes, [&](std::size_t k, th::Lane lane) {
            ok = ok && k == visited++ && lane.length == x.shape[axis] &&
                 lane.origin == x.origin + lanes.offset(x.strides, k) && lane.stride == x.strides[axis];
            for (std::size_t i = 0; ok && i < lane.length; ++i) ok = same_result(lane[i], want[k][i]);
        });
        expect(ok && visited == lanes.count(), what + ": lanes in order");

        // Results go to each lane's place whoever computes them.
        const F64Array serial = th::reduce_lanes(x, axis, th::kSerialLanes, LaneSum{});
        const F64Array one = th::reduce_lanes(x, axis, th::LaneSchedule{true, 1}, LaneSum{});
        const F64Array three = th::reduce_lanes(x, axis, th::LaneSchedule{true, 3}, LaneSum{});
        std::vector<double> sums(lanes.count());
        for (std::size_t k = 0; k < sums.size(); ++k) sums[k] = LaneSum{}(th::Lane{want[k].data(), 1, want[k].size()});
        expect(serial.shape() == lanes.others() && same_values(logical(serial.view()), sums), what + ": reduced");
        expect(same_values(logical(one.view()), sums) && same_values(logical(three.view()), sums),
               what + ": reduced on the pool");
        record("lane sums " + what, three);

        // A running sum along each lane, written into the output's lane.
        auto running_sum = [](th::Lane in, th::MutableLane out) {
            double s = 0.0;
            for (std::size_t i = 0; i < in.length; ++i) out[i] = s += in[i];
        };
        const F64Array running = th::map_lanes(x, axis, th::LaneSchedule{true, 2}, running_sum);
        bool runs = running.shape() == x.shape;
        for (std::size_t k = 0; runs && k < lanes.count(); ++k) {
            const double* at = running.origin() + lanes.offset(running.strides(), k);
            double s = 0.0;
            for (std::size_t i = 0; runs && i < want[k].size(); ++i)
                runs = same_result(at[static_cast<std::ptrdiff_t>(i) * running.strides()[axis]], s += want[k][i]);
        }
        expect(runs, what + ": mapped lane by lane");
        record("running sums " + what, running);
    }
}

void lanes_along_an_axis() {
    for (const Shape& shape : {Shape{4, 5, 6}, Shape{300, 7}, Shape{9}, Shape{0, 3}, Shape{3, 0, 2}}) {
        const F64Array base = sample(shape, 21);
        for (Layout l : kLayouts) check_lanes(shape_name(shape) + " " + layout_name(l), in_layout(base, l));
    }
}

// ---------------------------------------------------------------- chunked reduction

double chunk_sum(const double* x, std::size_t begin, std::size_t end) {
    double s = x[begin];
    for (std::size_t i = begin + 1; i < end; ++i) s += x[i];
    return s;
}

void chunked_reduction() {
    const std::size_t c = th::kReductionChunk, t = th::kReductionParallelThreshold;
    const F64Array data = sample({t + 2 * c + 5}, 31);
    // Finite values only: a sum of NaNs would hide a wrong order.
    std::vector<double> finite = data.to_vector();
    for (double& v : finite)
        if (!std::isfinite(v) || std::fabs(v) > 1e10) v = 0.1;
    const double* x = finite.data();
    auto add = [](double a, double b) { return a + b; };
    for (std::size_t n : {std::size_t{1}, c - 1, c, c + 1, 5 * c + 7, t - 1, t, t + 1, t + 2 * c + 5}) {
        auto partial = [x](std::size_t begin, std::size_t end) { return chunk_sum(x, begin, end); };
        // The reference: chunk partials in chunk order.
        double want = chunk_sum(x, 0, std::min(n, c));
        for (std::size_t begin = c; begin < n; begin += c) want += chunk_sum(x, begin, std::min(n, begin + c));
        const double serial = th::reduce_chunks(n, std::numeric_limits<std::size_t>::max(), 0.0, partial, add);
        const double pooled = th::reduce_chunks(n, 0, 0.0, partial, add);
        const double by_threshold = th::reduce_chunks(n, t, 0.0, partial, add);
        const std::string what = "reduction n=" + std::to_string(n);
        expect(same_result(serial, want) && same_result(pooled, want) && same_result(by_threshold, want), what);
        record(what, Shape{}, {by_threshold});
    }
    expect(same_result(th::reduce_chunks(0, 0, 7.0, [](std::size_t, std::size_t) { return 1.0; }, add), 7.0),
           "an empty reduction is its identity");
    const double minus_zero[] = {-0.0};
    expect(same_result(th::reduce_chunks(1, 0, 0.0, [&](std::size_t, std::size_t) { return minus_zero[0]; }, add), -0.0),
           "the identity is never added to a partial");

    // Flags of neighbouring chunks, written by different tasks.
    const bool any_negative = th::reduce_chunks(
        data.size(), 0, false,
        [x](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i)
                if (x[i] < -9.999) return true;
            return false;
        },
        [](bool a, bool b) { return a || b; });
    bool want_negative = false;
    for (double v : finite) want_negative = want_negative || v < -9.999;
    expect(any_negative == want_negative, "a reduction to flags");

    // Equal arrays in different layouts reduce to the same bits: the view's
    // elements are taken in logical order.
    const F64Array square = F64Array::from_values(Shape{500, 550}, finite.data(), 500 * 550);
    ArrayView transposed = square.view();
    std::swap(transposed.shape[0], transposed.shape[1]);
    std::swap(transposed.strides[0], transposed.strides[1]);
    const F64Array copy = F64Array::from_view(transposed);  // row-major, the same logical elements
    auto view_sum = [](const th::ViewChunk& chunk) {
        double s = 0.0;
        bool first = true;
        chunk.for_each_run([&](const double* p, std::ptrdiff_t step, std::size_t count) {
            for (std::size_t i = 0; i < count; ++i, first = false) {
                const double v = p[static_cast<std::ptrdiff_t>(i) * step];
                s = first ? v : s + v;
            }
        });
        return s;
    };
    const double by_layout[] = {
        th::reduce_elements(transposed, 0, 0.0, view_sum, add),
        th::reduce_elements(transposed, std::numeric_limits<std::size_t>::max(), 0.0, view_sum, add),
        th::reduce_elements(copy.view(), 0, 0.0, view_sum, add),
    };
    const std::vector<double> flat = logical(transposed);
    double want = chunk_sum(flat.data(), 0, c);
    for (std::size_t begin = c; begin < flat.size(); begin += c)
        want += chunk_sum(flat.data(), begin, std::min(flat.size(), begin + c));
    expect(same_result(by_layout[0], want) && same_result(by_layout[1], want) && same_result(by_layout[2], want),
           "a view reduces in logical order whatever its layout");
    record("view reduction", Shape{}, {by_layout[0]});
}

// The chunks of a reduction of a named length: exactly [k*Chunk, (k+1)*Chunk)
// cut at n, each once, joined first to last, serially and on the pool.
template <std::size_t Chunk>
void chunks_of_length() {
    using Bounds = std::vector<std::pair<std::size_t, std::size_t>>;
    auto bounds = [](std::size_t begin, std::size_t end) { return Bounds{{begin, end}}; };
    auto join = [](Bounds a, Bounds b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    for (std::size_t n : {std::size_t{1}, Chunk - 1, Chunk, Chunk + 1, 9 * Chunk + 7, 40 * Chunk}) {
        Bounds want;
        for (std::size_t begin = 0; begin < n; begin += Chunk) want.emplace_back(begin, std::min(n, begin + Chunk));
        const std::string what = "chunks of " + std::to_string(Chunk) + ", n=" + std::to_string(n);
        expect(th::reduce_chunks<Chunk>(n, std::numeric_limits<std::size_t>::max(), Bounds{}, bounds, join) == want,
               what + " serially");
        expect(th::reduce_chunks<Chunk>(n, 0, Bounds{}, bounds, join) == want, what + " on the pool");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool digests = argc > 1 && std::strcmp(argv[1], "--digests") == 0;
    pieces_cover_every_position_once();
    map_driver();
    binary_driver();
    complex_drivers();
    lanes_along_an_axis();
    chunked_reduction();
    chunks_of_length<th::kReductionChunk>();
    chunks_of_length<1000>();
    chunks_of_length<std::size_t{1} << 16>();
    if (digests) {
        std::printf("pool size %zu\n", th::pool::thread_count());
        for (const auto& [name, hash] : g_digests)
            std::printf("%s %016llx\n", name.c_str(), static_cast<unsigned long long>(hash));
    }
    if (g_failures) {
        std::fprintf(stderr, "drivers test: %d of %d checks failed\n", g_failures, g_checks);
        return 1;
    }
    if (!digests) std::printf("drivers test: all %d checks hold\n", g_checks);
    return 0;
}

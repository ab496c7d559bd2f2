// The mathematics group's table.
#include "binding/elementwise_bodies.h"
#include "binding/groups.h"
#include "mathematics/complex_math_kernels.h"
#include "mathematics/mathematics_kernels.h"
#include "mathematics/rounding_kernels.h"
#include "mathematics/series_kernels.h"

namespace th {
namespace {
// Short names keep each row on one line: the map thresholds of the
// transcendental and of the cheap element functions, and the functor that
// calls one C library function of one argument.
constexpr std::size_t kTranscendental = kTranscendentalMapThreshold;
// The cheap rows use functors that do a basic operation or two per element, such as Trunc, Sign
// and Deg2Rad; the transcendental ones call the math library or loop, as Cbrt and I0Series do.
// Sqrt takes neither constant: its row names kSqrtMapThreshold. The value is a template argument
// of the map body, so it has to stay a constant expression. The rows write both constants and
// CLibrary unqualified, so they resolve only where the names of th are visible.
constexpr std::size_t kCheap = kCheapMapThreshold;
using math::CLibrary;
}  // namespace
}  // namespace th

// Each row pairs a signature text with its body: ROW takes a named function, ROW_TEMPLATE a
// template instantiation, and a third argument, as for frexp, is doc text. A body with a comma in
// its template arguments needs the outer parentheses, because angle brackets do not shield commas
// from the preprocessor: unary_map_body<math::Trunc, kCheap> would arrive as two arguments. A //
// comment between rows would swallow the rest of the list, since lines are joined first. Named
// bodies read arguments by position, so reordering a signature means changing its body. For
// lengths 3 and 2, convolve's default mode gives 4 values, correlate's 2.
#define MATHEMATICS_FUNCTIONS(ROW, ROW_TEMPLATE)                                                                 \
    ROW_TEMPLATE("sin(x)", (complex_capable_map_body<CLibrary<::sin>, kTranscendental, math::ComplexSin>))       \
    ROW_TEMPLATE("cos(x)", (complex_capable_map_body<CLibrary<::cos>, kTranscendental, math::ComplexCos>))       \
    ROW_TEMPLATE("tan(x)", (complex_capable_map_body<CLibrary<::tan>, kTranscendental, math::ComplexTan>))       \
    ROW_TEMPLATE("sqrt(x)", (complex_capable_map_body<math::Sqrt, kSqrtMapThreshold, math::ComplexSqrt>))        \
    ROW_TEMPLATE("exp(x)", (complex_capable_map_body<CLibrary<::exp>, kTranscendental, math::ComplexExp>))       \
    ROW_TEMPLATE("log(x)", (complex_capable_map_body<CLibrary<::log>, kTranscendental, math::ComplexLog>))       \
    ROW_TEMPLATE("log10(x)", (complex_capable_map_body<CLibrary<::log10>, kTranscendental, math::ComplexLog10>)) \
    ROW_TEMPLATE("log2(x)", (unary_map_body<CLibrary<::log2>, kTranscendental>))                                 \
    ROW_TEMPLATE("log1p(x)", (unary_map_body<CLibrary<::log1p>, kTranscendental>))                               \
    ROW("abs(x)", math_abs)                                                                                      \
    ROW_TEMPLATE("cosh(x)", (complex_capable_map_body<CLibrary<::cosh>, kTranscendental, math::ComplexCosh>))    \
    ROW_TEMPLATE("sinh(x)", (complex_capable_map_body<CLibrary<::sinh>, kTranscendental, math::ComplexSinh>))    \
    ROW_TEMPLATE("tanh(x)", (complex_capable_map_body<CLibrary<::tanh>, kTranscendental, math::ComplexTanh>))    \
    ROW_TEMPLATE("acosh(x)", (unary_map_body<CLibrary<::acosh>, kTranscendental>))                               \
    ROW_TEMPLATE("asinh(x)", (unary_map_body<CLibrary<::asinh>, kTranscendental>))                               \
    ROW_TEMPLATE("atanh(x)", (unary_map_body<math::Atanh, kTranscendental>))                                     \
    ROW_TEMPLATE("asin(x)", (unary_map_body<CLibrary<::asin>, kTranscendental>))                                 \
    ROW_TEMPLATE("acos(x)", (unary_map_body<CLibrary<::acos>, kTranscendental>))                                 \
    ROW_TEMPLATE("atan(x)", (unary_map_body<CLibrary<::atan>, kTranscendental>))                                 \
    ROW_TEMPLATE("expm1(x)", (unary_map_body<CLibrary<::expm1>, kTranscendental>))                               \
    ROW_TEMPLATE("trunc(x)", (unary_map_body<math::Trunc, kCheap>))                                              \
    ROW_TEMPLATE("fix(x)", (unary_map_body<math::Trunc, kCheap>))                                                \
    ROW_TEMPLATE("square(x)", (unary_map_body<math::Square, kCheap>))                                            \
    ROW_TEMPLATE("cbrt(x)", (unary_map_body<math::Cbrt, kTranscendental>))                                       \
    ROW_TEMPLATE("sign(x)", (unary_map_body<math::Sign, kCheap>))                                                \
    ROW_TEMPLATE("reciprocal(x)", (unary_map_body<math::Reciprocal, kCheap>))                                    \
    ROW_TEMPLATE("floor(x)", (unary_map_body<math::Floor, kCheap>))                                              \
    ROW_TEMPLATE("ceil(x)", (unary_map_body<math::Ceil, kCheap>))                                                \
    ROW("round(x, ndigits)", math_round)                                                                         \
    ROW_TEMPLATE("arctan2(y, x)", binary_body<math::CLibrary2<::atan2>>)                                         \
    ROW_TEMPLATE("deg2rad(x)", (unary_map_body<math::Deg2Rad, kCheap>))                                          \
    ROW_TEMPLATE("rad2deg(x)", (unary_map_body<math::Rad2Deg, kCheap>))                                          \
    ROW_TEMPLATE("hypot(x1, x2)", binary_body<math::CLibrary2<::hypot>>)                                         \
    ROW_TEMPLATE("gcd(x1, x2)", binary_body<math::Gcd>)                                                          \
    ROW_TEMPLATE("lcm(x1, x2)", binary_body<math::Lcm>)                                                          \
    ROW_TEMPLATE("nextafter(x1, x2)", binary_body<math::Nextafter>)                                              \
    ROW_TEMPLATE("copysign(x1, x2)", binary_body<math::Copysign>)                                                \
    ROW_TEMPLATE("ldexp(x1, x2)", binary_body<math::Ldexp>)                                                      \
    ROW_TEMPLATE("signbit(x)", serial_map_body<math::Signbit>)                                                   \
    ROW_TEMPLATE("rint(x)", serial_map_body<math::Rint>)                                                         \
    ROW_TEMPLATE("spacing(x)", serial_map_body<math::Spacing>)                                                   \
    ROW_TEMPLATE("sinc(x)", serial_map_body<math::Sinc>)                                                         \
    ROW("heaviside(x, h0)", math_heaviside)                                                                      \
    ROW("clip(a, a_min, a_max)", math_clip)                                                                      \
    ROW("cross(a, b)", math_cross)                                                                               \
    ROW("frexp(x)", math_frexp,                                                                                  \
        "逐元素返回 (尾数, 指数)。指数以 f64 承载（Python 侧再包装为 int64），两者均保持输入形状。")          \
    ROW_TEMPLATE("i0(x)", (unary_map_body<math::I0Series, kTranscendental>))                                     \
    ROW("interp(x, xp, fp, left=None, right=None)", math_interp)                                                 \
    ROW("convolve(a, v, mode=\"full\")", math_convolve)                                                          \
    ROW("correlate(a, v, mode=\"valid\")", math_correlate)

// The bodies receive self separately, so $self takes no place in args: a_min is args[0] in
// math_clip_method but args[1] in math_clip. Likewise ndigits is args[0] in math_round_method and
// args[1] in math_round. Both pairs then meet in one helper, clip_by or round_by, so the function
// and the method give the same values. A parameter added or moved here needs the matching index
// changed in the body. conj and conjugate are two names for one body.
#define MATHEMATICS_METHODS(ROW, ROW_TEMPLATE)                     \
    ROW("clip($self, a_min, a_max)", math_clip_method)              \
    ROW("conj($self)", math_conj_method, "共轭（复数取反虚部；实数返回自身副本）。")                 \
    ROW("conjugate($self)", math_conj_method)                       \
    ROW("__round__($self, ndigits)", math_round_method)

// The two lists are passed by name. A function-like macro name without parentheses after it is not
// expanded, so TH_GROUP_TABLE can apply each list to row macros of its own choosing. Both lists
// must therefore accept exactly the two parameters ROW and ROW_TEMPLATE, and both must be defined
// above this line. The bodies they name are looked up where the expansion lands, so their
// declarations have to come from the headers included at the top.
TH_GROUP_TABLE(mathematics, MATHEMATICS_FUNCTIONS, MATHEMATICS_METHODS)

// The mathematics group's table.
#include "binding/elementwise_bodies.h"
#include "binding/groups.h"
#include "mathematics/complex_math_kernels.h"
#include "mathematics/mathematics_kernels.h"
#include "mathematics/rounding_kernels.h"
#include "mathematics/series_kernels.h"

namespace th {
namespace {
// Short names keep each row on one line.
constexpr std::size_t kTr = kTranscendentalMapThreshold;
constexpr std::size_t kCheap = kCheapMapThreshold;
template <double (*F)(double)>
using Tr = math::CLibrary<F>;
}  // namespace
}  // namespace th

#define MATHEMATICS_FUNCTIONS(ROW, ROW_TEMPLATE)                                                     \
    ROW_TEMPLATE("sin(x)", (complex_capable_map_body<Tr<::sin>, kTr, math::ComplexSin>))             \
    ROW_TEMPLATE("cos(x)", (complex_capable_map_body<Tr<::cos>, kTr, math::ComplexCos>))             \
    ROW_TEMPLATE("tan(x)", (complex_capable_map_body<Tr<::tan>, kTr, math::ComplexTan>))             \
    ROW_TEMPLATE("sqrt(x)", (complex_capable_map_body<math::Sqrt, kSqrtMapThreshold, math::ComplexSqrt>)) \
    ROW_TEMPLATE("exp(x)", (complex_capable_map_body<Tr<::exp>, kTr, math::ComplexExp>))             \
    ROW_TEMPLATE("log(x)", (complex_capable_map_body<Tr<::log>, kTr, math::ComplexLog>))             \
    ROW_TEMPLATE("log10(x)", (complex_capable_map_body<Tr<::log10>, kTr, math::ComplexLog10>))       \
    ROW_TEMPLATE("log2(x)", (unary_map_body<Tr<::log2>, kTr>))                                       \
    ROW_TEMPLATE("log1p(x)", (unary_map_body<Tr<::log1p>, kTr>))                                     \
    ROW("abs(x)", math_abs)                                                                          \
    ROW_TEMPLATE("cosh(x)", (complex_capable_map_body<Tr<::cosh>, kTr, math::ComplexCosh>))          \
    ROW_TEMPLATE("sinh(x)", (complex_capable_map_body<Tr<::sinh>, kTr, math::ComplexSinh>))          \
    ROW_TEMPLATE("tanh(x)", (complex_capable_map_body<Tr<::tanh>, kTr, math::ComplexTanh>))          \
    ROW_TEMPLATE("acosh(x)", (unary_map_body<Tr<::acosh>, kTr>))                                     \
    ROW_TEMPLATE("asinh(x)", (unary_map_body<Tr<::asinh>, kTr>))                                     \
    ROW_TEMPLATE("atanh(x)", (unary_map_body<math::Atanh, kTr>))                                     \
    ROW_TEMPLATE("asin(x)", (unary_map_body<Tr<::asin>, kTr>))                                       \
    ROW_TEMPLATE("acos(x)", (unary_map_body<Tr<::acos>, kTr>))                                       \
    ROW_TEMPLATE("atan(x)", (unary_map_body<Tr<::atan>, kTr>))                                       \
    ROW_TEMPLATE("expm1(x)", (unary_map_body<Tr<::expm1>, kTr>))                                     \
    ROW_TEMPLATE("trunc(x)", (unary_map_body<math::Trunc, kCheap>))                                  \
    ROW_TEMPLATE("fix(x)", (unary_map_body<math::Trunc, kCheap>))                                    \
    ROW_TEMPLATE("square(x)", (unary_map_body<math::Square, kCheap>))                                \
    ROW_TEMPLATE("cbrt(x)", (unary_map_body<math::Cbrt, kTr>))                                       \
    ROW_TEMPLATE("sign(x)", (unary_map_body<math::Sign, kCheap>))                                    \
    ROW_TEMPLATE("reciprocal(x)", (unary_map_body<math::Reciprocal, kCheap>))                        \
    ROW_TEMPLATE("floor(x)", (unary_map_body<math::Floor, kCheap>))                                  \
    ROW_TEMPLATE("ceil(x)", (unary_map_body<math::Ceil, kCheap>))                                    \
    ROW("round(x, ndigits)", math_round)                                                             \
    ROW_TEMPLATE("arctan2(y, x)", binary_body<math::CLibrary2<::atan2>>)                             \
    ROW_TEMPLATE("deg2rad(x)", (unary_map_body<math::Deg2Rad, kCheap>))                              \
    ROW_TEMPLATE("rad2deg(x)", (unary_map_body<math::Rad2Deg, kCheap>))                              \
    ROW_TEMPLATE("hypot(x1, x2)", binary_body<math::CLibrary2<::hypot>>)                             \
    ROW_TEMPLATE("gcd(x1, x2)", binary_body<math::Gcd>)                                              \
    ROW_TEMPLATE("lcm(x1, x2)", binary_body<math::Lcm>)                                              \
    ROW_TEMPLATE("nextafter(x1, x2)", binary_body<math::Nextafter>)                                  \
    ROW_TEMPLATE("copysign(x1, x2)", binary_body<math::Copysign>)                                    \
    ROW_TEMPLATE("ldexp(x1, x2)", binary_body<math::Ldexp>)                                          \
    ROW_TEMPLATE("signbit(x)", serial_map_body<math::Signbit>)                                       \
    ROW_TEMPLATE("rint(x)", serial_map_body<math::Rint>)                                             \
    ROW_TEMPLATE("spacing(x)", serial_map_body<math::Spacing>)                                       \
    ROW_TEMPLATE("sinc(x)", serial_map_body<math::Sinc>)                                             \
    ROW("heaviside(x, h0)", math_heaviside)                                                          \
    ROW("clip(a, a_min, a_max)", math_clip)                                                          \
    ROW("cross(a, b)", math_cross)                                                                   \
    ROW("frexp(x)", math_frexp,                                                                      \
        "逐元素返回 (尾数, 指数)。指数以 f64 承载（Python 侧再包装为 int64），两者均保持输入形状。")          \
    ROW_TEMPLATE("i0(x)", (unary_map_body<math::I0Series, kTr>))                                     \
    ROW("interp(x, xp, fp, left=None, right=None)", math_interp)                                     \
    ROW("convolve(a, v, mode=\"full\")", math_convolve)                                              \
    ROW("correlate(a, v, mode=\"valid\")", math_correlate)

#define MATHEMATICS_METHODS(ROW, ROW_TEMPLATE)                     \
    ROW("clip($self, a_min, a_max)", math_clip_method)              \
    ROW("conj($self)", math_conj_method, "共轭（复数取反虚部；实数返回自身副本）。")                 \
    ROW("conjugate($self)", math_conj_method)                       \
    ROW("__round__($self, ndigits)", math_round_method)

TH_GROUP_TABLE(mathematics, MATHEMATICS_FUNCTIONS, MATHEMATICS_METHODS)

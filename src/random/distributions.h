// The distributions every owner of a generator draws from: the module's
// functions, RandomState and Generator read a distribution's parameters,
// check them and pick its road through the same descriptor, so a stream or
// a message cannot differ between them by accident.
#pragma once

#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>

#include "random/random_bodies.h"

namespace th {

// How a sized call makes its values: in chunks on the pool, each from a seed
// of its own, or one after another from one generator on the calling thread.
enum class Fill { parallel, serial };

// The draw of one call and the shape it fills.
template <class Draw>
struct DrawCall {
    Draw draw;
    Shape shape;
};

// A distribution: `Make` checks the converted parameters (throwing the
// message of its first failed check) and sets up the draw; `Read` converts
// the parameters that come before `size`, in the signature's order. The
// size is read after them and before the checks.
template <auto Make, Fill kFill, auto... Read>
struct Distribution {
    static constexpr Fill fill = kFill;

    static auto read(const Arguments& args) { return read(args, std::make_index_sequence<sizeof...(Read)>{}); }

private:
    template <std::size_t... I>
    static auto read(const Arguments& args, std::index_sequence<I...>) {
        // A braced list converts its items from left to right.
        const std::tuple values{Read(args[static_cast<int>(I)])...};
        Shape shape = read_shape(args, sizeof...(Read));
        return DrawCall{std::apply(Make, values), std::move(shape)};
    }
};

namespace distribution {

inline constexpr double (*kFloat)(const Param&) = &float_arg;
inline constexpr std::int64_t (*kInt)(const Param&) = &i64_arg;
inline constexpr std::optional<std::int64_t> (*kOptionalInt)(const Param&) = &optional_i64_arg;
inline constexpr std::uint64_t (*kCount)(const Param&) = &u64_arg;

inline random::UniformDraw unit_uniform() noexcept { return random::UniformDraw{0.0, 1.0}; }
inline random::NormalDraw standard_normal() noexcept { return random::NormalDraw{0.0, 1.0}; }
// The bounds of (low, high=None): [low, high), or [0, low) without high.
inline std::pair<std::int64_t, std::int64_t> int_bounds(std::int64_t low, std::optional<std::int64_t> high) {
    return high ? std::pair{low, *high} : std::pair{std::int64_t{0}, low};
}
inline random::UniformIntParams below_or_between(std::int64_t low, std::optional<std::int64_t> high) {
    const auto [lo, hi] = int_bounds(low, high);
    return random::UniformIntParams::make(lo, hi);
}

}  // namespace distribution

// The table of distributions: set-up and checks, road, then the parameters
// before `size`.
namespace distributions {
using namespace distribution;
using random::UniformIntParams;
using UnitUniform = Distribution<&unit_uniform, Fill::parallel>;
using StandardNormal = Distribution<&standard_normal, Fill::parallel>;
using Uniform = Distribution<&random::UniformDraw::make, Fill::parallel, kFloat, kFloat>;
using Normal = Distribution<&random::NormalDraw::make, Fill::parallel, kFloat, kFloat>;
using Beta = Distribution<&random::BetaDraw::make, Fill::parallel, kFloat, kFloat>;
using Gamma = Distribution<&random::GammaDraw::make, Fill::parallel, kFloat, kFloat>;
using Exponential = Distribution<&random::ExponentialDraw::make, Fill::parallel, kFloat>;
using Weibull = Distribution<&random::WeibullDraw::make, Fill::parallel, kFloat, kFloat>;
using Cauchy = Distribution<&random::CauchyDraw::make, Fill::parallel, kFloat, kFloat>;
using Laplace = Distribution<&random::LaplaceDraw::make, Fill::serial, kFloat, kFloat>;
using Logistic = Distribution<&random::LogisticDraw::make, Fill::serial, kFloat, kFloat>;
using Poisson = Distribution<&random::PoissonDraw::make, Fill::serial, kFloat>;
using Binomial = Distribution<&random::BinomialDraw::make, Fill::serial, kCount, kFloat>;
// randint(low, high) and randint(low, high=None).
using IntBetween = Distribution<&UniformIntParams::make, Fill::serial, kInt, kInt>;
using IntBelowOrBetween = Distribution<&below_or_between, Fill::serial, kInt, kOptionalInt>;
}  // namespace distributions

}  // namespace th

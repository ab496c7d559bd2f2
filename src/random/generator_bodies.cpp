// The continuous methods of Generator. The object's generator advances by
// exactly one draw per call that gets past its checks: an unsized call
// draws its value from a generator made from that draw, a sized call uses
// the draw itself as the seed of the parallel fill. laplace and logistic
// draw their values serially from a per-call generator, sized or not.
#include "random/random_bodies.h"
#include "random/random_objects.h"

namespace th {
namespace {

// Every parameter has been read and checked by the time this runs, so an error there leaves the
// object's generator where it was. A rejection loop may take several words per value, but they
// come from other generators.
template <class Draw>
PyObject* generator_draw(LockedRng& state, const Shape& shape, const Draw& draw) {
    if (shape.empty()) {
        random::Rng g = draw_call_seed(state);
        // The lock is already released here: making the array calls into the interpreter, which
        // must not happen under it.
        return wrap_value(draw(g));
    }
    // The seed is taken before fill_parallel looks at the count, so a size it refuses still costs
    // the object one draw.
    return detached_fill(shape, locked_call_seed(state), draw);
}

// The values come one after another from a single per-call generator, so the first element with
// size 5 equals what the unsized call would have given from the same state.
template <class Draw>
PyObject* generator_serial(LockedRng& state, const Shape& shape, const Draw& draw) {
    random::Rng g = draw_call_seed(state);
    return serial_draws(g, shape, draw);
}

// (loc, scale, size) methods: their two float parameters and the shape.
struct LocScale {
    double loc, scale;
    Shape shape;
};
// Read in parameter order, so with several bad arguments the first one's error is raised.
LocScale loc_scale_args(const Arguments& args) {
    const double loc = float_arg(args[0], "loc", 0.0);
    const double scale = float_arg(args[1], "scale", 1.0);
    return LocScale{loc, scale, parse_size(args[2])};
}

}  // namespace

PyObject* generator_random(PyObject* self, const Arguments& args) {
    // The borrow lasts until the return, so it also covers a sized fill that runs detached.
    RandomSelf object(self);
    return generator_draw(object.state(), parse_size(args[0]), random::UniformDraw{0.0, 1.0});
}

PyObject* generator_standard_normal(PyObject* self, const Arguments& args) {
    RandomSelf object(self);
    return generator_draw(object.state(), parse_size(args[0]), random::NormalDraw{0.0, 1.0});
}

PyObject* generator_uniform(PyObject* self, const Arguments& args) {
    RandomSelf object(self);
    const double low = float_arg(args[0], "low", 0.0);
    const double high = float_arg(args[1], "high", 1.0);
    const Shape shape = parse_size(args[2]);
    // make checks the range after size has been read, so a bad size is reported ahead of a bad
    // range.
    return generator_draw(object.state(), shape, random::UniformDraw::make(low, high));
}

PyObject* generator_normal(PyObject* self, const Arguments& args) {
    RandomSelf object(self);
    const LocScale p = loc_scale_args(args);
    return generator_draw(object.state(), p.shape, random::NormalDraw::make(p.loc, p.scale));
}

PyObject* generator_beta(PyObject* self, const Arguments& args) {
    RandomSelf object(self);
    const double a = float_arg(args[0], "a", 0.0);
    const double b = float_arg(args[1], "b", 0.0);
    const Shape shape = parse_size(args[2]);
    return generator_draw(object.state(), shape, random::BetaDraw::make(a, b));
}

PyObject* generator_gamma(PyObject* self, const Arguments& args) {
    RandomSelf object(self);
    // shape_param is the distribution's own parameter; shape below is the array's.
    const double shape_param = float_arg(args[0], "shape_param", 0.0);
    const double scale = float_arg(args[1], "scale", 1.0);
    const Shape shape = parse_size(args[2]);
    return generator_draw(object.state(), shape, random::GammaDraw::make(shape_param, scale));
}

PyObject* generator_exponential(PyObject* self, const Arguments& args) {
    RandomSelf object(self);
    const double scale = float_arg(args[0], "scale", 1.0);
    const Shape shape = parse_size(args[1]);
    return generator_draw(object.state(), shape, random::ExponentialDraw::make(scale));
}

PyObject* generator_weibull(PyObject* self, const Arguments& args) {
    RandomSelf object(self);
    const double a = float_arg(args[0], "a", 0.0);
    const double scale = float_arg(args[1], "scale", 1.0);
    const Shape shape = parse_size(args[2]);
    return generator_draw(object.state(), shape, random::WeibullDraw::make(a, scale));
}

PyObject* generator_cauchy(PyObject* self, const Arguments& args) {
    RandomSelf object(self);
    const LocScale p = loc_scale_args(args);
    // loc serves as the median: a unit value of 0.25 gives tan(pi / 4) = 1 and so loc + scale.
    return generator_draw(object.state(), p.shape, random::CauchyDraw::make(p.loc, p.scale));
}

PyObject* generator_laplace(PyObject* self, const Arguments& args) {
    RandomSelf object(self);
    const LocScale p = loc_scale_args(args);
    // No scale is refused here. A unit value of 0.25 gives loc + scale * ln 0.5, about loc - 0.69
    // * scale.
    return generator_serial(object.state(), p.shape, random::LaplaceDraw{p.loc, p.scale});
}

PyObject* generator_logistic(PyObject* self, const Arguments& args) {
    RandomSelf object(self);
    const LocScale p = loc_scale_args(args);
    // A unit value of 0.5 gives ln 1 = 0 and so loc itself.
    return generator_serial(object.state(), p.shape, random::LogisticDraw{p.loc, p.scale});
}

}  // namespace th

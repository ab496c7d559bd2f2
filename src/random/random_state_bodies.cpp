// The methods of RandomState: every draw comes from the object's own
// generator. A sized call takes exactly one draw from it (the call seed) and
// fills after letting go of the lock; an unsized call draws its one value
// under the lock; randint draws every element from it.
#include "random/random_bodies.h"
#include "random/random_objects.h"

namespace th {
namespace {

template <class Draw>
PyObject* state_draw(LockedRng& state, const Shape& shape, const Draw& draw) {
    if (shape.empty()) {
        double value;
        {
            RngLock locked(state);
            value = draw(locked.rng());
        }
        return wrap_value(value);
    }
    return detached_fill(shape, locked_call_seed(state), draw);
}

constexpr random::UniformDraw kUnitUniform{0.0, 1.0};
constexpr random::NormalDraw kStandardNormal{0.0, 1.0};

}  // namespace

PyObject* random_state_rand(PyObject* self, const Arguments& args) {
    RandomSelf object(self);
    return state_draw(object.state(), shape_from_args(args.rest()), kUnitUniform);
}

PyObject* random_state_randn(PyObject* self, const Arguments& args) {
    RandomSelf object(self);
    return state_draw(object.state(), shape_from_args(args.rest()), kStandardNormal);
}

PyObject* random_state_random(PyObject* self, const Arguments& args) {
    RandomSelf object(self);
    return state_draw(object.state(), parse_size(args[0]), kUnitUniform);
}

PyObject* random_state_normal(PyObject* self, const Arguments& args) {
    RandomSelf object(self);
    const double loc = float_arg(args[0], "loc", 0.0);
    const double scale = float_arg(args[1], "scale", 1.0);
    const Shape shape = parse_size(args[2]);
    return state_draw(object.state(), shape, random::NormalDraw::make(loc, scale));
}

PyObject* random_state_uniform(PyObject* self, const Arguments& args) {
    RandomSelf object(self);
    const double low = float_arg(args[0], "low", 0.0);
    const double high = float_arg(args[1], "high", 1.0);
    const Shape shape = parse_size(args[2]);
    return state_draw(object.state(), shape, random::UniformDraw::make(low, high));
}

PyObject* random_state_randint(PyObject* self, const Arguments& args) {
    RandomSelf object(self);
    const std::int64_t low = i64_arg(args[0], "low");
    const bool has_high = given(args[1]);
    const std::int64_t high = has_high ? i64_arg(args[1], "high") : 0;
    const std::int64_t lower = has_high ? low : 0;
    const std::int64_t upper = has_high ? high : low;
    const Shape shape = parse_size(args[2]);
    const auto draw = random::UniformIntParams::make(lower, upper);
    // The count is checked and the buffer reserved before the lock is taken,
    // so no failure of the call happens under it: the object stays usable
    // and its stream untouched.
    random::draw_count(shape);
    F64Array values = F64Array::uninitialized(shape);
    {
        RngLock locked(object.state());
        random::draw_each(locked.rng(), values, draw);
    }
    return wrap_ndarray(std::move(values));
}

PyObject* random_state_seed(PyObject* self, const Arguments& args) {
    RandomSelf object(self);
    const random::Rng fresh = random::Rng::from_seed(u64_arg(args[0], "val"));
    RngLock locked(object.state());
    locked.rng() = fresh;
    Py_RETURN_NONE;
}

}  // namespace th

// The functions of the submodule: every draw comes from the calling
// thread's own module generator, so threads never wait for each other.
#include "random/random_bodies.h"
#include "random/seeding_kernels.h"

namespace th {
namespace {

using random::ModuleRngHold;

// One value from the thread's generator without a size; with one, a single
// call seed from it and the parallel fill.
template <class Draw>
PyObject* module_draw(const Shape& shape, const Draw& draw) {
    // The generator is let go before any object is made: making one may run
    // Python code (a collection), which may draw on this thread again.
    if (shape.empty()) {
        double value;
        {
            ModuleRngHold hold;
            value = draw(hold.rng());
        }
        return wrap_value(value);
    }
    std::uint64_t call_seed;
    {
        ModuleRngHold hold;
        call_seed = hold.rng().next_u64();
    }
    return detached_fill(shape, call_seed, draw);
}

}  // namespace

PyObject* random_seed(PyObject*, const Arguments& args) {
    random::reseed_module_rng(u64_arg(args[0], "val"));
    Py_RETURN_NONE;
}

PyObject* random_get_state(PyObject*, const Arguments&) {
    return check(PyLong_FromUnsignedLongLong(random::first_module_seed()));
}

PyObject* random_rand(PyObject*, const Arguments& args) {
    return module_draw(shape_from_args(args.rest()), random::UniformDraw{0.0, 1.0});
}

PyObject* random_randn(PyObject*, const Arguments& args) {
    return module_draw(shape_from_args(args.rest()), random::NormalDraw{0.0, 1.0});
}

PyObject* random_randint(PyObject*, const Arguments& args) {
    const std::int64_t low = i64_arg(args[0], "low");
    const std::int64_t high = i64_arg(args[1], "high");
    const Shape shape = parse_size(args[2]);
    const auto draw = random::UniformIntParams::make(low, high);
    // The count is checked and the buffer reserved before the generator is
    // held: a failed call draws nothing.
    random::draw_count(shape);
    F64Array values = F64Array::uninitialized(shape);
    {
        ModuleRngHold hold;
        random::draw_each(hold.rng(), values, draw);
    }
    return wrap_ndarray(std::move(values));
}

PyObject* random_uniform(PyObject*, const Arguments& args) {
    const double low = float_arg(args[0], "low", 0.0);
    const double high = float_arg(args[1], "high", 1.0);
    const Shape shape = parse_size(args[2]);
    return module_draw(shape, random::UniformDraw::make(low, high));
}

PyObject* random_normal(PyObject*, const Arguments& args) {
    const double loc = float_arg(args[0], "loc", 0.0);
    const double scale = float_arg(args[1], "scale", 1.0);
    const Shape shape = parse_size(args[2]);
    return module_draw(shape, random::NormalDraw::make(loc, scale));
}

PyObject* random_beta(PyObject*, const Arguments& args) {
    const double a = float_arg(args[0], "a", 0.0);
    const double b = float_arg(args[1], "b", 0.0);
    const Shape shape = parse_size(args[2]);
    return module_draw(shape, random::BetaDraw::make(a, b));
}

PyObject* random_gamma(PyObject*, const Arguments& args) {
    const double shape_param = float_arg(args[0], "shape_param", 0.0);
    const double scale = float_arg(args[1], "scale", 1.0);
    const Shape shape = parse_size(args[2]);
    return module_draw(shape, random::GammaDraw::make(shape_param, scale));
}

PyObject* random_exponential(PyObject*, const Arguments& args) {
    const double scale = float_arg(args[0], "scale", 1.0);
    const Shape shape = parse_size(args[1]);
    return module_draw(shape, random::ExponentialDraw::make(scale));
}

}  // namespace th

// The bodies of the distributions' rows, one template per owner of a
// generator. Each owner says once how it draws: the module's functions and
// RandomState hold their generator for each draw they take from it, while
// Generator takes exactly one draw per call that gets past its checks.
#pragma once

#include "random/distributions.h"
#include "random/random_objects.h"
#include "random/seeding_kernels.h"

namespace th {

// The owners whose generator is held for a moment per draw: an unsized
// call draws its value while holding it, a sized one only the seed of the
// parallel fill, and a serial fill every value. The generator is let go
// before any object is made: making one may run Python code (a collection),
// which may draw from it again.
template <class Owner>
struct HeldDraws {
    using Self = typename Owner::Self;

    template <class Draw>
    static PyObject* parallel(Self& self, const Shape& shape, const Draw& draw) {
        if (shape.empty()) {
            double value;
            {
                auto held = Owner::hold(self);
                value = draw(held.rng());
            }
            return wrap_value(value);
        }
        std::uint64_t call_seed;
        {
            auto held = Owner::hold(self);
            call_seed = held.rng().next_u64();
        }
        return detached_fill(shape, call_seed, draw);
    }
    // The count is checked and the buffer reserved before the generator is
    // held, so no failure of the call happens while holding it: a failed
    // call draws nothing, and a RandomState stays usable.
    template <class Draw>
    static PyObject* serial(Self& self, const Shape& shape, const Draw& draw) {
        random::draw_count(shape);
        F64Array values = F64Array::uninitialized(shape);
        {
            auto held = Owner::hold(self);
            random::draw_each(held.rng(), values, draw);
        }
        return wrap_ndarray(std::move(values));
    }
};

// The submodule's functions: the calling thread's own module generator, so
// threads never wait for each other.
struct ModuleOwner {
    struct Self {
        explicit Self(PyObject*) noexcept {}
    };
    static random::ModuleRngHold hold(Self&) { return random::ModuleRngHold(); }
};

// RandomState: the object's generator, under its lock.
struct RandomStateOwner {
    using Self = RandomSelf;
    static RngLock hold(RandomSelf& self) { return RngLock(self.state()); }
};

// Generator: the one draw of a call seeds a per-call generator for an
// unsized or serial draw, and is the seed of a sized parallel fill.
struct GeneratorDraws {
    using Self = RandomSelf;
    template <class Draw>
    static PyObject* parallel(RandomSelf& self, const Shape& shape, const Draw& draw) {
        if (shape.empty()) {
            random::Rng g = draw_call_seed(self.state());
            return wrap_value(draw(g));
        }
        return detached_fill(shape, locked_call_seed(self.state()), draw);
    }
    template <class Draw>
    static PyObject* serial(RandomSelf& self, const Shape& shape, const Draw& draw) {
        random::Rng g = draw_call_seed(self.state());
        return serial_draws(g, shape, draw);
    }
};

// The object is borrowed first, then the parameters are read and checked.
template <class Draws, class D>
PyObject* distribution_body(PyObject* self, const Arguments& args) {
    typename Draws::Self object(self);
    const auto call = D::read(args);
    if constexpr (D::fill == Fill::serial)
        return Draws::serial(object, call.shape, call.draw);
    else
        return Draws::parallel(object, call.shape, call.draw);
}

template <class D>
PyObject* module_distribution(PyObject* self, const Arguments& args) {
    return distribution_body<HeldDraws<ModuleOwner>, D>(self, args);
}
template <class D>
PyObject* random_state_distribution(PyObject* self, const Arguments& args) {
    return distribution_body<HeldDraws<RandomStateOwner>, D>(self, args);
}
template <class D>
PyObject* generator_distribution(PyObject* self, const Arguments& args) {
    return distribution_body<GeneratorDraws, D>(self, args);
}

}  // namespace th

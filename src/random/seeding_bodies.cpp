// The seeding calls, which draw nothing: the submodule's seed of the
// calling thread's module generator and its first seed, and RandomState's
// seed. The draws are the rows of the distributions (distribution_bodies.h).
#include "random/random_bodies.h"
#include "random/random_objects.h"
#include "random/seeding_kernels.h"

namespace th {

PyObject* random_seed(PyObject*, const Arguments& args) {
    random::reseed_module_rng(u64_arg(args[0]));
    Py_RETURN_NONE;
}

PyObject* random_get_state(PyObject*, const Arguments&) {
    return check(PyLong_FromUnsignedLongLong(random::first_module_seed()));
}

PyObject* random_state_seed(PyObject* self, const Arguments& args) {
    RandomSelf object(self);
    const random::Rng fresh = random::Rng::from_seed(u64_arg(args[0]));
    RngLock locked(object.state());
    locked.rng() = fresh;
    Py_RETURN_NONE;
}

}  // namespace th

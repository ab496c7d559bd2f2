/*
 * Builds, guards and frees the Python objects that hold a random generator, and adds their two
 * classes to the submodule. RngLock refuses a generator marked failed and sets that mark when an
 * exception leaves the locked stretch. Both seed functions take one word through it and release
 * the lock on return, so the caller's fill runs without it. The classes share construction and
 * destruction and differ in name, signature and method table.
 */
#include "random/random_objects.h"

#include <exception>
#include <new>

#include "random/seeding_kernels.h"

namespace th {

RngLock::RngLock(LockedRng& state) : state_(state), exceptions_at_entry_(std::uncaught_exceptions()) {
    state_.lock.lock();
    if (state_.failed) {
        // A constructor that throws gets no destructor call, so the lock must be released by hand
        // here.
        state_.lock.unlock();
        throw InternalFault("the generator was left unusable by an earlier fault while it was locked");
    }
}

RngLock::~RngLock() {
    // Only an exception begun since entry counts: with one already unwinding at entry the count is
    // 1 both times and no mark is set. The mark is written before the unlock, so the next holder
    // sees it.
    if (std::uncaught_exceptions() > exceptions_at_entry_) state_.failed = true;
    state_.lock.unlock();
}

std::uint64_t locked_call_seed(LockedRng& state) {
    RngLock locked(state);
    return locked.rng().next_u64();
}

random::Rng draw_call_seed(LockedRng& state) {
    RngLock locked(state);
    return random::Rng::from_seed(locked.rng().next_u64());
}

namespace {

// ---------------------------------------------------------------- construction

const Signature kRandomStateNew{"__new__", "RandomState", {"seed"}, 1, 1};
const Signature kGeneratorNew{"__new__", "Generator", {"seed"}, 1, 1};

// The generator is made before the object, so a failed allocation leaves
// nothing behind.
PyObject* random_object_new(PyTypeObject* cls, PyObject* args, PyObject* kwargs, const Signature& sig) {
    PyObject* slots[kMaxParams + 1] = {};
    parse_args_tuple_dict(sig, args, kwargs, slots);
    const Param seed(slots[0], sig, 0);
    const std::uint64_t value = seed.is_none() ? random::platform_random_u64() : u64_arg(seed);
    const random::Rng rng = random::Rng::from_seed(value);
    PyObject* object = cls->tp_alloc(cls, 0);
    if (!object) throw_fetched();
    auto* random_object = reinterpret_cast<RandomObject*>(object);
    // tp_alloc gives zeroed memory and runs no C++ constructor, so the members are constructed in
    // place; the dealloc destroys state by hand to match.
    new (&random_object->state) LockedRng();
    random_object->state.rng = rng;
    new (&random_object->borrow) BorrowFlag();
    return object;
}

PyObject* random_state_new(PyTypeObject* cls, PyObject* args, PyObject* kwargs) {
    return random_object_new(cls, args, kwargs, kRandomStateNew);
}
PyObject* generator_new(PyTypeObject* cls, PyObject* args, PyObject* kwargs) {
    return random_object_new(cls, args, kwargs, kGeneratorNew);
}

void random_object_dealloc(PyObject* self) {
    // The class is read first because self is gone after tp_free, and released last because
    // tp_free is reached through it.
    PyTypeObject* type = Py_TYPE(self);
    reinterpret_cast<RandomObject*>(self)->state.~LockedRng();
    type->tp_free(self);
    Py_DECREF(type);  // instances of heap types hold their class
}

// ---------------------------------------------------------------- classes

template <NewBody Make, const ClassTable& Table>
PyType_Slot* class_slots() {
    // Each instantiation of the template has its own static array, so the two classes do not share
    // slots.
    static PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(&new_shim<Make>)},
        {Py_tp_dealloc, reinterpret_cast<void*>(&random_object_dealloc)},
        {Py_tp_methods, const_cast<PyMethodDef*>(Table.methods)},
        {0, nullptr},
    };
    return slots;
}

ClassCell g_random_state_cell;
ClassCell g_generator_cell;

const ClassSpec& random_state_spec() {
    static const ClassSpec spec{"RandomState", "RandomState(seed)\n--\n\n", sizeof(RandomObject),
                                class_slots<random_state_new, random_state_table>(), true};
    return spec;
}

const ClassSpec& generator_spec() {
    static const ClassSpec spec{"Generator", "Generator(seed)\n--\n\n", sizeof(RandomObject),
                                class_slots<generator_new, generator_table>(), true};
    return spec;
}

}  // namespace

void add_random_classes(PyObject* submodule) {
    module_add_class(submodule, g_random_state_cell, random_state_spec());
    module_add_class(submodule, g_generator_cell, generator_spec());
}

}  // namespace th

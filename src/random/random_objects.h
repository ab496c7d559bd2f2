// The objects of the classes `RandomState` and `Generator`: one generator
// behind a lock each, and the ways a call takes its draws from it.
#pragma once

#include <cstdint>

#include "binding/declare.h"
#include "random/engine_kernels.h"

namespace th {

// A generator shared by every thread that holds the object. The lock guards
// the generator alone and is held only while drawing from it: no call into
// the interpreter is ever made under it. The failure mark is set when a
// fault leaves a locked stretch half done; the generator is then not to be
// trusted, and every later call that takes the lock raises the panic.
struct LockedRng {
    DetachingLock lock;
    bool failed = false;
    random::Rng rng;
};

struct RandomObject {
    PyObject_HEAD
    LockedRng state;
    BorrowFlag borrow;
};

// The object's generator under its lock, for one locked stretch.
class RngLock {
public:
    explicit RngLock(LockedRng& state);
    ~RngLock();
    RngLock(const RngLock&) = delete;
    RngLock& operator=(const RngLock&) = delete;
    random::Rng& rng() noexcept { return state_.rng; }

private:
    LockedRng& state_;
    int exceptions_at_entry_;
};

// The object a method is called on, under a shared borrow for the call.
class RandomSelf {
public:
    explicit RandomSelf(PyObject* self)
        : object_(reinterpret_cast<RandomObject*>(self)), borrow_(object_->borrow) {}
    LockedRng& state() const noexcept { return object_->state; }

private:
    RandomObject* object_;
    SharedBorrow borrow_;
};

// One 64-bit draw of the object's generator under its lock: the seed of a
// sized call's parallel fill.
std::uint64_t locked_call_seed(LockedRng& state);
// A generator for one call: from_seed of one locked draw.
random::Rng draw_call_seed(LockedRng& state);

// The method tables (random_table.cpp).
extern const ClassTable random_state_table;
extern const ClassTable generator_table;

// Adds RandomState, then Generator, to the submodule.
void add_random_classes(PyObject* submodule);

}  // namespace th

// Detaching from the interpreter for native work, and attaching again, in
// a way that survives the program's end.
//
// From the moment the interpreter begins to finalize, CPython 3.11 to 3.13
// end any other thread that attaches by unwinding its stack (pthread_exit);
// that unwinding cannot pass a destructor, which is where this layer
// attaches again after native work, so the process aborted. Instead, a
// gate closes while the program is still whole: an exit callback (run after
// the non-daemon threads were joined, before finalization begins) waits for
// the attaches under way and shuts the gate, and from then on a thread that
// comes back from native work, other than the one ending the program, sleeps
// for good, detached, as 3.14 itself leaves such a thread. The process then
// ends with the status the program chose.
#pragma once

#include <mutex>

#include "binding/compat.h"

namespace th {

// PyEval_SaveThread.
PyThreadState* detach() noexcept;
// PyEval_RestoreThread through the gate: returns attached, or never.
void attach(PyThreadState* state) noexcept;
// The same, but where the gate is closed to this thread it returns false,
// still detached, so the caller can first let go of what others may need.
bool try_attach(PyThreadState* state) noexcept;
// Where try_attach refused: the thread sleeps, detached, until the process ends.
[[noreturn]] void sleep_for_good() noexcept;

// Registers the exit callback that closes the gate; the main interpreter's
// first module body calls it, later calls do nothing.
void close_attach_gate_at_exit();

// A lock whose waiter detaches from the interpreter while it waits, so a
// thread blocked on it never holds up the others (or a thread that needs
// the interpreter to finish and release it), and attaches again through
// the gate.
class DetachingLock {
public:
    void lock() noexcept {
        if (mutex_.try_lock()) return;
        PyThreadState* state = detach();
        mutex_.lock();
        if (try_attach(state)) return;
        // The thread that ends the program may still need the lock.
        mutex_.unlock();
        sleep_for_good();
    }
    void unlock() noexcept { mutex_.unlock(); }

private:
    std::mutex mutex_;
};

}  // namespace th

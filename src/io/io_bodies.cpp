// The file work of the bodies, detached from the interpreter, and the
// answer to a signal that interrupts it.
#include "io/io_bodies.h"

namespace th::io {
namespace {

// The file work running on this thread; nullptr when none.
thread_local FileWork* t_work = nullptr;

// Stops file work whose signal handlers raised: it carries nothing of the
// interpreter, and is no Error, so no step of a load or save adds to it.
struct StoppedBySignal : std::exception {
    const char* what() const noexcept override { return "stopped by a signal handler"; }
};

}  // namespace

FileWork::FileWork() noexcept : outer_(std::exchange(t_work, this)) {}

FileWork::~FileWork() {
    t_work = outer_;
    Py_XDECREF(stop_);
}

void FileWork::raise_stop() {
    if (!stop_) return;
    PyErr_SetRaisedException(std::exchange(stop_, nullptr));
    throw_fetched();
}

void run_signal_handlers() {
    FileWork* work = t_work;
    if (!work || !work->state_) {
        if (PyErr_CheckSignals() < 0) throw_fetched();
        return;
    }
    // Once stopped, each later interruption stops the work again (a step
    // that cleans up may meet one) without running the handlers twice.
    if (work->stop_) throw StoppedBySignal();
    // Once the program is ending the handlers no longer run here: the work
    // stops, letting go of its files and locks, and its thread sleeps at
    // the end of the detached stretch.
    if (!try_attach(work->state_)) throw StoppedBySignal();
    if (PyErr_CheckSignals() < 0) work->stop_ = PyErr_GetRaisedException();
    work->state_ = detach();
    if (work->stop_) throw StoppedBySignal();
}

}  // namespace th::io

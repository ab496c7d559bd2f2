#include "binding/attach.h"

#include <time.h>
#include <unistd.h>

#include <atomic>

#include "binding/binding.h"

namespace th {
namespace {

// Threads between the gate and their attach: counted before the check, both
// sequentially consistent, so either the closer sees such a thread or the
// thread sees the gate closed, never neither.
std::atomic<int> g_attaching{0};
std::atomic<bool> g_closed{false};
// The thread that closed the gate, which goes on ending the program and
// may still call in from later exit callbacks.
std::atomic<PyThreadState*> g_closer{nullptr};

PyObject* close_gate(PyObject*, PyObject*) noexcept {
    g_closer.store(PyThreadState_Get());
    g_closed.store(true);
    // The attaches under way wait for the interpreter this thread holds.
    Py_BEGIN_ALLOW_THREADS
    const timespec pause{0, 200'000};
    while (g_attaching.load() != 0) nanosleep(&pause, nullptr);
    Py_END_ALLOW_THREADS
    Py_RETURN_NONE;
}

PyMethodDef close_gate_def = {"_close_attach_gate", close_gate, METH_NOARGS, nullptr};

}  // namespace

PyThreadState* detach() noexcept { return PyEval_SaveThread(); }

bool try_attach(PyThreadState* state) noexcept {
    g_attaching.fetch_add(1);
    if (g_closed.load() && state != g_closer.load()) {
        g_attaching.fetch_sub(1);
        return false;
    }
    PyEval_RestoreThread(state);
    g_attaching.fetch_sub(1);
    return true;
}

void attach(PyThreadState* state) noexcept {
    if (!try_attach(state)) sleep_for_good();
}

void sleep_for_good() noexcept {
    for (;;) ::pause();
}

void close_attach_gate_at_exit() {
    static std::atomic<bool> registered{false};
    if (PyInterpreterState_Get() != PyInterpreterState_Main() || registered.exchange(true)) return;
    PyRef atexit = PyRef::steal(PyImport_ImportModule("atexit"));
    if (!atexit) throw_fetched();
    PyRef callback = PyRef::steal(PyCFunction_New(&close_gate_def, nullptr));
    if (!callback) throw_fetched();
    PyRef done = PyRef::steal(PyObject_CallMethod(atexit.get(), "register", "O", callback.get()));
    if (!done) throw_fetched();
}

}  // namespace th

// What the file group's bodies share: the filename argument, the answer
// to a signal, and the file work run detached from the interpreter.
#pragma once

#include <string>
#include <type_traits>

#include "binding/binding.h"
#include "core/f64array.h"
#include "io/file_kernels.h"

namespace th::io {

// The path of a `str` parameter, encoded as the interpreter encodes names
// for open() (undecodable bytes kept through surrogateescape). Anything but
// a str is refused with the note naming the parameter.
std::string filename_arg(const Param& p);

// What a file call does when a signal interrupts a blocking system call:
// runs the interpreter's signal handlers and stops with their exception
// (a KeyboardInterrupt), or lets the call go on when they raise none.
// Inside detached file work it attaches the thread only for the handlers
// and detaches again before it returns or throws: the exception waits in
// the work and is raised once the thread is attached again.
void run_signal_handlers();

// The file work of one call on this thread: every open, read, write, lock
// and flush it makes runs detached from the interpreter, so a thread that
// waits on a file (a lock, a pipe, a slow disk) holds up no other.
class FileWork {
public:
    FileWork() noexcept;
    ~FileWork();
    FileWork(const FileWork&) = delete;
    FileWork& operator=(const FileWork&) = delete;

    // f() with the thread detached; f touches no Python object.
    template <class F>
    auto run(F&& f) -> decltype(f()) {
        Detach section(*this);
        return f();
    }
    // Once attached again: throws the exception the signal handlers raised
    // meanwhile, if any, in place of however the work ended.
    void raise_stop();

private:
    friend void run_signal_handlers();
    struct Detach {
        explicit Detach(FileWork& work) noexcept : work_(work) { work_.state_ = detach(); }
        ~Detach() { attach(std::exchange(work_.state_, nullptr)); }
        FileWork& work_;
    };

    FileWork* outer_;
    PyThreadState* state_ = nullptr;  // while detached
    PyObject* stop_ = nullptr;  // the handlers' exception
};

// f(): file work run detached (see FileWork), its value returned attached.
template <class F>
auto detached_file_work(F&& f) -> decltype(f()) {
    FileWork work;
    try {
        if constexpr (std::is_void_v<decltype(f())>) {
            work.run(f);
            work.raise_stop();
        } else {
            auto result = work.run(f);
            work.raise_stop();
            return result;
        }
    } catch (...) {
        work.raise_stop();
        throw;
    }
}

// A load: read(file) on the file `path` names, detached, a failure
// naming the file.
template <class Read>
auto read_file(const std::string& path, Read&& read) {
    return detached_file_work([&] {
        return reading_file(path, [&] {
            FileReader file(path, run_signal_handlers);
            return read(file);
        });
    });
}

// A save: the bytes `produce` writes, streamed into a new version of the
// file `path` names, put in its place, detached.
inline void write_file(const std::string& path, const Producer& produce) {
    detached_file_work([&] {
        AtomicWriter file(path, run_signal_handlers);
        file.save(produce);
    });
}

}  // namespace th::io

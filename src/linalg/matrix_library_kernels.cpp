// Loading the dense matrix kernel's library on first use.
//
// The library starts its whole thread pool while it loads: one thread per
// CPU the loading thread may run on, or as many as its own environment
// variables ask, and lowering the count later leaves the threads in place.
// Linked into the module it started seven threads at import on eight CPUs,
// before any product was asked for. So it is loaded here, by a short-lived
// thread of its own that first narrows its CPU affinity to one CPU: the
// library then counts one CPU and starts no thread. The loader widens its
// affinity back before it sets the pool's size, and the threads that
// request starts inherit the full set. Affinity belongs to the one thread,
// so no other thread sees the narrowing, and no environment variable is
// written while other threads may be reading the environment.
#include "linalg/matrix_library_kernels.h"

#include <dlfcn.h>
#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/errors.h"

#ifndef TELO_HUB_MATRIX_LIBRARY
#define TELO_HUB_MATRIX_LIBRARY "libopenblas.so.0"
#endif

namespace th::linalg {
namespace {

// More threads than this gain little on the sizes of this module and take
// cores from the worker pool.
constexpr int kMatrixKernelThreads = 4;

// The thread count the library's environment variables ask for, read in
// the library's own order (0: none asks). Only read, as the library reads them.
int requested_threads() {
    for (const char* name : {"OPENBLAS_NUM_THREADS", "GOTO_NUM_THREADS", "OMP_NUM_THREADS"}) {
        const char* text = std::getenv(name);
        const int n = text ? std::atoi(text) : 0;
        if (n > 0) return n;
    }
    return 0;
}

using SetThreads = void (*)(int);

// Loads the library on the calling thread (the loader thread); an error
// text, empty on success.
std::string load(MatrixLibrary& library) {
    cpu_set_t allowed;
    const bool narrowed = sched_getaffinity(0, sizeof allowed, &allowed) == 0 && [&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &allowed)) {
                CPU_SET(cpu, &one);
                break;
            }
        return sched_setaffinity(0, sizeof one, &one) == 0;
    }();
    void* handle = dlopen(TELO_HUB_MATRIX_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (narrowed) sched_setaffinity(0, sizeof allowed, &allowed);
    if (!handle) {
        const char* reason = dlerror();
        return std::string("cannot load the matrix kernel's library: ") + (reason ? reason : TELO_HUB_MATRIX_LIBRARY);
    }
    auto dgemm = reinterpret_cast<decltype(&cblas_dgemm)>(dlsym(handle, "cblas_dgemm"));
    auto set_threads = reinterpret_cast<SetThreads>(dlsym(handle, "openblas_set_num_threads"));
    if (!dgemm || !set_threads) return "the matrix kernel's library lacks cblas_dgemm or openblas_set_num_threads";
    int threads = kMatrixKernelThreads;
    if (narrowed) threads = std::min(threads, CPU_COUNT(&allowed));
    if (const int asked = requested_threads(); asked > 0) threads = std::min(threads, asked);
    // Also when the narrowing failed: the pool the library started is then
    // cut down to its first `threads` for every product.
    set_threads(std::max(threads, 1));
    library.dgemm = dgemm;
    return {};
}

MatrixLibrary load_on_a_thread_of_its_own() {
    MatrixLibrary library;
    std::string error;
    std::thread loader([&] { error = load(library); });
    loader.join();
    if (!error.empty()) throw Error(ErrorKind::Runtime, error);
    return library;
}

}  // namespace

// A static initialised once, by the first caller; an initialisation that
// throws is tried again by the next call.
const MatrixLibrary& matrix_library() {
    static const MatrixLibrary library = load_on_a_thread_of_its_own();
    return library;
}

}  // namespace th::linalg

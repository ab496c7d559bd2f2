// Loading the dense matrix kernel's library on first use, and the room its
// calls need under an address-space limit.
//
// The library starts its whole thread pool while it loads: one thread per
// CPU the loading thread may run on (never more, whatever its environment
// variables ask), and lowering the count later leaves the threads in place.
// So the calling thread narrows its CPU affinity to one CPU for the load:
// the library then counts one CPU and starts no thread, ever (its count is
// also set to one after the load). The products run each call on a single
// thread and spread the calls over the worker pool themselves, so that
// their pieces, and so their bits, never depend on the thread count; and a
// thread limit (cgroup pids.max, RLIMIT_NPROC) never meets a thread of the
// library. Affinity belongs to the one thread, and the load is the only
// thing that thread does meanwhile; no environment variable is written
// while other threads may be reading the environment.
//
// What the pinned build maps (measured on it, with strace and
// /proc/self/statm): its file's segments and one 32 MB working buffer while
// it loads; then, for a call of dgemm above its small-matrix path, one more
// 32 MB buffer whenever every buffer it holds is in use by another call,
// kept for the life of the process. When mmap refuses such a buffer it
// tries ten times and ends the process ("Memory allocation still failed
// after 10 retries, giving up"), at its load too. So under an address-space
// limit the load, and every call that may need a buffer, first checks the
// room left (see KernelCall).
#include "linalg/matrix_library_kernels.h"

#include <dlfcn.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"

#ifndef TELO_HUB_MATRIX_LIBRARY
#define TELO_HUB_MATRIX_LIBRARY "telo_hub.libs/libtelo_hub_openblas64.so"
#endif

namespace th::linalg {
namespace {

constexpr const char* kDgemmSymbol = "scipy_cblas_dgemm64_";
constexpr const char* kDgemvSymbol = "scipy_cblas_dgemv64_";
constexpr const char* kSetThreadsSymbol = "scipy_openblas_set_num_threads64_";
constexpr const char* kThreadsSymbol = "scipy_openblas_get_num_threads64_";
constexpr const char* kCoreSymbol = "scipy_openblas_get_corename64_";
// The kernel families whose dgemm has the path for small calls.
constexpr const char* kInPlaceCores[] = {"SkylakeX", "Cooperlake", "SapphireRapids"};

constexpr std::size_t kMB = std::size_t{1} << 20;
// One working buffer of the library (its BUFFER_SIZE, 32 MB), with what a
// call maps beside it (a table of 144 KB on a thread's first call).
constexpr std::size_t kBufferRoom = 33 * kMB;
// What other threads of the process may map between a check and the
// library's own mapping.
constexpr std::size_t kMargin = 16 * kMB;
// The first call, made at the load, is one of this size: above every small-
// matrix path of the library's kernels, so it takes the buffer the next
// calls find there.
constexpr std::int64_t kFirstCallSize = 256;

// The address space left under RLIMIT_AS, or SIZE_MAX without a limit.
std::size_t room_left() {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    // The process's mapped size, in pages, is the first number of statm.
    std::size_t pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%zu", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    if (pages == 0) return 0;
    const std::size_t mapped = pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return mapped < limit.rlim_cur ? limit.rlim_cur - mapped : 0;
}

std::string megabytes(std::size_t bytes) { return std::to_string((bytes + kMB - 1) / kMB) + " MB"; }

[[noreturn]] void throw_address_space_error(const char* what, std::size_t need, std::size_t left) {
    throw Error(ErrorKind::Memory, std::string("not enough address space ") + what + ": " + megabytes(need) +
                                       " needed, " + megabytes(left) + " left under the address-space limit");
}

// The library's path: the folder TELO_HUB_MATRIX_LIBRARY names, beside the
// file this code was linked into (the module, or a native test program).
std::string library_path() {
    std::string self;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&room_left), &info) != 0 && info.dli_fname && std::strchr(info.dli_fname, '/'))
        self = info.dli_fname;
    if (self.empty()) {
        char exe[PATH_MAX];
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n > 0) self.assign(exe, static_cast<std::size_t>(n));
    }
    const std::size_t slash = self.rfind('/');
    return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/" + TELO_HUB_MATRIX_LIBRARY;
}

// dlopen with the calling thread held to one CPU; null on failure.
void* open_on_one_cpu(const std::string& path) {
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
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (narrowed) sched_setaffinity(0, sizeof allowed, &allowed);
    return handle;
}

// Calls of the library in flight. Under a limit the check of the room and
// the count of a new call are made under the lock, so that each call let in
// counts every call before it that may still take a buffer.
std::atomic<std::size_t> g_in_flight{0};

// The library's own destructor, among the last steps of the process's exit,
// unmaps its working buffers, under any call still running for a daemon
// thread (or a pool thread working for one): that call crashed. So the exit
// first waits for the calls in flight (each a piece of one product), and a
// call that would start after that never starts: a pool thread leaves its
// piece, and the product's own thread sleeps until the process is gone.
std::atomic<bool> g_exiting{false};

void wait_for_calls_at_exit() {
    g_exiting.store(true);
    while (g_in_flight.load() != 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
}

MatrixLibrary load() {
    const std::string path = library_path();
    // Its segments (no larger than its file), the buffer of its load and the
    // buffer of the first call below.
    struct stat file {};
    const std::size_t file_size = stat(path.c_str(), &file) == 0 ? static_cast<std::size_t>(file.st_size) : 0;
    const std::size_t need = file_size + 2 * kBufferRoom + kMargin;
    if (const std::size_t left = room_left(); left < need)
        throw_address_space_error("to load the matrix kernel's library", need, left);
    void* handle = open_on_one_cpu(path);
    if (!handle) {
        const char* reason = dlerror();
        const std::string text = reason ? reason : path;
        // What the loader says when mmap refuses a segment.
        const bool memory = text.find("failed to map segment") != std::string::npos ||
                            text.find("Cannot allocate memory") != std::string::npos;
        throw Error(memory ? ErrorKind::Memory : ErrorKind::Runtime,
                    "cannot load the matrix kernel's library: " + text);
    }
    MatrixLibrary library;
    library.dgemm = reinterpret_cast<Dgemm>(dlsym(handle, kDgemmSymbol));
    library.dgemv = reinterpret_cast<Dgemv>(dlsym(handle, kDgemvSymbol));
    library.set_threads = reinterpret_cast<decltype(library.set_threads)>(dlsym(handle, kSetThreadsSymbol));
    library.threads = reinterpret_cast<decltype(library.threads)>(dlsym(handle, kThreadsSymbol));
    if (!library.dgemm || !library.dgemv || !library.set_threads || !library.threads)
        throw Error(ErrorKind::Runtime, std::string("the matrix kernel's library ") + path + " lacks one of " +
                                            kDgemmSymbol + ", " + kDgemvSymbol + ", " + kSetThreadsSymbol + ", " +
                                            kThreadsSymbol);
    // Registered after the library was loaded, so it runs before the
    // library's destructor does.
    std::atexit(wait_for_calls_at_exit);
    // Also when the narrowing failed: every call then runs on its caller alone.
    library.set_threads(1);
    if (const auto core = reinterpret_cast<const char* (*)()>(dlsym(handle, kCoreSymbol)))
        if (const char* name = core())
            for (const char* in_place : kInPlaceCores)
                if (std::strcmp(name, in_place) == 0) library.small_calls_in_place = true;
    // The first call, on one thread: the library's buffer for calls is taken
    // here, where the room for it was checked, and is there for every later
    // call (KernelCall counts on it).
    constexpr std::int64_t n = kFirstCallSize;
    std::vector<double> zeros(static_cast<std::size_t>(3 * n * n), 0.0);
    library.dgemm(kRowMajor, kNoTrans, kNoTrans, n, n, n, 1.0, zeros.data(), n, zeros.data() + n * n, n, 0.0,
                  zeros.data() + 2 * n * n, n);
    return library;
}

std::mutex g_entry;

}  // namespace

// A static initialised once, by the first caller; an initialisation that
// throws is tried again by the next call.
const MatrixLibrary& matrix_library() {
    static const MatrixLibrary library = load();
    if (library.threads() != 1) library.set_threads(1);
    return library;
}

bool KernelCall::try_enter() {
    // Alone, on a thread that has called before: the library's own buffer
    // and the thread's table serve this call, and a call let in later counts
    // this one.
    static thread_local bool t_called = false;
    std::size_t others = 0;
    if (t_called && g_in_flight.compare_exchange_strong(others, 1)) return true;
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        g_in_flight.fetch_add(1);
        t_called = true;
        return true;
    }
    // Each call in flight beside this one may take a buffer meanwhile (the
    // library's first one serves one call): after the last call let in, no
    // more calls than it counted can map one, and the room it saw holds them
    // all. The count it saw is the one it joins.
    std::lock_guard<std::mutex> entry(g_entry);
    const std::size_t left = room_left();
    others = g_in_flight.load();
    do {
        if (left < others * kBufferRoom + kMargin) return false;
    } while (!g_in_flight.compare_exchange_weak(others, others + 1));
    t_called = true;
    return true;
}

KernelCall::KernelCall(Mode mode) {
    for (;;) {
        if ((granted_ = try_enter())) {
            // Counted first, then the check, against the exit's store and
            // then its count: one of the two sees the other.
            if (!g_exiting.load()) return;
            g_in_flight.fetch_sub(1);
            granted_ = false;
            if (mode == Mode::try_once) return;
            for (;;) ::pause();
        }
        if (mode == Mode::try_once) return;
        // With no other call in flight, no room comes free by waiting.
        if (g_in_flight.load() == 0) {
            const std::size_t left = room_left();
            if (left < kMargin) throw_address_space_error("for the matrix kernel", kMargin, left);
            continue;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

KernelCall::~KernelCall() {
    if (granted_) g_in_flight.fetch_sub(1);
}

}  // namespace th::linalg

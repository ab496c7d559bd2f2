// The dense matrix kernel: OpenBLAS's dgemm, from the pinned build numpy's
// wheels ship (fetched at configure time, tools/fetch_openblas.py), loaded
// on the first product rather than with the module. The library runs every
// call on the calling thread and never starts a thread of its own; the
// products cut their work into pieces and spread those over the worker
// pool (linalg/product_kernels.cpp).
#pragma once

#include <cstdint>

namespace th::linalg {

// CBLAS's constants, as the library takes them.
enum CblasConstant : int { kRowMajor = 101, kNoTrans = 111, kTrans = 112 };

// The library's dgemm through its CBLAS interface with 64-bit sizes:
// C (ldc) = alpha · op(A) · op(B) + beta · C, row-major when `order` says so.
using Dgemm = void (*)(int order, int trans_a, int trans_b, std::int64_t m, std::int64_t n, std::int64_t k,
                       double alpha, const double* a, std::int64_t lda, const double* b, std::int64_t ldb,
                       double beta, double* c, std::int64_t ldc);

// Its dgemv: y (incy) = alpha · op(A) · x (incx) + beta · y.
using Dgemv = void (*)(int order, int trans, std::int64_t m, std::int64_t n, double alpha, const double* a,
                       std::int64_t lda, const double* x, std::int64_t incx, double beta, double* y,
                       std::int64_t incy);

// The library's entry points this module calls.
struct MatrixLibrary {
    Dgemm dgemm = nullptr;
    Dgemv dgemv = nullptr;
    void (*set_threads)(int) = nullptr;
    int (*threads)() = nullptr;
    // Whether the kernels the library chose for this processor (by its
    // family, or OPENBLAS_CORETYPE) multiply small matrices in place, without
    // first packing them into its buffers: those of the AVX-512 family do so
    // for calls of up to kSmallCallWork multiply-adds.
    bool small_calls_in_place = false;
};
constexpr double kSmallCallWork = 1e6;

// The loaded library, each of its calls on one thread; the first call loads
// it (once per process, whichever threads call first, on the calling
// thread). A library that cannot be loaded is a RuntimeError naming it, or
// a MemoryError where the address space left under a limit (RLIMIT_AS)
// cannot hold it; a later call tries again. Every call sets the library's
// thread count back to one if something in the process changed it.
const MatrixLibrary& matrix_library();

// Leave to make one call of the library's dgemm or dgemv, held for the length of that
// call (which must follow matrix_library()). The library takes a working
// buffer of 32 MB of address space for a call whenever all those it holds
// are in use by other calls, and ends the process when the system refuses
// it one. Under an address-space limit a call is let in only while the room
// left holds a buffer for every call in flight beside it (the library holds
// one from its load), with a margin; alone, or without a limit, always (a
// thread's first call is checked for the margin too: the library then makes
// a table for the thread). A call that is not let in leaves the library
// alone: a worker leaves its piece to the caller; the caller waits for the
// calls in flight to end, and raises MemoryError where even alone its call
// finds no room.
class KernelCall {
public:
    // Either answer at once (the worker's way), or wait for room.
    enum class Mode { try_once, wait };
    explicit KernelCall(Mode mode);
    ~KernelCall();
    KernelCall(const KernelCall&) = delete;
    KernelCall& operator=(const KernelCall&) = delete;
    explicit operator bool() const noexcept { return granted_; }

private:
    bool try_enter();
    bool granted_ = false;
};

}  // namespace th::linalg

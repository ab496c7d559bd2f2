// The dense matrix kernel: OpenBLAS's dgemm, on its own pool of at most
// four threads, loaded on the first product rather than with the module.
#pragma once

#include <cblas-openblas.h>

namespace th::linalg {

// The library's entry points this module calls.
struct MatrixLibrary {
    decltype(&cblas_dgemm) dgemm = nullptr;
};

// The loaded library; the first call loads it (once per process, whichever
// threads call first) and starts its pool. A library that cannot be loaded
// is a RuntimeError naming it; a later call tries again.
const MatrixLibrary& matrix_library();

}  // namespace th::linalg

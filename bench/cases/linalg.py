"""Matrix products beside numpy, both matrix kernels held to four threads."""
import ctypes

import numpy as np
import telo_hub as t

from bench.harness import Case

KERNEL_THREADS = 4


def _limit_numpy_blas(threads):
    """Holds numpy's own OpenBLAS to `threads` threads, as ours is, so the
    ratio compares the products and not the thread counts. The library is
    found among the process's mappings; its setter carries a suffix that
    depends on how the wheel was built."""
    paths = {line.split()[-1] for line in open("/proc/self/maps") if "openblas" in line.lower()}
    for path in paths:
        lib = ctypes.CDLL(path)
        for name in ("scipy_openblas_set_num_threads64_", "openblas_set_num_threads64_", "openblas_set_num_threads"):
            setter = getattr(lib, name, None)
            if setter is not None:
                setter(ctypes.c_int(threads))


def _matmul(n):
    _limit_numpy_blas(KERNEL_THREADS)
    rng = np.random.default_rng(0)
    x, y = rng.standard_normal((n, n)), rng.standard_normal((n, n))
    a, b = t.ndarray(x.tolist()), t.ndarray(y.tolist())
    return (lambda: t.linalg.matmul(a, b)), (lambda: x @ y)


def _inv_stack(n):
    z = np.random.default_rng(1).standard_normal((n, 2, 2))
    a = t.ndarray(z.tolist())
    return (lambda: t.linalg.inv(a)), (lambda: np.linalg.inv(z))


CASES = [
    Case(name="matmul n×n | x @ y (numpy's BLAS held to 4 threads, as ours)", sizes=(10, 200, 1000), setup=_matmul,
         target=1.15, cause="both are OpenBLAS dgemm on 4 threads, ours the system's build, numpy's its own"),
    Case(name="inv of n 2×2 | np.linalg.inv(z)", sizes=(10, 10_000, 1_000_000), setup=_inv_stack, parallel=True),
]

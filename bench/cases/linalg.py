"""Matrix products beside numpy, both matrix kernels held to four threads."""
import ctypes
import os

import numpy as np
import telo_hub as t

from bench.harness import Case

KERNEL_THREADS = 4


def _limit_numpy_blas(threads):
    """Holds numpy's own OpenBLAS to `threads` threads, as ours is, so the
    ratio compares the products and not the thread counts. The library is
    found among the process's mappings, inside numpy's own folders (ours
    is another copy, which keeps its calls to one thread each and must not
    be touched); its setter carries a suffix that depends on how the wheel
    was built."""
    numpy_dir = os.path.dirname(os.path.realpath(np.__file__))
    folders = (numpy_dir + os.sep, numpy_dir + ".libs" + os.sep)
    paths = {line.split()[-1] for line in open("/proc/self/maps") if "openblas" in line.lower()}
    for path in paths:
        if not os.path.realpath(path).startswith(folders):
            continue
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


def _matrix_vector(n):
    _limit_numpy_blas(KERNEL_THREADS)
    rng = np.random.default_rng(1)
    x, v = rng.standard_normal((n, n)), rng.standard_normal(n)
    a, b = t.ndarray(x.tolist()), t.ndarray(v.tolist())
    return (lambda: t.linalg.dot(a, b)), (lambda: x @ v)


def _inner(n):
    _limit_numpy_blas(KERNEL_THREADS)
    rng = np.random.default_rng(2)
    x, y = rng.standard_normal((n, n)), rng.standard_normal((n, n))
    a, b = t.ndarray(x.tolist()), t.ndarray(y.tolist())
    return (lambda: t.linalg.inner(a, b)), (lambda: np.inner(x, y))


def _inv_stack(n):
    z = np.random.default_rng(1).standard_normal((n, 2, 2))
    a = t.ndarray(z.tolist())
    return (lambda: t.linalg.inv(a)), (lambda: np.linalg.inv(z))


CASES = [
    Case(name="matmul n×n | x @ y (numpy's BLAS held to 4 threads, as ours)", sizes=(10, 200, 1000), setup=_matmul,
         target=1.0, size_targets={200: 1.0},
         cause="both are OpenBLAS dgemm on 4 threads; numpy's keep spinning after each call, and on a busy "
               "machine take cores from the product timed next (ours)"),
    Case(name="dot n×n · n | x @ v", sizes=(10, 1000, 3000), setup=_matrix_vector,
         cause="OpenBLAS's matrix-vector product on both sides; ours in fixed row bands on up to 4 threads"),
    Case(name="inner n×n, n×n | np.inner(x, y)", sizes=(10, 200, 1000), setup=_inner,
         cause="both OpenBLAS dgemm (b read transposed) on 4 threads, as matmul"),
    Case(name="inv of n 2×2 | np.linalg.inv(z)", sizes=(10, 10_000, 1_000_000), setup=_inv_stack, parallel=True),
]

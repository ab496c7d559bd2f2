"""FFT entry points beside numpy.fft."""
import numpy as np
import telo_hub as t

from bench.harness import Case


def _complex(n, seed=0):
    rng = np.random.default_rng(seed)
    return rng.standard_normal(n) + 1j * rng.standard_normal(n)


def _fft(n):
    x = _complex(n)
    a = t.ndarray(x.tolist())
    return (lambda: t.py_fft_ndarray(a)), (lambda: np.fft.fft(x))


def _irfft(n):
    x = _complex(n // 2 + 1)
    a = t.ndarray(x.tolist())
    return (lambda: t.py_irfft_ndarray(a, n)), (lambda: np.fft.irfft(x, n))


CASES = [
    Case(name="py_fft_ndarray (complex) | np.fft.fft(x)", sizes=(16, 4096, 2**20), setup=_fft, target=0.7),
    Case(name="py_irfft_ndarray | np.fft.irfft(x, n)", sizes=(16, 4096, 2**20), setup=_irfft, target=0.7),
]

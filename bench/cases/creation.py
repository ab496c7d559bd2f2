"""The creation group beside numpy: zeros of a shape tuple and arange, at
sizes from a tiny call, where the fixed cost of the call decides, up."""
import math

import numpy as np

import telo_hub as t
from bench.harness import Case

SIZES = (10, 100_000, 10_000_000)


def _zeros_2d(n):
    rows = max(1, math.isqrt(n))
    shape = (rows, max(1, n // rows))
    return (lambda: t.zeros(shape)), (lambda: np.zeros(shape))


def _arange(n):
    stop = float(n)
    return (lambda: t.arange(0.0, stop)), (lambda: np.arange(0.0, stop))


CASES = [
    Case(name="zeros of a shape tuple | np.zeros(shape)", sizes=SIZES, setup=_zeros_2d),
    Case(name="arange | np.arange(0.0, stop)", sizes=SIZES, setup=_arange),
]

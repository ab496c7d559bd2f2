"""Rendering arrays as text beside numpy's array2string (no summarising on either side).

numpy's printer grows much faster than linearly, so the large size stays modest.
"""
import sys

import numpy as np

import telo_hub as t
from bench.harness import Case

SIZES = (10, 1_000, 20_000)


def _data(n):
    values = np.random.default_rng(7).standard_normal(n)
    return values, t.ndarray(values.tolist())


def _float_str(n):
    values, ours = _data(n)
    return (lambda: t._format_float_str(ours),
            lambda: np.array2string(values, threshold=sys.maxsize))


def _ndarray_str(n):
    values, _ = _data(n)
    integral = np.round(values * 1000)
    ours = t.ndarray(integral.tolist())
    theirs = integral.astype(np.int64)
    return (lambda: str(ours), lambda: np.array2string(theirs, threshold=sys.maxsize))


def _int_str(n):
    values, ours = _data(n)
    theirs = values.view(np.int64)
    return (lambda: t._format_int_str(ours), lambda: np.array2string(theirs, threshold=sys.maxsize))


CASES = [
    Case(name="_format_float_str | np.array2string(x, threshold=sys.maxsize)", sizes=SIZES, setup=_float_str),
    Case(name="ndarray.__str__ | np.array2string(int64 x, threshold=sys.maxsize)", sizes=SIZES, setup=_ndarray_str),
    Case(name="_format_int_str | np.array2string(int64 x, threshold=sys.maxsize)", sizes=SIZES, setup=_int_str),
]

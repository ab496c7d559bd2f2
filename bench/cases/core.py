"""Conversions between Python lists and arrays, and len() of an array."""

import numpy as np
import telo_hub as t

from bench.harness import Case


def _from_list(n):
    values = np.random.default_rng(1).standard_normal(n).tolist()
    return (lambda: t.ndarray(values)), (lambda: np.array(values))


def _tolist(n):
    x = np.random.default_rng(2).standard_normal(n)
    a = t.ndarray(x.tolist())
    return a.tolist, x.tolist


def _len(n):
    x = np.random.default_rng(3).standard_normal(n)
    a = t.ndarray(x.tolist())
    return (lambda: len(a)), (lambda: len(x))


CASES = [
    Case(name="ndarray(list) | np.array(list)", sizes=(10, 10_000, 1_000_000), setup=_from_list),
    Case(name="tolist | x.tolist()", sizes=(10, 10_000, 1_000_000), setup=_tolist,
         cause="both sides make one float object per value, so the interpreter's allocator and the page faults "
               "of its arenas take the time (about 27 ms at 1e6); the gap is within the run-to-run spread"),
    Case(name="len | len(x)", sizes=(10,), setup=_len,
         cause="one slot call of about 40 ns on both sides: within the noise"),
]

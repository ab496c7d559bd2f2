"""Arithmetic group and operators beside numpy."""
import numpy as np

import telo_hub as t
from bench.harness import Case

SIZES = (10, 100_000, 10_000_000)
TINY_CALLS = 20_000


def _pair(n, seed=0):
    rng = np.random.default_rng(seed)
    x, y = rng.random(n), rng.random(n) + 0.5
    return x, y, t.ndarray(x.tolist()), t.ndarray(y.tolist())


def _two_arrays(ours, theirs):
    def setup(n):
        x, y, a, b = _pair(n)
        return (lambda: ours(a, b)), (lambda: theirs(x, y))

    return setup


def _scalar_multiply(n):
    x, _, a, _ = _pair(n)
    return (lambda: a * 2.5), (lambda: x * 2.5)


def _broadcast_add(n):
    # an n x n matrix plus a row of n
    rng = np.random.default_rng(1)
    m, v = rng.random((n, n)), rng.random(n)
    tm, tv = t.ndarray(m.tolist()), t.ndarray(v.tolist())
    return (lambda: t.add(tm, tv)), (lambda: np.add(m, v))


def _tiny_add(n):
    x, y, a, b = _pair(n)

    def ours():
        for _ in range(TINY_CALLS):
            t.add(a, b)

    def theirs():
        for _ in range(TINY_CALLS):
            np.add(x, y)

    return ours, theirs


CASES = [
    Case(name="add | np.add(x, y)", sizes=SIZES, setup=_two_arrays(t.add, np.add), target=0.5, parallel=True),
    Case(name="multiply | np.multiply(x, y)", sizes=SIZES, setup=_two_arrays(t.multiply, np.multiply), target=0.5,
         parallel=True),
    Case(name="divide | np.divide(x, y)", sizes=SIZES, setup=_two_arrays(t.divide, np.divide), target=0.5,
         parallel=True),
    Case(name="a * 2.5 | x * 2.5", sizes=SIZES, setup=_scalar_multiply, target=0.5, parallel=True),
    Case(name="a + b (operator) | x + y", sizes=SIZES, setup=_two_arrays(lambda a, b: a + b, lambda x, y: x + y),
         parallel=True),
    Case(name="power | np.power(x, y)", sizes=SIZES, setup=_two_arrays(t.power, np.power), parallel=True,
         cause="each element is the C library's pow (about 9 ns), whose bits the results keep"),
    Case(name="a < b | x < y (bool result)", sizes=SIZES, setup=_two_arrays(lambda a, b: a < b, lambda x, y: x < y),
         parallel=True, cause="an f64 result of 0.0 and 1.0, eight times the bytes of numpy's bool"),
    Case(name="broadcast add n*n + n | np.add(m, v)", sizes=(10, 100, 1000), setup=_broadcast_add, target=0.6,
         parallel=True),
    Case(name=f"add of two 10-element arrays, {TINY_CALLS} calls | np.add(x, y) as often", sizes=(10,),
         setup=_tiny_add, target=1.2),
]

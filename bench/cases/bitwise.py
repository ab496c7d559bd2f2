"""Bitwise group beside numpy's int64 equivalents (the same integral values
held as int64, which is what the operations mean)."""
import numpy as np
import telo_hub as t

from bench.harness import Case

SIZES = (10, 100_000, 10_000_000)


def _integers(n, seed):
    return np.trunc(np.random.default_rng(seed).standard_normal(n) * 1e6)


def _bitwise_and(n):
    x, y = _integers(n, 0), _integers(n, 1)
    a, b = t.ndarray(x.tolist()), t.ndarray(y.tolist())
    xi, yi = x.astype(np.int64), y.astype(np.int64)
    return (lambda: t.bitwise_and(a, b)), (lambda: np.bitwise_and(xi, yi))


def _left_shift_by_scalar(n):
    x = _integers(n, 2)
    a, count = t.ndarray(x.tolist()), t.ndarray(3.0)
    xi = x.astype(np.int64)
    return (lambda: t.left_shift(a, count)), (lambda: np.left_shift(xi, 3))


def _bitwise_not(n):
    x = _integers(n, 3)
    a = t.ndarray(x.tolist())
    xi = x.astype(np.int64)
    return (lambda: t.bitwise_not(a)), (lambda: np.invert(xi))


CASES = [
    Case(name="bitwise_and | np.bitwise_and(x, y) on int64", sizes=SIZES, setup=_bitwise_and, target=0.35,
         size_targets={100_000: 1.0}, parallel=True),
    Case(name="left_shift by 0-d | np.left_shift(x, 3) on int64", sizes=SIZES, setup=_left_shift_by_scalar,
         target=0.35, size_targets={100_000: 1.0}, parallel=True),
    Case(name="bitwise_not (serial) | np.invert(x) on int64", sizes=SIZES, setup=_bitwise_not, target=1.0,
         size_targets={100_000: 1.0}),
]

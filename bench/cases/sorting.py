"""Sorting group beside the calls a numpy user types: default kinds and
arguments (numpy sorts on one thread). Each label names the numpy call."""
import numpy as np
import telo_hub as t

from bench.harness import Case

SIZES = (1000, 100_000, 10_000_000)


def _random(n, seed=0):
    x = np.random.default_rng(seed).standard_normal(n)
    return x, t.ndarray(x.tolist())


def _sort(n):
    x, a = _random(n)
    return (lambda: t.sort(a)), (lambda: np.sort(x))


def _argsort(n):
    x, a = _random(n)
    return (lambda: t.argsort(a)), (lambda: np.argsort(x))


def _unique(n):
    x, a = _random(n)
    return (lambda: t.unique(a)), (lambda: np.unique(x))


def _partition(n):
    x, a = _random(n)
    return (lambda: t.partition(a, [n // 2])), (lambda: np.partition(x, n // 2))


def _argpartition(n):
    x, a = _random(n)
    return (lambda: t.argpartition(a, [n // 2])), (lambda: np.argpartition(x, n // 2))


def _matrix(n, axis):
    rows = max(1, n // 10_000)
    x = np.random.default_rng(1).standard_normal((rows, n // rows))
    a = t.ndarray(x.tolist())
    return (lambda: t.sort(a, axis)), (lambda: np.sort(x, axis=axis))


# On one thread as fast as numpy's one thread; on the pool, as far below it
# as two cores and eight allow.
SORT_POOL_TARGETS = {1: 1.0, 2: 0.6, 8: 0.35}

CASES = [
    # Working memory: the range of each element in a byte besides the
    # result (argsort: its keys and positions too).
    Case(name="sort 1-D | np.sort(x)", sizes=SIZES, setup=_sort, pool_targets=SORT_POOL_TARGETS, parallel=True,
         working_results=1.2),
    Case(name="argsort 1-D | np.argsort(x)", sizes=SIZES, setup=_argsort, target=0.3, parallel=True,
         working_results=3),
    Case(name="unique | np.unique(x)", sizes=SIZES, setup=_unique, pool_targets=SORT_POOL_TARGETS, parallel=True,
         working_results=1.2),
    # Working memory: the keys a selection collects (partition), the lane's
    # values beside the positions moving in the result (argpartition).
    Case(name="partition at the median | np.partition(x, n // 2)", sizes=SIZES, setup=_partition, target=1.5,
         working_results=1.2,
         cause="a pass that brackets the value and a pass that places the lane, where numpy selects in place"),
    Case(name="argpartition at the median | np.argpartition(x, n // 2)", sizes=SIZES, setup=_argpartition,
         target=1.5, working_results=1.2,
         cause="the positions are the Lomuto quickselect's: its passes move every pair they pass"),
    Case(name="sort 1000 x 10^4 along rows | np.sort(x, axis=-1)", sizes=SIZES, setup=lambda n: _matrix(n, -1), target=0.5, parallel=True),
    Case(name="sort 1000 x 10^4 along columns | np.sort(x, axis=0)", sizes=SIZES, setup=lambda n: _matrix(n, 0), target=0.5, parallel=True),
]

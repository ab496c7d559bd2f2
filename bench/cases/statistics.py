"""Reductions and statistics beside numpy."""
import numpy as np

import telo_hub as t
from bench.harness import Case

SIZES = (10, 100_000, 10_000_000)


def _vector(n, seed=0):
    x = np.random.default_rng(seed).standard_normal(n)
    return x, t.ndarray(x.tolist())


def _on_vector(ours, theirs):
    def setup(n):
        x, a = _vector(n)
        return (lambda: ours(a)), (lambda: theirs(x))

    return setup


def _traffic(n):
    return 8 * n


# Why a long sum can fall behind: its adds run in one fixed order on one
# core, as numpy's do, and pool threads only read ahead of it.
_ONE_ORDER = ("the adds run in one fixed order on one core (pool threads only read ahead), so the sum runs at what "
              "one core reads from memory, as numpy's does; on this machine that varies from run to run")


CASES = [
    Case(name="sum | np.sum(x)", sizes=SIZES, setup=_on_vector(t.sum, np.sum), target=0.6, parallel=True, traffic=_traffic,
         cause=_ONE_ORDER),
    Case(name="mean | np.mean(x)", sizes=SIZES, setup=_on_vector(t.mean, np.mean), target=0.6, parallel=True, traffic=_traffic,
         cause=_ONE_ORDER),
    Case(name="var | np.var(x)", sizes=SIZES, setup=_on_vector(t.var, np.var), target=0.5, parallel=True),
    Case(name="std | np.std(x)", sizes=SIZES, setup=_on_vector(t.std, np.std), target=0.5, parallel=True),
    Case(name="min | np.min(x)", sizes=SIZES, setup=_on_vector(t.min, np.min), target=0.6, parallel=True,
         traffic=_traffic),
    Case(name="ndarray.max | x.max()", sizes=SIZES, setup=_on_vector(lambda a: a.max(), lambda x: x.max()), target=0.6,
         parallel=True, traffic=_traffic),
    Case(name="argmax | np.argmax(x)", sizes=SIZES, setup=_on_vector(t.argmax, np.argmax), target=1.0, parallel=True,
         size_targets={100_000: 1.0}),
    Case(name="argmin | np.argmin(x)", sizes=SIZES, setup=_on_vector(t.argmin, np.argmin), target=1.0, parallel=True,
         size_targets={100_000: 1.0}),
    Case(name="ndarray.cumsum | np.cumsum(x)", sizes=SIZES, setup=_on_vector(lambda a: a.cumsum(), np.cumsum), target=1.0),
    Case(name="median | np.median(x)", sizes=SIZES, setup=_on_vector(t.median, np.median), target=1.0),
    Case(name="histogram, 50 bins | np.histogram(x, 50)", sizes=SIZES, setup=_on_vector(lambda a: t.histogram(a, 50),
                                                                lambda x: np.histogram(x, 50)), target=1.0),
    Case(name="percentile 30 | np.percentile(x, 30.0)", sizes=SIZES, setup=_on_vector(lambda a: t.percentile(a, 30.0),
                                                           lambda x: np.percentile(x, 30.0)), target=1.0),
]

"""Random draws beside numpy's Generator: the three pool fills and the
serial integer draw."""
import numpy as np

import telo_hub as t
from bench.harness import Case

SIZES = (10, 100_000, 10_000_000)


def _pair(ours, theirs):
    def setup(n):
        g, rng = t.random.Generator(1), np.random.default_rng(1)
        return (lambda: ours(g, n)), (lambda: theirs(rng, n))

    return setup


CASES = [
    Case(name="Generator.random | rng.random(n)", sizes=SIZES, setup=_pair(lambda g, n: g.random(n), lambda r,
         n: r.random(n)),
         target=0.35, parallel=True),
    Case(name="Generator.standard_normal | rng.standard_normal(n)", sizes=SIZES,
         setup=_pair(lambda g, n: g.standard_normal(n), lambda r, n: r.standard_normal(n)),
         target=0.35, parallel=True),
    Case(name="Generator.uniform | rng.uniform(-2.0, 3.0, n)", sizes=SIZES,
         setup=_pair(lambda g, n: g.uniform(-2.0, 3.0, n), lambda r, n: r.uniform(-2.0, 3.0, n)),
         target=0.35, parallel=True),
    Case(name="Generator.integers | rng.integers(0, 1000, n) (int64)", sizes=SIZES,
         setup=_pair(lambda g, n: g.integers(0, 1000, n), lambda r, n: r.integers(0, 1000, n)), target=1.0),
]

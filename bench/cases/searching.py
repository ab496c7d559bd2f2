"""Searching a sorted array beside the numpy call a user types."""
import numpy as np
import telo_hub as t

from bench.harness import Case, ours_array


def _searchsorted(n):
    x = np.sort(np.random.default_rng(0).standard_normal(n))
    a = ours_array(x)
    return (lambda: t.searchsorted(a, 0.25)), (lambda: np.searchsorted(x, 0.25))


CASES = [
    Case(name="searchsorted one value | np.searchsorted(x, 0.25)", sizes=(10, 100_000, 10_000_000),
         setup=_searchsorted, target=1.0, size_targets={10: 1.0, 100_000: 1.0}),
]

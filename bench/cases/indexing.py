"""Selections beside numpy's indexing: the advanced gather of getitem_multi
(a list of positions, and whole rows picked by a list), take and
masked_select."""

import numpy as np

import telo_hub as t
from bench.harness import Case

_rng = np.random.default_rng(2024)


def _ours(values):
    return t.ndarray(values.tolist())


def _gather_positions(n):
    src = _rng.standard_normal(n)
    idx = _rng.integers(0, n, size=n)
    ours_src, ours_idx = _ours(src), _ours(idx.astype(float))
    # The key and the shape as a caller holds them: made once, outside the call.
    key, shape = (ours_idx,), (n,)
    return (lambda: t.getitem_multi(ours_src, key, shape),
            lambda: src[idx])


def _gather_rows(n):
    width = 100
    rows = max(n // width, 1)
    src = _rng.standard_normal((rows, width))
    pick = _rng.integers(0, rows, size=rows)
    ours_src, ours_pick = _ours(src), _ours(pick.astype(float))
    key, shape = (ours_pick,), (rows, width)
    return (lambda: t.getitem_multi(ours_src, key, shape),
            lambda: src[pick])


def _take(n):
    src = _rng.standard_normal(n)
    idx = _rng.integers(0, n, size=n)
    ours_src, ours_idx = _ours(src), _ours(idx.astype(float))
    return (lambda: ours_src.take(ours_idx, None),
            lambda: np.take(src, idx))


def _masked_select(n):
    width = 16
    rows = max(n // width, 1)
    src = _rng.standard_normal((rows, width))
    mask = _rng.random(rows) < 0.5
    ours_src, ours_mask = _ours(src), _ours(mask.astype(float))
    return (lambda: t.masked_select(ours_src, ours_mask, width),
            lambda: src[mask].ravel())


def _masked_elements(n):
    # One element per mask position, half of them true at random: the loop
    # a caller's x[mask] runs element by element.
    src = _rng.standard_normal(n)
    mask = _rng.random(n) < 0.5
    ours_src, ours_mask = _ours(src), _ours(mask.astype(float))
    return (lambda: t.masked_select(ours_src, ours_mask, 1),
            lambda: src[mask])


SIZES = (10, 100_000, 10_000_000)

CASES = [
    Case(name="getitem_multi_positions | x[idx]", sizes=SIZES, setup=_gather_positions, parallel=True,
         small_cause="about 130-150 ns a call on both sides, its spread from run to run (0.9-1.1) wider than the gap"),
    Case(name="getitem_multi_rows | x[rows]", sizes=SIZES, setup=_gather_rows, parallel=True),
    Case(name="take | np.take(x, idx)", sizes=SIZES, setup=_take),
    Case(name="masked_select | x[mask].ravel()", sizes=SIZES, setup=_masked_select),
    Case(name="masked_select_elements | x[mask]", sizes=(10, 100_000, 1_000_000), setup=_masked_elements,
         parallel=True),
]

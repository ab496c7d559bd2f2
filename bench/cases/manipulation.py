"""The large copies of the shape members and the manipulation group, beside numpy."""
import math

import numpy as np

import telo_hub as t
from bench.harness import Case

SIZES = (10, 100_000, 10_000_000)


def _square(n):
    """A rows x cols array of about n values, in both libraries."""
    rows = max(1, int(math.isqrt(n)))
    cols = max(1, n // rows)
    values = np.arange(rows * cols, dtype=float).reshape(rows, cols)
    return t.array(values.tolist()) if values.size <= 1000 else t.arange(0, rows * cols).reshape((rows, cols)), values


def _reshape(n):
    ours, theirs = t.arange(0, n), np.arange(n, dtype=float)
    rows = max(1, math.isqrt(n))
    shape = (rows, n // rows) if n % rows == 0 else (n,)
    # Our arrays own their elements, so a reshape copies; numpy's gives a
    # view, which is what its users call.
    return (lambda: ours.reshape(shape)), (lambda: theirs.reshape(shape))


def _flatten_transposed(n):
    ours, theirs = _square(n)
    ours_t, theirs_t = ours.T, theirs.T
    return (lambda: ours_t.flatten()), (lambda: theirs_t.flatten())


def _reshape_transposed_flatten(n):
    ours, theirs = _square(n)
    rows, cols = theirs.shape
    ours_t, theirs_t = ours.T, theirs.T
    return (lambda: ours_t.flatten().reshape((rows, cols))), (lambda: theirs_t.flatten().reshape(rows, cols))


def _tile(n):
    quarter = max(1, n // 4)
    ours, theirs = t.arange(0, quarter), np.arange(quarter, dtype=float)
    return (lambda: t.tile(ours, [4])), (lambda: np.tile(theirs, 4))


def _tile_rows(n):
    ours, theirs = _square(max(1, n // 4))
    return (lambda: t.tile(ours, [4])), (lambda: np.tile(theirs, (4, 1)))


def _tile_both_axes(n):
    ours, theirs = _square(max(1, n // 4))
    return (lambda: t.tile(ours, [2, 2])), (lambda: np.tile(theirs, (2, 2)))


def _tile_one_value(n):
    ours, theirs = t.array([1.5]), np.array([1.5])
    return (lambda: t.tile(ours, [n])), (lambda: np.tile(theirs, n))


def _concatenate(n):
    half = max(1, n // 2)
    a, b = t.arange(0, half), t.arange(half, 2 * half)
    na, nb = np.arange(half, dtype=float), np.arange(half, 2 * half, dtype=float)
    return (lambda: t.concatenate([a, b], 0)), (lambda: np.concatenate([na, nb], 0))


def _concatenate_rows(n):
    ours, theirs = _square(max(1, n // 2))
    return (lambda: t.concatenate([ours, ours], 0)), (lambda: np.concatenate([theirs, theirs], 0))


def _repeat(n):
    half = max(1, n // 2)
    ours, theirs = t.arange(0, half), np.arange(half, dtype=float)
    return (lambda: ours.repeat(2)), (lambda: theirs.repeat(2))


def _repeat_axis(n):
    ours, theirs = _square(max(1, n // 2))
    # Our repeat along an axis repeats the whole run: numpy's tile is its twin.
    return (lambda: ours.repeat(2, 0)), (lambda: np.tile(theirs, (2, 1)))


CASES = [
    Case(name="reshape | x.reshape(shape)", sizes=SIZES, setup=_reshape,
         cause="our arrays own their elements, so a reshape copies them; numpy's reshape is a view"),
    Case(name="flatten_of_transpose | x.T.flatten()", sizes=SIZES, setup=_flatten_transposed),
    Case(name="reshape_of_transposed_flatten | x.T.flatten().reshape(r, c)", sizes=SIZES,
         setup=_reshape_transposed_flatten,
         cause="the run-to-run spread: 0.90 to 1.04 in three runs of the same two copies numpy makes"),
    Case(name="tile_1d | np.tile(x, 4)", sizes=SIZES, setup=_tile),
    Case(name="tile_rows | np.tile(x, (4, 1))", sizes=SIZES, setup=_tile_rows),
    Case(name="tile_both_axes | np.tile(x, (2, 2))", sizes=SIZES, setup=_tile_both_axes,
         cause="the result is column-major (the last join decides), so its block is a transposing copy; numpy's "
               "is row-major"),
    Case(name="tile_one_value | np.tile(x, n)", sizes=SIZES, setup=_tile_one_value),
    Case(name="concatenate_1d | np.concatenate([x, y], 0)", sizes=SIZES, setup=_concatenate),
    Case(name="concatenate_rows | np.concatenate([x, x], 0)", sizes=SIZES, setup=_concatenate_rows),
    Case(name="repeat | x.repeat(2)", sizes=SIZES, setup=_repeat),
    Case(name="repeat_axis | np.tile(x, (2, 1)) (our repeat's values)", sizes=SIZES, setup=_repeat_axis),
]

"""The input shapes users sort, for the shapes table of bench/run.py: each
sort-family function on each shape beside the numpy call a user types
(default kinds and arguments; the partitions at the middle position).

Uniform draws flatter every quicksort; real data is often presorted, tied,
or full of zeros, NaNs and infinities, and some inputs are built against a
sort's own choice of pivots. The shapes, and what each aims at, come from
the catalogue the tests share (tests/sort_inputs.py).
"""

from __future__ import annotations

import pathlib
import sys

import numpy as np

SIZES = (100_000, 1_000_000, 10_000_000)
# partition's rows of several positions, besides the middle one.
MANY_KTH = (16, 100)


# The catalogue lives beside the tests, which import it as a plain module;
# the table reads the same file.
_TESTS = str(pathlib.Path(__file__).resolve().parent.parent / "tests")
if _TESTS not in sys.path:
    sys.path.append(_TESTS)

from sort_inputs import SHAPES as CATALOGUE  # noqa: E402

# The table's rows, in its order: each a function of (n, rng) giving a
# float64 numpy array.
SHAPES = {name: CATALOGUE[name] for name in (
    "uniform", "normal", "presorted", "reversed", "few swaps", "all equal", "two values", "ten values",
    "ints -50..50", "decimals, 3 digits", "+-0.0 only", "zeros in normals", "all NaN", "15% NaN payloads",
    "16% +-inf", "specials mix", "subnormals", "zeros and ten tiny values", "near +-DBL_MAX", "organ pipe",
    "sawtooth", "median-of-3 killer", "repeated at even sample", "16,384 keys built against a fixed hash",
    "127 keys built against a fixed splitter hash", "smallest at fixed partition sample",
)}

# The functions every shape is measured on (the names of `functions`).
FAMILY = ("sort", "argsort", "unique", "partition", *(f"partition, {m} k" for m in MANY_KTH), "argpartition",
          "lexsort, tied keys")

# Shapes built against one function's table or sample, measured for the
# functions they strike and at the sizes where they strike (the numbering
# serves argsort from 2 * 10^5 values of 16,384 keys on): (functions, sizes).
AIMED = {
    "16,384 keys built against a fixed hash": (("argsort",), (200_000, 1_000_000)),
    "127 keys built against a fixed splitter hash": (("argsort",), (100_000, 1_000_000)),
    "smallest at fixed partition sample": (("partition", "partition, 16 k"), (1_000_000, 10_000_000)),
}


def plan(shape: str) -> tuple[tuple[str, ...], tuple[int, ...]]:
    """The functions and sizes a shape is measured at."""
    return AIMED.get(shape, (FAMILY, SIZES))


def spread_kth(n, count):
    """`count` positions spread evenly over n values, none at either end."""
    return sorted({(n * k) // (count + 1) for k in range(1, count + 1)})


def functions(t):
    """(name, ours(a), numpy's(x)) for each function of the family (t is
    read only when a call runs, so the names come without the module). lexsort
    takes the values as its first key and their halves' floors, tied many
    times over, as its primary key; each side computes its own floors."""
    return [
        ("sort", lambda a: t.sort(a), np.sort),
        ("argsort", lambda a: t.argsort(a), np.argsort),
        ("unique", lambda a: t.unique(a), np.unique),
        ("partition", lambda a: t.partition(a, [a.size // 2]), lambda x: np.partition(x, x.size // 2)),
        *[(f"partition, {m} k", lambda a, m=m: t.partition(a, spread_kth(a.size, m)),
           lambda x, m=m: np.partition(x, spread_kth(x.size, m))) for m in MANY_KTH],
        ("argpartition", lambda a: t.argpartition(a, [a.size // 2]), lambda x: np.argpartition(x, x.size // 2)),
        ("lexsort, tied keys", lambda a: t.lexsort([a, t.floor(a * 0.5)]),
         lambda x: np.lexsort([x, np.floor(x * 0.5)])),
    ]

"""The input shapes users sort, for the shapes table of bench/run.py: each
sort-family function on each shape beside the numpy call a user types
(default kinds and arguments; the partitions at the middle position).

Uniform draws flatter every quicksort; real data is often presorted, tied,
or full of zeros, NaNs and infinities, and some inputs are built against a
sort's own choice of pivots. Each shape is a function of (n, rng) giving a
float64 numpy array.
"""

from __future__ import annotations

import numpy as np

SIZES = (100_000, 1_000_000, 10_000_000)
# partition's rows of several positions, besides the middle one.
MANY_KTH = (16, 100)


def _nan(payload: int, negative: bool = False) -> float:
    bits = 0x7FF8000000000000 | payload | (1 << 63 if negative else 0)
    return np.array([bits], dtype=np.uint64).view(np.float64)[0]


def _with(n, rng, share, values):
    """Normal draws with `share` of the positions taking `values` (cycled)."""
    x = rng.standard_normal(n)
    where = rng.random(n) < share
    x[where] = np.resize(np.asarray(values, dtype=np.float64), int(where.sum()))
    return x


def _few_swaps(n, rng):
    x = np.sort(rng.standard_normal(n))
    i, j = rng.integers(0, n, size=(2, max(1, n // 1000)))
    x[i], x[j] = x[j], x[i]
    return x


def _organ_pipe(n, rng):
    half = np.arange(n // 2, dtype=np.float64)
    return np.concatenate([half, half[::-1], np.zeros(n - 2 * (n // 2))])


def _sawtooth(n, rng):
    return (np.arange(n) % 1000).astype(np.float64)


def _median_of_three_killer(n, rng):
    """The classic sequence that makes a first/middle/last median-of-three
    pick a near-minimum pivot at every step."""
    k = n // 2
    x = np.empty(n)
    i = np.arange(1, k + 1)
    x[0:2 * k:2] = np.where(i % 2 == 1, i, k + i - 1)
    x[1:2 * k:2] = 2 * i
    if n % 2:
        x[-1] = n
    return x


def _repeated_at_even_sample(n, rng):
    """One value at evenly spaced positions: what an even sample sees of the
    input is that value alone, while the rest is spread out."""
    x = rng.standard_normal(n)
    x[:: max(1, n // 4096)] = 0.5
    return x


# The multiplier argsort's key tables once hashed by, a fixed one: its
# products' top bits named a key's slot, and keys chosen so that those bits
# agree fell into one probe chain.
OLD_MULTIPLIER = 0x9E3779B97F4A7C15


def _keys_of_products(products):
    """The doubles whose ordering keys (core/sort/keys.h: a number's bits,
    its sign bit set when positive, every bit flipped when negative) times
    OLD_MULTIPLIER give these products, without the NaNs' keys and -0.0's."""
    keys = [p * pow(OLD_MULTIPLIER, -1, 2**64) % 2**64 for p in products]
    bits = np.array([k ^ (1 << 63) if k >> 63 else ~k % 2**64 for k in keys], dtype=np.uint64)
    values = bits.view(np.float64)
    return values[~np.isnan(values) & (values != 0.0)]


def _colliding_keys(count, top_bits):
    """`count` distinct doubles whose keys' products with OLD_MULTIPLIER
    share their top `top_bits` bits (spread over the bits below)."""
    step = 2 ** (64 - top_bits) // (2 * count)
    top = 0x5A5 >> (12 - top_bits) if top_bits <= 12 else 0x5A5 << (top_bits - 12)
    values = _keys_of_products([(top << (64 - top_bits)) + j * step for j in range(2 * count)])
    return values[:count]


def _keys_against_hash(n, rng):
    """16,384 keys in one probe chain of argsort's old key numbering (the
    top 16 bits of the product), each repeated: the numbering route."""
    return rng.choice(_colliding_keys(16_384, 16), n)


def _keys_against_splitter_table(n, rng):
    """127 keys in one probe chain of argsort's old splitter table (the top
    9 bits of the product): each key is a splitter, found by its hash."""
    return rng.choice(_colliding_keys(127, 9), n)


def _old_partition_sample(n):
    """The 2,048 places partition's sample once read at every call (a fixed
    LCG seed, one place in each stretch of n / 2048)."""
    state, stride, places = OLD_MULTIPLIER, n // 2048, []
    for i in range(2048):
        state = (state * 6364136223846793005 + 1442695040888963407) % 2**64
        places.append(i * stride + (state >> 33) % stride)
    return np.array(places)


def _smallest_at_partition_sample(n, rng):
    """Normal draws with their 2,048 smallest at the old sample's places:
    the sample brackets the lowest values, so every selection missed."""
    x = rng.standard_normal(n)
    smallest = np.argpartition(x, 2048)[:2048]
    places = _old_partition_sample(n)
    others = np.ones(n, dtype=bool)
    others[places] = False
    y = np.empty(n)
    y[places] = x[smallest]
    y[others] = np.delete(x, smallest)
    return y


SHAPES = {
    "uniform": lambda n, rng: rng.random(n),
    "normal": lambda n, rng: rng.standard_normal(n),
    "presorted": lambda n, rng: np.sort(rng.standard_normal(n)),
    "reversed": lambda n, rng: np.sort(rng.standard_normal(n))[::-1].copy(),
    "few swaps": _few_swaps,
    "all equal": lambda n, rng: np.full(n, 1.5),
    "two values": lambda n, rng: rng.integers(0, 2, n).astype(np.float64),
    "ten values": lambda n, rng: rng.integers(0, 10, n).astype(np.float64),
    "ints -50..50": lambda n, rng: rng.integers(-50, 51, n).astype(np.float64),
    # Measurements as they are stored: some thousands of values, each tied
    # many times, whose fractions fill every bit.
    "decimals, 3 digits": lambda n, rng: np.round(rng.standard_normal(n), 3),
    "+-0.0 only": lambda n, rng: np.where(rng.random(n) < 0.5, 0.0, -0.0),
    "zeros in normals": lambda n, rng: _with(n, rng, 0.6, [0.0, -0.0]),
    "all NaN": lambda n, rng: np.full(n, np.nan),
    "15% NaN payloads": lambda n, rng: _with(n, rng, 0.15, [_nan(1), _nan(0x1234, True), np.nan, -np.nan]),
    "16% +-inf": lambda n, rng: _with(n, rng, 0.16, [np.inf, -np.inf]),
    "specials mix": lambda n, rng: _with(n, rng, 0.8, [np.nan, np.inf, -np.inf, 0.0, -0.0, _nan(7, True)]),
    # The scale is one number: times the smallest subnormal first, the
    # draws would round to a few multiples of it, mostly zeros.
    "subnormals": lambda n, rng: rng.standard_normal(n) * (5e-324 * 2**40),
    # That input stays a shape of its own: 38% signed zeros, the rest tiny
    # subnormals tied many times over (eight of them) and a few strays of two more.
    "zeros and ten tiny values": lambda n, rng: rng.standard_normal(n) * 5e-324 * 2**40,
    "near +-DBL_MAX": lambda n, rng: np.nextafter(np.where(rng.random(n) < 0.5, 1.0, -1.0) * np.finfo(np.float64).max,
                                                  0.0) * (1 - rng.random(n) * 1e-12),
    "organ pipe": _organ_pipe,
    "sawtooth": _sawtooth,
    "median-of-3 killer": _median_of_three_killer,
    "repeated at even sample": _repeated_at_even_sample,
    "16,384 keys against old hash": _keys_against_hash,
    "127 keys against old splitter hash": _keys_against_splitter_table,
    "smallest at old partition sample": _smallest_at_partition_sample,
}

# The functions every shape is measured on (the names of `functions`).
FAMILY = ("sort", "argsort", "unique", "partition", *(f"partition, {m} k" for m in MANY_KTH), "argpartition",
          "lexsort, tied keys")

# Shapes built against one function's table or sample, measured for the
# functions they strike and at the sizes where they strike (the numbering
# serves argsort from 2 * 10^5 values of 16,384 keys on): (functions, sizes).
AIMED = {
    "16,384 keys against old hash": (("argsort",), (200_000, 1_000_000)),
    "127 keys against old splitter hash": (("argsort",), (100_000, 1_000_000)),
    "smallest at old partition sample": (("partition", "partition, 16 k"), (1_000_000, 10_000_000)),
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

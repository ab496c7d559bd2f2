"""The input shapes of the sort family: one catalogue for the tests, the
determinism table, the shapes table of bench/ and tools/compare_sort_outputs.py.

Each shape has a name, a function of (n, rng) giving n float64 values, and
the engine behaviour it aims at. The same name, size and seed give the same
values wherever the shape is made; `make` seeds with n unless told otherwise,
as the shapes table and the comparison tool do.

Words of the engine used below: a run is a stretch already in order (or in
reverse order); a key is a value's bit pattern turned into an unsigned
integer that orders as the value does (NaN last), so the two zeros and the
NaNs of other payloads are equal as values but not as keys and must keep
their input order; few keys means an input counted into place key by key;
strays are keys the sample never saw; a killer is an input built so that a
fixed pivot rule picks a near-extreme pivot at every step.

Plain numpy and the standard library only: the bench and the comparison
tool import this file in interpreters of other builds, from their own
paths (bench/sort_shapes.py adds this folder to the module path).
"""

from __future__ import annotations

import dataclasses
import math
from typing import Callable

import numpy as np

NAN = math.nan
INF = math.inf
LARGEST = np.finfo(np.float64).max

# NaNs of both signs, quiet and signalling, with and without a payload: a
# sort moves them, it never rewrites them.
PAYLOAD_NANS = np.array([0x7FF8000000000000, 0xFFF8000000000000, 0x7FF0000000000001, 0xFFFFFFFFFFFFFFFF,
                         0x7FF8000000000123], dtype=np.uint64).view(np.float64)


@dataclasses.dataclass(frozen=True)
class Shape:
    """One entry: `make(n, rng)` gives the values, `aim` says what in the
    engine they aim at."""
    make: Callable[[int, np.random.Generator], np.ndarray]
    aim: str

    def __call__(self, n: int, rng: np.random.Generator) -> np.ndarray:
        return self.make(n, rng)


def make(name: str, n: int, seed: int | None = None) -> np.ndarray:
    """The shape `name` at length n, drawn from a generator seeded with
    `seed` (n when left out)."""
    return SHAPES[name](n, np.random.default_rng(n if seed is None else seed))


# ---------------------------------------------------------------- building blocks

def nan_with_payload(payload: int, negative: bool = False) -> float:
    bits = 0x7FF8000000000000 | payload | (1 << 63 if negative else 0)
    return np.array([bits], dtype=np.uint64).view(np.float64)[0]


def _with(n, rng, share, values):
    """Normal draws with `share` of the positions taking `values` (cycled)."""
    x = rng.standard_normal(n)
    where = rng.random(n) < share
    x[where] = np.resize(np.asarray(values, dtype=np.float64), int(where.sum()))
    return x


def _swapped(x, rng, count):
    """`x` with `count` pairs of random positions swapped."""
    i, j = rng.integers(0, x.size, (2, count))
    x[i], x[j] = x[j].copy(), x[i].copy()
    return x


def _few_swaps(n, rng):
    return _swapped(np.sort(rng.standard_normal(n)), rng, max(1, n // 1000))


def _ten_swaps(n, rng):
    return _swapped(np.sort(rng.standard_normal(n)), rng, 10)


def _few_swaps_among_ties(n, rng):
    normal = rng.standard_normal(n)
    x = np.sort(np.where(rng.random(n) < 0.05, rng.choice(PAYLOAD_NANS, n), np.round(normal * 8.0)))
    zeros = x == 0
    x[zeros] = rng.choice([0.0, -0.0], int(zeros.sum()))
    x = _swapped(x, rng, 10)
    x[10:12] = [1e9, 1e10]
    return x


def _large_values_come_early(where):
    """Sorted ties (signed zeros among them) with large values put in: each
    a value out of place that the pass over input nearly in order sets
    aside, at most a thirty-second of the input. `where` gives their
    places: as many as it sets aside, one more, or more in the last eighth,
    where the pass gives up late. None lies where the order's sample looks
    (every n // 64)."""
    def make(n, rng):
        x = np.sort(np.round(rng.standard_normal(n) * 8.0))
        zeros = x == 0
        x[zeros] = rng.choice([0.0, -0.0], int(zeros.sum()))
        at = where(n)
        at[at % (n // 64) == 0] += 1
        x[at] = 1e300
        return x
    return make


def _few_swaps_nans_last(n, rng):
    x = np.sort(rng.standard_normal(n))
    x[-(n // 10):] = rng.choice(PAYLOAD_NANS, n // 10)
    return _swapped(x, rng, max(1, n // 10_000))


def _ending_on_its_last_negative(n, rng):
    x = np.sort(rng.standard_normal(n))
    x[-1] = x[x < 0][-1]
    return x


def _two_runs_with_ties(rising_first):
    def build(n, rng):
        normal = rng.standard_normal(n)
        ties = np.where(rng.random(n) < 0.1, rng.choice(PAYLOAD_NANS, n), np.round(normal * 8.0))
        cut = n // 3
        first, second = np.sort(ties[:cut]), np.sort(ties[cut:])
        return np.concatenate([first, second[::-1]] if rising_first else [first[::-1], second])
    return build


def _sorted_then_appended(n, rng):
    normal = rng.standard_normal(n)
    return np.concatenate([np.sort(normal[:3 * n // 4]), np.sort(normal[3 * n // 4:])])


def _sorted_then_jittered(n, rng):
    x = np.arange(n, dtype=float)
    x[4 * n // 5:] += rng.random(n - 4 * n // 5) * 3
    return x


def _organ_pipe(n, rng):
    half = np.arange(n // 2, dtype=np.float64)
    return np.concatenate([half, half[::-1], np.zeros(n - 2 * (n // 2))])


def _sawtooth(n, rng):
    return (np.arange(n) % 1000).astype(np.float64)


def _median_of_three_killer(n, rng):
    """The sequence that makes a first/middle/last median-of-three pick a
    near-minimum pivot at every step."""
    k = n // 2
    x = np.empty(n)
    i = np.arange(1, k + 1)
    x[0:2 * k:2] = np.where(i % 2 == 1, i, k + i - 1)
    x[1:2 * k:2] = 2 * i
    if n % 2:
        x[-1] = n
    return x


def middle_pivot_killer(n, rng=None):
    """Distinct values on which the middle-pivot quickselect for k = 0 takes
    the largest value of what is left as every pivot, one pass per value."""
    labels, values = list(range(n)), np.empty(n)
    for high in range(n - 1, 0, -1):
        mid = high // 2
        labels[mid], labels[high] = labels[high], labels[mid]
        values[labels[high]] = high
    if n:
        values[labels[0]] = 0
    return values


def _repeated_at_even_sample(n, rng):
    """One value at evenly spaced positions: what an even sample sees of the
    input is that value alone, while the rest is spread out."""
    x = rng.standard_normal(n)
    x[:: max(1, n // 4096)] = 0.5
    return x


def _at_sample_points(n, rng):
    """One value on every point of even samples of 152, 128 and 192 points,
    the rest spread out."""
    x = rng.random(n) + 1.0
    for count in (19 * 8, 2 * 64, 3 * 64):
        x[(2 * np.arange(count) + 1) * n // (2 * count)] = 0.5
    return x


def special_values(n, rng):
    """Rounded normals (many ties) mixed with NaNs of both signs, infinities,
    signed zeros and extremes."""
    specials = rng.choice([NAN, -NAN, INF, -INF, 0.0, -0.0, 1.5, -2.0, 5e-324, 1e308], n)
    return np.where(rng.random(n) < 0.6, np.round(rng.standard_normal(n) * 4.0), specials)


def _one_value_and_a_stray(n, rng):
    x = np.full(n, 2.5)
    x[-1] = 1.0
    return x


def _one_value_then_signed_zeros(n, rng):
    x = np.full(n, 2.5)
    x[-300:] = rng.choice([2.5, 0.0, -0.0], min(n, 300))
    return x


def _four_values_and_a_stray(n, rng):
    x = rng.integers(1, 5, n) * 0.25
    x[-1] = 1.125
    return x


def _ten_values_and_strays(n, rng):
    x = rng.integers(1, 11, n) * 0.25
    x[-40:] = (np.arange(40) + 0.0625)[-min(n, 40):]
    return x


def _ten_values_and_a_stray(n, rng):
    x = rng.integers(0, 10, n).astype(float)
    x[rng.integers(0, n, 3)] = 4.5
    return x


def _seven_values_rare_strays(n, rng):
    x = rng.choice(np.concatenate([PAYLOAD_NANS, np.arange(1.0, 8.0)]), n)
    x[np.sort(rng.choice(n, 5, replace=False))] = [-0.5, 1e300, -1e300, 9.5, -2.0]
    return x


def _rare_among_few(n, rng):
    x = rng.choice([0.0, -0.0, 2.0, np.nan], n)
    x[rng.choice(n, 40, replace=False)] = rng.choice([7.0, -np.inf, -0.5, 1e300], 40)
    return x


def _rare_past_few(n, rng):
    x = rng.choice([1.0, 2.0, -0.0], n)
    x[rng.choice(n, 300, replace=False)] = np.arange(300) + 0.5
    return x


def _subnormal_bits(n, rng):
    signs = rng.integers(0, 2, n).astype(np.uint64) << np.uint64(63)
    return (rng.integers(1, 2**52, n).astype(np.uint64) | signs).view(np.float64)


def _near_largest(n, rng):
    return np.nextafter(np.where(rng.random(n) < 0.5, 1.0, -1.0) * LARGEST, 0.0) * (1 - rng.random(n) * 1e-12)


def _near_largest_and_zeros(n, rng):
    normal = rng.standard_normal(n)
    near = np.sign(normal) * 1.7e308 * (1 - rng.random(n) * 1e-10)
    return np.where(rng.random(n) < 0.1, rng.choice([0.0, -0.0], n), near)


def _clustered(n, rng):
    normal = rng.standard_normal(n)
    return np.where(rng.random(n) < 0.99, 1.0 + rng.integers(0, 1000, n) * 2.0**-52, normal * 1e6)


def _rare_specials(n, rng):
    normal = rng.standard_normal(n)
    rare = np.concatenate([PAYLOAD_NANS, [0.0, -0.0, np.inf, -np.inf]])
    return np.where(rng.random(n) < 0.002, rng.choice(rare, n), normal)


def _every_special(n, rng):
    return rng.choice(np.concatenate([PAYLOAD_NANS, [np.inf, -np.inf, 0.0, -0.0, 5e-324, -5e-324, 1.5]]), n)


def _extremes(n, rng):
    return rng.choice([np.inf, -np.inf, LARGEST, -LARGEST, 5e-324, -5e-324, 1.0], n)


# ---------------------------------------------------------------- against a fixed hash and a fixed sample
# A multiplicative hash names a key's slot by the top bits of the key times
# a constant; with the constant fixed, keys chosen so that those bits agree
# all fall into one probe chain. The engine draws its multiplier and its
# sample per call, so these inputs must sort as fast as any: the shapes
# table measures them, the tests check their bytes.
FIXED_MULTIPLIER = 0x9E3779B97F4A7C15


def _keys_of_products(products):
    """The doubles whose ordering keys (a number's bits, its sign bit set
    when positive, every bit flipped when negative) times FIXED_MULTIPLIER
    give these products, without the NaNs' keys and -0.0's."""
    keys = [p * pow(FIXED_MULTIPLIER, -1, 2**64) % 2**64 for p in products]
    bits = np.array([k ^ (1 << 63) if k >> 63 else ~k % 2**64 for k in keys], dtype=np.uint64)
    values = bits.view(np.float64)
    return values[~np.isnan(values) & (values != 0.0)]


def colliding_keys(count, top_bits):
    """`count` distinct doubles whose keys' products with FIXED_MULTIPLIER
    share their top `top_bits` bits (spread over the bits below)."""
    step = 2 ** (64 - top_bits) // (2 * count)
    top = 0x5A5 >> (12 - top_bits) if top_bits <= 12 else 0x5A5 << (top_bits - 12)
    values = _keys_of_products([(top << (64 - top_bits)) + j * step for j in range(2 * count)])
    return values[:count]


def fixed_sample_places(n):
    """2,048 places, one in each stretch of n / 2048, from a linear
    congruential generator with a fixed seed."""
    state, stride, places = FIXED_MULTIPLIER, n // 2048, []
    for i in range(2048):
        state = (state * 6364136223846793005 + 1442695040888963407) % 2**64
        places.append(i * stride + (state >> 33) % stride)
    return np.array(places)


def _smallest_at_fixed_sample(n, rng):
    """Normal draws with their 2,048 smallest at the fixed sample's places:
    a sample read there brackets the lowest values only."""
    x = rng.standard_normal(n)
    smallest = np.argpartition(x, 2048)[:2048]
    places = fixed_sample_places(n)
    others = np.ones(n, dtype=bool)
    others[places] = False
    y = np.empty(n)
    y[places] = x[smallest]
    y[others] = np.delete(x, smallest)
    return y


# ---------------------------------------------------------------- the catalogue
# The shapes of the bench's table come first, in the table's order (the
# comparison tool takes every third of them to its longest lengths by their
# place here).
SHAPES: dict[str, Shape] = {
    # Uniform draws flatter every quicksort; real data is often presorted,
    # tied, or full of zeros, NaNs and infinities.
    "uniform": Shape(lambda n, rng: rng.random(n), "distinct keys, no order: the sample sort"),
    "normal": Shape(lambda n, rng: rng.standard_normal(n), "distinct keys of both signs: the sample sort"),
    "presorted": Shape(lambda n, rng: np.sort(rng.standard_normal(n)), "one rising run"),
    "reversed": Shape(lambda n, rng: np.sort(rng.standard_normal(n))[::-1].copy(),
                      "one falling run, turned around"),
    "few swaps": Shape(_few_swaps, "one run broken once per thousand values"),
    "all equal": Shape(lambda n, rng: np.full(n, 1.5), "one key"),
    "two values": Shape(lambda n, rng: rng.integers(0, 2, n).astype(np.float64), "few keys: two, zero among them"),
    "ten values": Shape(lambda n, rng: rng.integers(0, 10, n).astype(np.float64), "few keys: ten"),
    "ints -50..50": Shape(lambda n, rng: rng.integers(-50, 51, n).astype(np.float64),
                          "101 keys, each repeated: past the few keys, ties everywhere"),
    # Measurements as they are stored: some thousands of values, each tied
    # many times, whose fractions fill every bit.
    "decimals, 3 digits": Shape(lambda n, rng: np.round(rng.standard_normal(n), 3),
                                "thousands of keys, each repeated"),
    "+-0.0 only": Shape(lambda n, rng: np.where(rng.random(n) < 0.5, 0.0, -0.0),
                        "one value of two keys: the zeros' signs kept in input order"),
    "zeros in normals": Shape(lambda n, rng: _with(n, rng, 0.6, [0.0, -0.0]),
                              "signed zeros set aside among distinct keys"),
    "all NaN": Shape(lambda n, rng: np.full(n, np.nan), "one key past every number"),
    "15% NaN payloads": Shape(lambda n, rng: _with(n, rng, 0.15, PAYLOAD_NANS),
                              "NaNs of several payloads set aside, kept in input order"),
    "16% +-inf": Shape(lambda n, rng: _with(n, rng, 0.16, [np.inf, -np.inf]), "the ends of the key order, tied"),
    "specials mix": Shape(lambda n, rng: _with(n, rng, 0.8, [np.nan, np.inf, -np.inf, 0.0, -0.0,
                                                             nan_with_payload(7, True)]),
                          "mostly zeros, infinities and NaNs: few keys beside distinct ones"),
    # The scale is one number: times the smallest subnormal first, the draws
    # would round to a few multiples of it, mostly zeros (the next shape).
    "subnormals": Shape(lambda n, rng: rng.standard_normal(n) * (5e-324 * 2**40),
                        "distinct subnormal keys of both signs"),
    # 38% signed zeros, the rest tiny subnormals tied many times over (eight
    # of them) and a few strays of two more.
    "zeros and ten tiny values": Shape(lambda n, rng: rng.standard_normal(n) * 5e-324 * 2**40,
                                       "few keys with signed zeros among them"),
    "near +-DBL_MAX": Shape(_near_largest, "keys at the ends of the finite range"),
    "organ pipe": Shape(_organ_pipe, "a rising run, then a falling one"),
    "sawtooth": Shape(_sawtooth, "a thousand keys in rising runs: many runs, many ties"),
    "median-of-3 killer": Shape(_median_of_three_killer, "adversarial pivots for a median of three"),
    "repeated at even sample": Shape(_repeated_at_even_sample,
                                     "an even sample sees one key: a sample that lies about the ties"),
    "16,384 keys built against a fixed hash": Shape(lambda n, rng: rng.choice(colliding_keys(16_384, 16), n),
                                          "keys against the hash: argsort's numbering of repeated keys"),
    "127 keys built against a fixed splitter hash": Shape(lambda n, rng: rng.choice(colliding_keys(127, 9), n),
                                                "keys against the hash: argsort's table of splitters"),
    "smallest at fixed partition sample": Shape(_smallest_at_fixed_sample,
                                              "a sample against partition: it brackets the smallest values"),

    # The tests' shapes besides: runs with a flaw, keys met late, the bits
    # that one value may carry, and pivots built to fail.
    "presorted specials": Shape(lambda n, rng: np.sort(special_values(n, rng)),
                                "one run through ties, zeros, infinities and NaNs"),
    "sorted, ending on its last negative": Shape(_ending_on_its_last_negative,
                                                 "as bit patterns, two runs that share a key"),
    "ten swaps": Shape(_ten_swaps, "one run broken ten times"),
    "few swaps among ties": Shape(_few_swaps_among_ties,
                                  "a run of ties, signed zeros and NaNs broken by swaps, two large values early"),
    "few swaps, NaNs last": Shape(_few_swaps_nans_last, "one run broken by swaps, ending in NaN payloads"),
    "large values come early, at the limit": Shape(
        _large_values_come_early(lambda n: 1 + 32 * np.arange(n // 32)),
        "nearly in order: as many values aside as the pass allows"),
    "large values come early, one more": Shape(
        _large_values_come_early(lambda n: np.append(1 + 32 * np.arange(n // 32 - 1), [17, n - 2])),
        "nearly in order but for one value aside too many"),
    "large values come early, many and late": Shape(
        _large_values_come_early(lambda n: n - n // 8 + 1 + 2 * np.arange(n // 16)),
        "nearly in order until the last eighth: the pass gives up late"),
    "jittered": Shape(lambda n, rng: np.arange(n) + rng.random(n) * 3,
                      "in order at a distance, out of order nearby: no run"),
    "sorted, then jittered": Shape(_sorted_then_jittered, "one run, then its last fifth out of order nearby"),
    "reversed with ties": Shape(lambda n, rng: np.sort(rng.integers(-50, 51, n).astype(float))[::-1].copy(),
                                "a falling run of ties: turned around, their order kept"),
    "rising, then falling with ties": Shape(_two_runs_with_ties(True),
                                            "two runs merged, NaNs and signed zeros among the ties"),
    "falling with ties, then rising": Shape(_two_runs_with_ties(False),
                                            "two runs merged, NaNs and signed zeros among the ties"),
    "sorted, with sorted values appended": Shape(_sorted_then_appended, "two rising runs"),
    "two values, -1 and 1": Shape(lambda n, rng: rng.choice([-1.0, 1.0], n), "few keys: two, no zero"),
    "ten values around zero": Shape(lambda n, rng: rng.integers(0, 10, n) * 0.5 - 2.0,
                                    "few keys: ten, zero among them"),
    "zeros and ones": Shape(lambda n, rng: rng.choice([0.0, -0.0, 1.0], n),
                            "few keys: the zeros keep their signs in input order before one key"),
    "ones and NaNs": Shape(lambda n, rng: np.where(rng.random(n) < 0.5, rng.choice(PAYLOAD_NANS, n), 1.0),
                           "few keys: the NaNs keep their payloads in input order after one key"),
    "one value and a stray": Shape(_one_value_and_a_stray,
                                   "strays: loaded as one key until the last block shows another"),
    "one value, then signed zeros": Shape(_one_value_then_signed_zeros,
                                          "strays: the zeros' key met late, their signs gathered from then on"),
    "four values and a stray": Shape(_four_values_and_a_stray, "strays: a key the sample cannot foresee"),
    "ten values and a stray": Shape(_ten_values_and_a_stray, "strays: a key between the sampled ones"),
    "ten values and strays": Shape(_ten_values_and_strays, "strays: more late keys than the count has room for"),
    "seven values and NaNs, rare strays either side": Shape(_seven_values_rare_strays,
                                                            "strays no sample sees, outside the keys"),
    "rare among few": Shape(_rare_among_few, "strays a sample of the common keys misses, learnt while counting"),
    "rare past few": Shape(_rare_past_few,
                           "too many strays to count: sorted after all, unique sorting what the common keys leave"),
    "repeats among uniques": Shape(lambda n, rng: np.where(rng.random(n) < 0.5, rng.integers(-50, 51, n),
                                                           rng.standard_normal(n)),
                                   "a sample that repeats its keys, in an input of too many keys to count"),
    "value at the sample's points": Shape(_at_sample_points, "one key on every point of an even sample"),
    "mostly signed zeros": Shape(lambda n, rng: _with(n, rng, 0.8, [0.0, -0.0]),
                                 "signed zeros in input order, a few distinct keys among them"),
    "NaNs among values": Shape(lambda n, rng: np.where(rng.random(n) < 0.2, rng.choice([NAN, -NAN], n),
                                                       rng.standard_normal(n)),
                               "NaNs of both signs among distinct keys"),
    "mostly NaNs": Shape(lambda n, rng: _with(n, rng, 0.9, PAYLOAD_NANS), "NaN payloads in input order, few numbers"),
    "all NaN payloads": Shape(lambda n, rng: rng.choice(PAYLOAD_NANS, n), "no number: only NaN keys, in input order"),
    "infinities among integers": Shape(lambda n, rng: np.where(rng.random(n) < 0.2, rng.choice([INF, -INF], n),
                                                               np.round(rng.standard_normal(n))),
                                       "few keys with both infinities"),
    "rare zeros, infinities and NaNs": Shape(_rare_specials, "most blocks of 256 hold no special, some a few"),
    "specials": Shape(special_values, "ties, NaNs of both signs, infinities, signed zeros and extremes"),
    "every special": Shape(_every_special, "only special keys: NaN payloads, infinities, zeros, subnormals"),
    "subnormal bits": Shape(_subnormal_bits, "subnormals of every mantissa, both signs"),
    "extremes": Shape(_extremes, "the ends of the order: infinities, the largest and the smallest values"),
    "near +-DBL_MAX and zeros": Shape(_near_largest_and_zeros,
                                      "two clusters far apart with the zeros' key between them"),
    # Keys a few ulps apart beside far ones: a short run's items keep only
    # the keys' high bits, and these tie there.
    "clustered": Shape(_clustered, "keys that tie in their high bits"),
    "middle-pivot killer": Shape(middle_pivot_killer, "adversarial pivots for the middle-pivot quickselect"),
}

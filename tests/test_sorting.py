"""The sorting group: sort and argsort along an axis, lexsort, sort_complex
and searchsorted. numpy's stable sort is the oracle: it puts NaN last and
keeps equivalent values (±0.0 included) in input order, as ours does."""
import hashlib
import json
import math

import numpy as np
import pytest
from hypothesis import given, settings, strategies as st

import telo_hub as t
from child import VECTOR_LEVELS, outputs_on_vector_paths, run_python
from oracle import assert_same_bits, to_numpy, to_ours
from sort_inputs import make, middle_pivot_killer

NAN = math.nan
INF = math.inf


def stable_sort(x, axis=-1):
    return np.sort(x, axis=axis, kind="stable")


def stable_argsort(x, axis=-1):
    return np.argsort(x, axis=axis, kind="stable").astype(float)


# Lengths on both sides of the quicksort's buffered partitions (256 keys on
# AVX2) and of the 1-D pieces sorted on the pool and merged (2 x 2^17).
LENGTHS = (0, 1, 7, 255, 256, 1000, 2 * (1 << 17) - 1, 2 * (1 << 17) + 3, 700_001)


@pytest.mark.parametrize("n", LENGTHS)
def test_sort_1d_matches_stable_sort_bit_for_bit(n):
    x = make("specials", n)
    a = to_ours(x)
    assert_same_bits(t.sort(a), stable_sort(x))
    assert_same_bits(t.argsort(a), stable_argsort(x))


@pytest.mark.parametrize("way", ["rising", "falling"])
@pytest.mark.parametrize("at", [1, 65_536, 3 * 65_536, 299_999])
def test_one_break_in_a_long_run_is_sorted(way, at):
    # A sample in order, either way, sends a long input to a copy on the pool
    # (turned around when it falls), checked piece by piece of 2^16 values and
    # across each piece's end: one break anywhere, between two pieces too,
    # must leave the copy to the sort.
    x = np.arange(300_000, dtype=float)
    if way == "falling":
        x = x[::-1].copy()
    x[at - 1], x[at] = x[at], x[at - 1]
    assert_same_bits(t.sort(to_ours(x)), stable_sort(x))


@pytest.mark.parametrize("top", [3_000, 20_000, 100_000])
def test_argsort_of_many_repeated_integers_keeps_input_order_among_ties(top):
    # Up to some ten thousand distinct keys, each repeated, are numbered and
    # counted; more are sorted as items whose shift drops only the zero bits
    # that integers end in.
    x = np.random.default_rng(top).integers(0, top, 200_003).astype(float)
    assert_same_bits(t.argsort(to_ours(x)), stable_argsort(x))


# Argsort cuts an input of some hundred keys into a range per key on the
# pool, each value found in the splitters' table of keys; the few values
# the sample missed are searched for one by one, and a block of many of
# them, or an input whose sample shows too many keys, by the search alone.
@pytest.mark.parametrize("strays", [0.0, 0.01, 0.3])
def test_argsort_of_a_hundred_keys_and_strays_keeps_input_order_among_ties(strays):
    rng = np.random.default_rng(7)
    n = t._sort_limits()["kArgPoolSplitMin"] + 1000
    x = rng.integers(-50, 51, n).astype(float)
    picked = rng.random(n) < strays
    x[picked] = rng.standard_normal(picked.sum())
    assert_same_bits(t.argsort(to_ours(x)), stable_argsort(x))


def test_a_long_falling_run_keeps_its_ties_in_input_order():
    # Turned around, a falling input would put its equal values of other
    # bits, the signed zeros and NaNs of other payloads, in reverse order.
    x = np.linspace(1.0, -1.0, 300_001)
    x[150_000:150_002] = [0.0, -0.0]
    x[:2] = PAYLOAD_NANS[[1, 4]]
    assert_same_bits(t.sort(to_ours(x)), stable_sort(x))


@pytest.mark.parametrize("lengths", [(1, 6), (6, 1), (2, 2), (3, 1000), (1000, 3), (4096, 4097)])
@pytest.mark.parametrize("ways", [(1, 1), (1, -1), (-1, 1), (-1, -1)], ids=["up up", "up down", "down up", "down down"])
def test_argsort_of_two_runs_merges_their_stable_orders(lengths, ways):
    # Two runs merge from both ends at once: runs of one to a few thousand
    # values, each ending (in its order) on NaNs of several payloads and
    # tying signed zeros and infinities, so that the ends meet on ties, on
    # the NaNs set aside and on a run used up first.
    rng = np.random.default_rng(sum(lengths))
    specials = np.concatenate([[-INF, -1.0, -0.0, 0.0, 2.5, INF], PAYLOAD_NANS[:3]])
    runs = []
    for length, way in zip(lengths, ways):
        run = stable_sort(rng.choice(specials, length))
        runs.append(run if way == 1 else run[::-1])
    x = np.concatenate(runs)
    assert_same_bits(t.argsort(to_ours(x)), stable_argsort(x))
    assert t._last_sort_route() == "arg_runs"


@pytest.mark.parametrize("shape, axis", [
    ((2, 3, 4), 1), ((2, 3, 4), 0), ((2, 3, 4), -1), ((5, 300), 0), ((300, 5), 1), ((3, 1000), -1),
    ((2, 0), -1), ((0, 3), 0), ((4, 1), 0), ((4, 1), 1), ((1, 7), 0), ((3, 1, 2), 1),
])
def test_sort_along_axis_matches_stable_sort(shape, axis):
    x = make("specials", int(np.prod(shape)), seed=11).reshape(shape)
    a = to_ours(x)
    assert_same_bits(t.sort(a, axis), stable_sort(x, axis))
    assert_same_bits(t.argsort(a, axis=axis), stable_argsort(x, axis))
    assert_same_bits(a.sort(axis), stable_sort(x, axis))
    assert_same_bits(a.argsort(axis=axis), stable_argsort(x, axis))


def test_literal_orders():
    assert t.sort(t.ndarray([3.0, 1.0, 2.0])).tolist() == [1.0, 2.0, 3.0]
    assert t.argsort(t.ndarray([2.0, 1.0, 2.0, 1.0])).tolist() == [1.0, 3.0, 0.0, 2.0]
    # signed zeros keep input order and their signs
    for zeros in ([0.0, -0.0], [-0.0, 0.0]):
        got = t.sort(t.ndarray(zeros)).tolist()
        assert [math.copysign(1.0, z) for z in got] == [math.copysign(1.0, z) for z in zeros]
    assert t.argsort(t.ndarray([0.0, -0.0])).tolist() == [0.0, 1.0]
    # NaN after +inf; NaN payloads and signs are moved, not rewritten
    x = np.array([NAN, 1.0, -NAN, -INF, INF])
    got = to_numpy(t.sort(to_ours(x)))
    assert got[:3].tolist() == [-INF, 1.0, INF]
    assert [math.copysign(1.0, v) for v in got[3:]] == [1.0, -1.0]


def test_transposed_and_complex_input():
    x = np.arange(12.0)[::-1].reshape(3, 4) % 5
    a = to_ours(x)
    assert_same_bits(t.sort(a.T, 0), stable_sort(x.T, 0))
    z = t.ndarray([[3.0, 1.0], [2.0, 0.0]]) + t.ndarray([[1.0, 1.0], [1.0, 1.0]]) * 1j
    got = t.sort(z)
    assert got.dtype == "float64" and got.tolist() == [[1.0, 3.0], [0.0, 2.0]]


# The pool's sample sort ranks doubles that lie in memory by vector
# compares with its few splitters, and finds the range of those it reads a
# stride apart by its table of keys or its search of buckets: the signed
# zeros, the infinities, subnormals and NaN payloads must fall in the same
# ranges either way. The length takes the sample sort with few splitters.
@pytest.mark.parametrize("kind", ["normal", "15% NaN payloads", "16% +-inf", "subnormals", "near +-DBL_MAX"])
def test_sort_on_the_pool_reads_values_in_place_or_a_stride_apart_alike(kind):
    n = t._sort_limits()["kF64PoolSizes.sample_sort_min"] + 1000
    x = make(kind, 2 * n)
    expected = stable_sort(x[::2])
    assert_same_bits(t.sort(to_ours(x.reshape(n, 2)).T[0]), expected)
    assert_same_bits(t.sort(to_ours(x[::2].copy())), expected)


def test_methods_leave_the_array_unchanged():
    a = t.ndarray([[3.0, 1.0], [0.0, 2.0]])
    a.sort(0)
    a.argsort()
    assert a.tolist() == [[3.0, 1.0], [0.0, 2.0]]


@pytest.mark.parametrize("call, error, text", [
    (lambda: t.sort(t.ndarray([[1.0]]), 2), ValueError, "Axis out of bounds"),
    (lambda: t.argsort(t.ndarray([[1.0]]), -3), ValueError, "Axis out of bounds"),
    (lambda: t.sort(t.ndarray(1.0)), ValueError, "Axis out of bounds"),
    (lambda: t.ndarray(1.0).argsort(), ValueError, "Axis out of bounds"),
    (lambda: t.sort(t.ndarray([1.0]), None), TypeError, None),
    (lambda: t.ndarray([1.0]).sort(axis=None), TypeError, None),
    (lambda: t.argsort(t.ndarray([1.0]), 1.0), TypeError, None),
    (lambda: t.sort(t.ndarray([1.0]), 1 << 70), OverflowError, None),
    (lambda: t.sort([1.0]), TypeError, "is not an instance of 'ndarray'"),
])
def test_sort_errors(call, error, text):
    with pytest.raises(error) as info:
        call()
    if text:
        assert str(info.value) == text or text in str(info.value)


@settings(max_examples=150, deadline=None)
@given(st.lists(st.sampled_from([0.0, -0.0, 1.0, -1.0, 2.5, NAN, INF, -INF]) | st.floats(), max_size=600))
def test_sort_equals_a_reference_stable_sort(values):
    def key(v):
        return (1, 0.0) if math.isnan(v) else (0, v)
    order = sorted(range(len(values)), key=lambda i: key(values[i]))
    a = t.ndarray(values) if values else t.zeros((0,))
    assert t.argsort(a).tolist() == [float(i) for i in order]
    got = np.array(t.sort(a).tolist(), dtype=float)
    assert got.view(np.uint64).tolist() == np.array([values[i] for i in order], dtype=float).view(np.uint64).tolist()


# ---------------------------------------------------------------- lexsort

def test_lexsort_orders_by_the_last_key_first():
    a, b = t.ndarray([1.0, 1.0, 0.0]), t.ndarray([2.0, 1.0, 3.0])
    assert t.lexsort([b, a]).tolist() == [2.0, 1.0, 0.0]
    assert t.lexsort((t.ndarray([5.0, 5.0, 5.0]),)).tolist() == [0.0, 1.0, 2.0]
    assert t.lexsort([]).shape == (0,)
    # keys are any sequence: a range, a subclass of list or tuple
    assert t.lexsort(range(0)).shape == (0,)
    assert t.lexsort(type("Keys", (list,), {})([b, a])).tolist() == [2.0, 1.0, 0.0]
    assert t.lexsort(type("Keys", (tuple,), {})((b, a))).tolist() == [2.0, 1.0, 0.0]


def test_lexsort_matches_numpy_with_nan_ties_decided_by_the_next_key():
    rng = np.random.default_rng(3)
    k1 = rng.integers(0, 4, 300).astype(float)
    k2 = rng.choice([0.0, 1.0, NAN], 300)
    k2_long = np.concatenate([k2, [7.0, 8.0]])  # longer keys are read to n
    got = t.lexsort([to_ours(k1), to_ours(k2_long)])
    assert got.tolist() == np.lexsort([k1, k2]).astype(float).tolist()
    # NaNs of the primary key tie, the secondary key orders them
    assert t.lexsort([t.ndarray([2.0, 1.0, 0.0]), t.ndarray([NAN, NAN, 1.0])]).tolist() == [2.0, 1.0, 0.0]
    assert t.lexsort([t.ndarray([1.0, 2.0])]).tolist() == t.argsort(t.ndarray([1.0, 2.0])).tolist()


def tied_keys(n):
    """Keys whose ties the earlier keys decide: NaNs and both zeros among a
    few values, a key in order along the earlier keys' order (the floor of
    the first), and a constant primary key."""
    rng = np.random.default_rng(n)
    first = rng.standard_normal(n)
    return [first, rng.choice([0.0, -0.0, 1.0, NAN], n), np.floor(first), np.zeros(n)]


@pytest.mark.parametrize("n", [1, 2, 300, 200_003])
@pytest.mark.parametrize("drop", [0, 1, 3], ids=["all keys", "no few-valued key", "no constant key"])
def test_lexsort_of_tied_keys_matches_numpy(n, drop):
    keys = [k for i, k in enumerate(tied_keys(n)) if i != drop]
    assert t.lexsort([to_ours(k) for k in keys]).tolist() == np.lexsort(keys).astype(float).tolist()


def falls_once_at(n, at):
    """0..n-1 with the value at `at` dropped below all: in order but for one
    fall, between at - 1 and at."""
    values = np.arange(n, dtype=float)
    values[at] = -1.0
    return values


def keys_in_order_along(order, gathered):
    """A key whose values, read in `order`, are `gathered`."""
    key = np.empty(len(order))
    key[order] = gathered
    return key


N_ORDERED = 5000
REVERSED = np.arange(N_ORDERED, dtype=float)[::-1].copy()
ORDER_OF_REVERSED = np.argsort(REVERSED, kind="stable")


@pytest.mark.parametrize("keys", [
    # every key in order: the positions as they are
    [np.arange(N_ORDERED, dtype=float), np.zeros(N_ORDERED)],
    [np.full(N_ORDERED, NAN), np.where(np.arange(N_ORDERED) < 10, -0.0, 0.0)],
    # in order but for one fall, at the first place, inside a block of the
    # gathered key and across two blocks of it
    *[[REVERSED, keys_in_order_along(ORDER_OF_REVERSED, falls_once_at(N_ORDERED, at))] for at in (1, 100, 2048, 4097)],
    [np.arange(N_ORDERED, dtype=float), falls_once_at(N_ORDERED, 2048), np.zeros(N_ORDERED)],
], ids=["in order", "NaNs and zeros", "fall at 1", "fall at 100", "fall across blocks", "fall across later blocks",
        "primary falls once"])
def test_lexsort_of_keys_in_order_or_nearly(keys):
    assert t.lexsort([to_ours(k) for k in keys]).tolist() == np.lexsort(keys).astype(float).tolist()


def test_lexsort_reads_one_array_twice():
    a = np.random.default_rng(5).integers(0, 5, 1000).astype(float)
    ours = to_ours(a)
    assert t.lexsort([ours, ours]).tolist() == np.lexsort([a, a]).astype(float).tolist()
    # the keys are not kept borrowed after the call
    ours[0] = 9.0
    assert ours[0] == 9.0


@pytest.mark.parametrize("keys, error, text", [
    ("ab", TypeError, None),
    (t.ndarray([1.0, 2.0]), TypeError, None),
    (3, TypeError, None),
    ([[1.0, 2.0]], TypeError, None),
    ([t.ndarray([1.0, 2.0]), t.ndarray([1.0])], ValueError,
     "lexsort keys must be 1-D and at least as long as the first key"),
    ([t.ndarray([[1.0, 2.0]])], ValueError, "lexsort keys must be 1-D and at least as long as the first key"),
])
def test_lexsort_errors(keys, error, text):
    with pytest.raises(error) as info:
        t.lexsort(keys)
    if text:
        assert str(info.value) == text


# ---------------------------------------------------------------- sort_complex

def test_sort_complex_sorts_the_whole_array_as_one_run():
    assert t.sort_complex(t.ndarray([[3.0, 1.0], [2.0, 0.0]])).tolist() == [[0.0, 1.0], [2.0, 3.0]]
    assert t.sort_complex(t.zeros((2, 0))).shape == (0,)
    got = t.sort_complex(t.ndarray([NAN, 2.0, 1.0]))
    assert got.tolist()[:2] == [1.0, 2.0] and math.isnan(got.tolist()[2])


def test_sort_complex_keeps_imaginary_parts():
    z = np.array([1 + 2j, 1 - 1j, complex(NAN, 0), 0 + 5j, 1 + 2j, complex(1, NAN)])
    got = t.sort_complex(to_ours(z))
    assert got.dtype == "complex128"
    assert [str(v) for v in got.tolist()] == [str(v) for v in np.sort_complex(z).tolist()]


# ---------------------------------------------------------------- searchsorted

@pytest.mark.parametrize("values, v, side, expected", [
    ([1.0, 2.0, 2.0, 3.0], 2, None, 1),
    ([1.0, 2.0, 2.0, 3.0], 2, "right", 3),
    ([1.0, 2.0, 2.0, 3.0], 0, "right", 0),
    ([1.0, 2.0, 2.0, 3.0], 5.0, "left", 4),
    ([], 1.0, None, 0),
    ([1.0, 2.0], NAN, "right", 0),
    ([[1.0, 2.0], [3.0, 4.0]], 3, None, 2),
    ([1.0, 3.0, 2.0, 4.0, 0.0, 5.0, 6.0], 3, None, 3),  # unsorted input: the search decides
    ([1.0, 2.0, 3.0], True, None, 0),
])
def test_searchsorted(values, v, side, expected):
    a = t.ndarray(values) if values else t.zeros((0,))
    got = t.searchsorted(a, v) if side is None else t.searchsorted(a, v, side=side)
    assert type(got) is int and got == expected


def test_searchsorted_matches_numpy_on_sorted_input():
    x = np.sort(np.random.default_rng(1).integers(0, 50, 1001).astype(float))
    a = to_ours(x)
    for v in (-1.0, 0.0, 17.0, 17.5, 49.0, 60.0):
        assert t.searchsorted(a, v) == np.searchsorted(x, v, "left")
        assert t.searchsorted(a, v, "right") == np.searchsorted(x, v, "right")


def test_searchsorted_counts_logical_positions_in_any_layout():
    s = np.sort(np.random.default_rng(2).integers(0, 40, 600).astype(float))
    views = {
        "transposed": to_ours(s.reshape(20, 30).T.copy()).T,
        "3-d transposed": to_ours(s.reshape(6, 10, 10).T.copy()).T,
        "0-d": t.ndarray(17.0),
    }
    for name, a in views.items():
        flat = np.array(a.tolist()).ravel()
        for v in (-1.0, 0.0, 17.0, 17.5, 39.0, 50.0):
            for side in ("left", "right"):
                assert t.searchsorted(a, v, side) == np.searchsorted(flat, v, side), (name, v, side)
    # On unsorted values the search still probes logical positions.
    u = to_ours(np.random.default_rng(3).standard_normal((31, 17)))
    for v in (-0.5, 0.0, 0.7):
        assert t.searchsorted(u.T, v) == t.searchsorted(t.ndarray(u.T.tolist()), v)


@pytest.mark.parametrize("v, side, error, text", [
    (2.0, "middle", ValueError, "side must be 'left' or 'right'"),
    (2.0, "Left", ValueError, "side must be 'left' or 'right'"),
    (2.0, "", ValueError, "side must be 'left' or 'right'"),
    (2.0, 1, TypeError, None),
    (None, "left", TypeError, None),
    ([2.0], "left", TypeError, None),
    (t.ndarray(2.0), "left", TypeError, None),
])
def test_searchsorted_errors(v, side, error, text):
    with pytest.raises(error) as info:
        t.searchsorted(t.ndarray([1.0, 2.0]), v, side)
    if text:
        assert str(info.value) == text


# ---------------------------------------------------------------- partition and argpartition

@pytest.mark.parametrize("shape, axis, kth", [
    ((7,), -1, [3]), ((7,), 0, [0, 6]), ((40,), 0, [1, 5, 5, 30, -1]), ((5, 9), -1, [2, 4]),
    ((9, 5), 0, [-2, 0, 8]), ((2, 3, 4), 1, [1]), ((300,), 0, list(range(0, 300, 7))),
])
def test_partition_places_every_kth_as_a_nan_last_sort(shape, axis, kth):
    x = make("specials", int(np.prod(shape)), seed=len(kth)).reshape(shape)
    expected = stable_sort(x, axis)
    L = shape[axis]
    for f in (t.partition, t.argpartition):
        got = to_numpy(f(to_ours(x), kth, axis=axis))
        if f is t.argpartition:
            got = x.ravel()[got.astype(int)]  # flat positions in the whole array
        for k in kth:
            k %= L
            assert np.array_equal(np.take(got, k, axis), np.take(expected, k, axis), equal_nan=True)
            before, after = np.take(got, range(k), axis), np.take(got, range(k + 1, L), axis)
            pivot = np.expand_dims(np.take(expected, k, axis), axis)
            assert not (before > pivot).any() and not (after < pivot).any()
        assert np.array_equal(np.sort(got, axis), expected, equal_nan=True)  # a permutation of each lane


@pytest.mark.parametrize("call, expected", [
    (lambda: t.partition(t.ndarray([3.0, 1.0, 2.0]), [1]), [1.0, 2.0, 3.0]),
    (lambda: t.partition(t.ndarray([2.0, 1.0, 2.0, 0.0]), (1, 1)), [0.0, 1.0, 2.0, 2.0]),
    (lambda: t.argpartition(t.ndarray([3.0, 1.0, 2.0]), [1]), [1.0, 2.0, 0.0]),
    (lambda: t.argpartition(t.ndarray([[3.0, 1.0], [2.0, 0.0]]), [0], axis=0), [[2.0, 3.0], [0.0, 1.0]]),
    (lambda: t.argpartition(t.ndarray([2.0, NAN, 1.0]), [1]), [2.0, 0.0, 1.0]),
    (lambda: t.argpartition(t.ndarray([5.0, 4.0, 2.0, 2.0, 3.0, 5.0]), [1, 3]), [2.0, 3.0, 4.0, 1.0, 0.0, 5.0]),
    (lambda: t.argpartition(t.ndarray([[3.0, 1.0], [2.0, 0.0]]), []), [[0.0, 1.0], [2.0, 3.0]]),
    (lambda: t.partition(t.ndarray([[3.0, 1.0], [2.0, 0.0]]), []), [[3.0, 1.0], [2.0, 0.0]]),
    # a 0-d array: its value, and position 0 for argpartition, kth unchecked
    (lambda: t.partition(t.ndarray(4.0), [5]), 4.0),
    (lambda: t.argpartition(t.ndarray(4.0), [5], axis=3), 0.0),
    # kth is any sequence: a range, a subclass of list or tuple
    (lambda: t.partition(t.ndarray([3.0, 1.0, 2.0]), range(1, 2)), [1.0, 2.0, 3.0]),
    (lambda: t.argpartition(t.ndarray([3.0, 1.0, 2.0]), type("Kth", (list,), {})([1])), [1.0, 2.0, 0.0]),
    (lambda: t.partition(t.ndarray([3.0, 1.0, 2.0]), type("Kth", (tuple,), {})((0,))), [1.0, 3.0, 2.0]),
])
def test_partition_literals(call, expected):
    assert call().tolist() == expected


def before(x, y):
    """The NaN-last order: less by <, or a number before a NaN."""
    return x < y or (math.isnan(y) and not math.isnan(x))


def quickselect_positions(values, kth):
    """argpartition's permutation, step by step: for each k, the Lomuto
    quickselect with the middle pivot over the positions after the previous k.
    None where a k costs it more than 8 passes over its part (and 256 steps),
    not counting the passes known to move nothing (a pivot not above a value
    nothing in the range is below), or where two passes running or more,
    with no such step between them, each take less than 1/512 of a range of
    512 or more off it, and have passed half the part between them: there
    the quickselect counts as degrading, and another takes over."""
    pairs = list(enumerate(values))
    first = 0
    for k in kth if len(pairs) > 1 else []:
        low, high = first, len(pairs) - 1
        budget, work, thin, thin_work = 8 * (high - low + 1) + 256, 0, 0, 0
        streak_limit = (high - low + 1) // 2
        floor = pairs[first - 1][1] if first else None
        while low < high:
            mid = (low + high) // 2
            pairs[mid], pairs[high] = pairs[high], pairs[mid]
            pivot, s = pairs[high][1], low
            moves = floor is None or before(floor, pivot)
            if moves:
                work += high - low
                if work > budget:
                    return None
            else:
                thin, thin_work = 0, 0
            for m in range(low, high):
                if before(pairs[m][1], pivot):
                    pairs[s], pairs[m] = pairs[m], pairs[s]
                    s += 1
            pairs[s], pairs[high] = pairs[high], pairs[s]
            if s == k:
                break
            if moves:
                size, taken = high - low + 1, (s - low + 1 if s < k else high - s + 1)
                if size >= 512 and taken * 512 < size:
                    thin, thin_work = thin + 1, thin_work + high - low
                else:
                    thin, thin_work = 0, 0
                if thin >= 2 and thin_work >= streak_limit:
                    return None
            low, high, floor = (s + 1, high, pivot) if s < k else (low, s - 1, floor)
        first = k + 1
    return [float(p) for p, _ in pairs]


def split_lane(lane, kth):
    """partition's lane: for each k, the values below the k-th smallest, those
    equal to it (==), then the rest, each group in the order it had."""
    for k in kth:
        v = np.sort(lane)[k]  # NaN last
        less = ~np.isnan(lane) if np.isnan(v) else lane < v
        equal = lane == v
        lane = np.concatenate([lane[less], lane[equal], lane[~less & ~equal]])
    return lane


# The shapes every partition test runs over: ties, runs either way, the
# special values and a killer of the middle pivot.
PARTITION_SHAPES = ("uniform", "normal", "presorted", "reversed", "all equal", "two values", "ten values",
                    "ints -50..50", "+-0.0 only", "NaNs among values", "infinities among integers", "specials",
                    "presorted specials", "middle-pivot killer")


def check_kth_in_place(x, positions, kth):
    """Each k of a lane holds its value in the NaN-last order, nothing greater
    before it, nothing smaller after it; the lane is a permutation."""
    got, expected = x[positions.astype(int)], np.sort(x)
    assert np.array_equal(np.sort(positions), np.arange(len(x)))
    for k in kth:
        assert np.array_equal(got[k], expected[k], equal_nan=True)
        if not np.isnan(expected[k]):
            assert not (got[:k] > expected[k]).any() and not (got[k + 1:] < expected[k]).any()
            assert not np.isnan(got[:k]).any()


@pytest.mark.parametrize("name", PARTITION_SHAPES)
@pytest.mark.parametrize("n, kth", [
    (1, [0]), (2, [1]), (40, [0, 39]), (300, [150]), (300, [5, 6, 100, 299]),
    (3000, [0]), (3000, [1500]), (3000, [2999]), (3000, [700, 1500, 2300]), (3000, list(range(0, 3000, 97))),
    (40_000, [20_000]), (40_000, [9_000, 21_000, 33_000]), (40_000, [0, 39_999]),
    # one position on the bracket's route, a length no vector divides: the
    # values between the bracket's ends kept a vector at a time, the last few
    # one at a time after them
    (40_003, [20_001]), (40_003, [3]),
])
def test_partition_against_the_split_rule_and_the_quickselect(name, n, kth):
    x = make(name, n, seed=n + len(kth))
    part = to_numpy(t.partition(to_ours(x), kth))
    assert np.array_equal(part.view(np.uint64), split_lane(x, kth).view(np.uint64))
    positions = to_numpy(t.argpartition(to_ours(x), kth))
    check_kth_in_place(x, positions, kth)
    # Where the quickselect is linear its permutation is the result; the
    # killer makes it quadratic (and many kth in reversed values slow), and
    # there only the guarantee holds.
    if n <= 3000:
        literal = quickselect_positions(x.tolist(), kth)
        assert literal is not None or name in ("middle-pivot killer", "reversed")
        if literal is not None:
            assert positions.tolist() == literal


@pytest.mark.parametrize("name, n", [(name, 400_003) for name in ("uniform", "presorted", "reversed", "ints -50..50",
                                                                   "NaNs among values", "infinities among integers",
                                                                   "specials")]
                         + [("uniform", 2_500_001), ("specials", 2_500_001)])
def test_partition_of_long_lanes_selects_within_what_the_sample_left(name, n):
    # Past a few hundred thousand values a lane's sample leaves too many
    # between its two ends to select among at once, and those are narrowed
    # by a sample of their own, and past a few million by a third; kth near
    # the ends and the middle.
    x = make(name, n, seed=11)
    kth = [3, 150_000, n // 2, n - 2]
    part = to_numpy(t.partition(to_ours(x), kth))
    assert np.array_equal(part.view(np.uint64), split_lane(x, kth).view(np.uint64))


@pytest.mark.parametrize("level", VECTOR_LEVELS)
def test_partition_of_short_lanes_at_every_position(level):
    # Each group of the split (and the numbers gathered for a selection of
    # several values) is stored a whole vector at a time while one fits
    # before the group's end, its last places by masks: lanes around the
    # widths of four and eight, at every position alone and beside the
    # last, put each group's end on each lane of a vector.
    lengths = (3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 23, 24, 25, 31, 32, 33)
    shapes = ("two values", "ten values", "reversed", "specials", "NaNs among values")
    script = f"""
        import json, numpy as np, telo_hub as t
        from sort_inputs import make
        got = {{}}
        for s in {shapes!r}:
            for n in {lengths!r}:
                a = t.array(make(s, n))
                for k in range(n):
                    for kth in ([k], [k, n - 1]):
                        got[f"{{s}} {{n}} {{kth}}"] = np.asarray(t.partition(a, kth)).view(np.uint64).tolist()
        print(json.dumps(got))
    """
    got = json.loads(run_python(script, TELO_HUB_NUM_THREADS="1", TELO_HUB_CPU=level))
    for s in shapes:
        for n in lengths:
            x = make(s, n)
            for k in range(n):
                for kth in ([k], [k, n - 1]):
                    expected = split_lane(x, sorted(set(kth)))
                    assert got[f"{s} {n} {kth}"] == expected.view(np.uint64).tolist(), (s, n, kth)


@pytest.mark.parametrize("name", ["ten values", "NaNs among values", "all equal", "uniform"])
@pytest.mark.parametrize("axis", [0, 1, 2])
def test_partition_lanes_along_each_axis(name, axis):
    x = make(name, 5 * 700 * 4, seed=3).reshape(5, 700, 4)
    L = x.shape[axis]
    kth = [0, L // 2, L - 1]
    part = to_numpy(t.partition(to_ours(x), kth, axis=axis))
    positions = to_numpy(t.argpartition(to_ours(x), kth, axis=axis))
    lanes = lambda a: np.moveaxis(a, axis, -1).reshape(-1, L)
    for lane, got, at in zip(lanes(x), lanes(part), lanes(positions)):
        assert np.array_equal(got.view(np.uint64), split_lane(lane, sorted(set(kth))).view(np.uint64))
        values = x.ravel()[at.astype(int)]  # flat positions in the whole array
        check_kth_in_place(values, np.arange(L, dtype=float), sorted(set(kth)))


def test_partition_of_a_view_reads_it_in_row_major_order():
    x = make("ten values", 600, seed=0).reshape(20, 30)
    for f in (t.partition, t.argpartition):
        assert f(to_ours(x).T, [3, 17]).tolist() == f(to_ours(x.T.copy()), [3, 17]).tolist()


@pytest.mark.parametrize("name", ["all equal", "ten values", "+-0.0 only", "two values", "middle-pivot killer"])
def test_partition_of_repeated_values_finishes(name):
    # Instant in linear time; a quickselect that moves nothing past a block
    # of equal values (or meets the pattern that defeats its pivot) would
    # take minutes here.
    n = 200_000
    x = make(name, n, seed=0)
    kth = [0, n // 2, n - 1] if name == "middle-pivot killer" else [n // 3, n // 2, n - 7]
    check_kth_in_place(x, to_numpy(t.argpartition(to_ours(x), kth)), kth)
    assert np.array_equal(to_numpy(t.partition(to_ours(x), kth)).view(np.uint64), split_lane(x, kth).view(np.uint64))


@pytest.mark.parametrize("pattern", [
    # each middle pivot the largest left (twice each value), or a value
    # repeated every thousand places among smaller ones
    lambda n: np.concatenate([np.arange(n // 2), np.arange(n // 2)[::-1]]).astype(float),
    lambda n: (np.arange(n) % 1000).astype(float),
], ids=["organ pipe", "sawtooth"])
@pytest.mark.parametrize("kth", [[10_000], [0, 19_999], [3, 9_000, 9_001, 15_000]])
def test_argpartition_where_the_middle_pivot_takes_little_off(pattern, kth):
    # Passes that each take a few pairs off the range hand the selection to
    # other pivots; the guarantee holds through the switch.
    x = pattern(20_000)
    check_kth_in_place(x, to_numpy(t.argpartition(to_ours(x), kth)), kth)


@pytest.mark.parametrize("specials", [[], [NAN, INF, -INF, -0.0, NAN]], ids=["numbers", "specials"])
@pytest.mark.parametrize("pattern", ["organ pipe", "sawtooth", "sawtooth tied in the middle"])
def test_argpartition_narrowing_a_long_range_handed_over(pattern, specials):
    # A long range handed over is first narrowed between two sampled values,
    # whichever side of them k turns out to lie on, ties and specials among
    # them (the two values equal where k's value fills the sample around
    # it); the guarantee holds for k at either end and in the middle.
    n = 150_000
    half = np.arange(n // 2)
    x = (np.concatenate([half, half[::-1]]) if pattern == "organ pipe" else np.arange(n) % 1000).astype(float)
    if pattern == "sawtooth tied in the middle":
        x[(x >= 400) & (x < 600)] = 500.0
    if specials:
        x[5::301] = np.resize(specials, x[5::301].size)
    for kth in ([3], [n // 2], [n - 4], [20_000, 75_001, 140_000]):
        check_kth_in_place(x, to_numpy(t.argpartition(to_ours(x), kth)), kth)


def literal_lanes(n=12_000):
    """Lanes whose Lomuto passes move few pairs, most of them, or first none
    and then half (a first pivot at a chosen share of the values), or first
    take one pair off the range (the largest value, tied), one whose first
    pivot ties with most of the lane, its smallest value (the steps after
    the first pass skipped while the range is long), and one whose pivots
    are NaN; the quickselect runs in linear time on each."""
    rng = np.random.default_rng(43)
    lanes = []
    for share in (0.02, 0.5, 0.97, 1.0):
        x = rng.standard_normal(n)
        x[(n - 1) // 2] = np.quantile(x, share)
        lanes.append(x)
    x = rng.standard_normal(n)
    x[: 2 * n // 5] += 10.0
    x[(n - 1) // 2] = 0.0
    lanes.append(x)
    x = rng.standard_normal(n)
    x[rng.random(n) < 0.6] = -5.0
    x[(n - 1) // 2] = -5.0
    lanes.append(x)
    lanes.append(np.where(rng.random(n) < 0.5, NAN, rng.standard_normal(n)))
    return lanes


def grouped_by_rule(lane, kth):
    """partition's lane by its rule: a value's group is the count of the
    requested values below it plus the count not above it (NaN after every
    number, both zeros one value), and the groups follow one another, each
    in lane order."""
    requested = np.sort(lane)[kth]  # NaN last
    group = np.zeros(len(lane), dtype=int)
    for w in {("nan" if np.isnan(w) else w + 0.0): w for w in requested}.values():
        above = np.zeros(len(lane), bool) if np.isnan(w) else (lane > w) | np.isnan(lane)
        not_below = np.isnan(lane) if np.isnan(w) else (lane >= w) | np.isnan(lane)
        group += above.astype(int) + not_below
    return lane[np.argsort(group, kind="stable")]


def many_kth_lanes():
    """(lane, kth) of several positions: lengths around the vector widths and
    the selection's short pieces, positions sharing a value, in the NaNs,
    at both ends, past the sixteen an AVX-512 search holds in registers, and
    on either side of the count the grouped route takes."""
    rng = np.random.default_rng(23)
    spread = lambda n, m: sorted({(n * k) // (m + 1) for k in range(1, m + 1)})
    nans = np.where(rng.random(3001) < 0.3, rng.choice([NAN, -NAN], 3001), rng.standard_normal(3001))
    zeros = rng.choice([0.0, -0.0, 1.0, -1.0], 2000)
    ties = rng.integers(0, 10, 50_000).astype(float)
    ties[rng.random(50_000) < 0.01] = 2.5  # a key the selection's sample may miss
    rare_infinities = np.where(rng.random(4001) < 0.02, INF, rng.standard_normal(4001))
    sorted_runs = np.sort(rng.integers(-20, 20, 30_000)).astype(float)
    sorted_runs[sorted_runs == 0] = np.resize([0.0, -0.0, -0.0], int((sorted_runs == 0).sum()))
    sorted_runs[:100], sorted_runs[-300:-100], sorted_runs[-100:] = -INF, INF, NAN
    swaps = rng.integers(0, 30_000, (2, 30))
    sorted_runs[swaps[0]], sorted_runs[swaps[1]] = sorted_runs[swaps[1]], sorted_runs[swaps[0]]
    return [
        *[(rng.random(n), spread(n, min(n, 16))) for n in (2, 9, 17, 257, 4099)],
        (rng.random(5000), [0, 1, 2, 4997, 4998, 4999]),
        (nans, [0, 1500, 2000, 2500, 2999]),  # the last three among the NaNs
        (np.full(300, NAN), [10, 200]),
        (zeros, spread(2000, 16)),
        (ties, spread(50_000, 16)),
        (ties, spread(50_000, 127)),
        (nans, spread(3001, 100)),
        (rng.random(3000), spread(3000, 128)),
        # past eight the requested numbers are searched in blocks: values
        # equal to each of a block's numbers, its last one too, and +inf
        # values, none requested, beside the +inf that fills the blocks past
        # the count
        (rng.choice([*range(40), INF, -INF], 4000).astype(float), spread(4000, 40)),
        *[(rare_infinities, spread(4001, m)) for m in (12, 24)],
        # input in order, whose vectors mostly fall in one group: runs of
        # ties (zeros of both signs among them), infinities past the ends,
        # NaNs last, and a value out of place now and then
        *[(sorted_runs, spread(30_000, m)) for m in (5, 16, 24)],
        # a sawtooth, whose groups change every few vectors, then a run
        (np.concatenate([np.arange(12_000) % 300, np.arange(18_000)]).astype(float), spread(30_000, 20)),
        (np.sort(rng.standard_normal(70_000)), spread(70_000, 16)),
        (middle_pivot_killer(20_000), spread(20_000, 15)),
        (np.concatenate([np.arange(30_000), np.arange(30_000)[::-1]]).astype(float), spread(60_000, 16)),
    ]


def test_partition_at_many_kth_keeps_the_group_rule_on_every_vector_path():
    expected = [grouped_by_rule(x, kth).tobytes().hex() for x, kth in many_kth_lanes()]
    script = """
        import numpy as np, telo_hub as t
        from test_sorting import many_kth_lanes
        print([np.asarray(t.partition(t.ndarray(x.tolist()), kth)).tobytes().hex() for x, kth in many_kth_lanes()])
    """
    for level, out in outputs_on_vector_paths(script).items():
        got = eval(out)
        for i, (g, e) in enumerate(zip(got, expected)):
            assert g == e, (level, i)


LITERAL_KTH = ([6_000], [40, 11_990])


def test_argpartition_keeps_the_literal_arrangement_on_every_vector_path():
    # Long passes of each share of moves, as the first pass reads the lane
    # and after: the vector steps make the literal steps' arrangement.
    literal = [quickselect_positions(x.tolist(), kth) for x in literal_lanes() for kth in LITERAL_KTH]
    assert None not in literal
    script = f"""
        import numpy as np, telo_hub as t
        from test_sorting import literal_lanes
        print([t.argpartition(t.ndarray(x.tolist()), kth).tolist() for x in literal_lanes() for kth in {LITERAL_KTH!r}])
    """
    for level, out in outputs_on_vector_paths(script).items():
        assert eval(out) == literal, level


def test_argpartition_keeps_the_literal_arrangement_where_thin_passes_end_by_themselves():
    # Input in order with a thirty-second of it moved to its end: the
    # quickselect takes about 2.2 passes, some of them thin ones running
    # over ranges of a thirty-second of the lane, which end by themselves.
    n = 16_384
    for seed in range(6):
        rng = np.random.default_rng(seed)
        x = np.sort(rng.random(n))
        moved = rng.choice(n, n // 32, replace=False)
        x = np.concatenate([np.delete(x, moved), x[moved]])
        literal = quickselect_positions(x.tolist(), [n // 2])
        assert literal is not None
        assert to_numpy(t.argpartition(to_ours(x), [n // 2])).tolist() == literal, seed


def long_lanes(n=(1 << 17) + 5):
    """Long random lanes, which the widest path passes as 64-bit keys (their
    values' order in the high half): a first pivot whose high half ties with
    a tenth of the lane, half of them equal to it, in a low half not zero; a
    NaN first pivot among a tenth of NaNs and both zeros; a first pivot
    above nearly all."""
    rng = np.random.default_rng(19)
    third = 1 / 3
    tied = rng.standard_normal(n)
    tied[rng.random(n) < 0.05] = third
    near = rng.random(n) < 0.05
    tied[near] = third * (1 + rng.integers(-1000, 1000, near.sum()) * 2.0**-40)
    tied[(n - 1) // 2] = third
    specials = rng.standard_normal(n)
    specials[rng.random(n) < 0.1] = NAN
    specials[rng.random(n) < 0.02] = -0.0
    specials[rng.random(n) < 0.02] = 0.0
    specials[(n - 1) // 2] = NAN
    high = rng.standard_normal(n)
    high[(n - 1) // 2] = np.quantile(high, 0.97)
    return [tied, specials, high]


def test_argpartition_of_long_lanes_is_one_arrangement_on_every_vector_path():
    lanes = long_lanes()
    kth = [[(len(lanes[0]) - 1) // 2], [7], [len(lanes[0]) - 3]]
    script = f"""
        import numpy as np, telo_hub as t
        from test_sorting import long_lanes
        for x in long_lanes():
            a = t.ndarray(x.tolist())
            print([np.asarray(t.argpartition(a, k)).tobytes().hex() for k in {kth!r}])
        # a lane across the first axis, its values apart
        across = t.ndarray(np.stack([long_lanes()[0], long_lanes()[2]], axis=1).tolist())
        print(np.asarray(t.argpartition(across, {kth[0]!r}, axis=0)).tobytes().hex())
    """
    outputs = outputs_on_vector_paths(script)
    for level, out in outputs.items():
        assert out == outputs["baseline"], level
    *lines, across = outputs[""].splitlines()
    for x, line in zip(lanes, lines):
        for k, positions in zip(kth, eval(line)):
            check_kth_in_place(x, np.frombuffer(bytes.fromhex(positions)), k)
    positions = np.frombuffer(bytes.fromhex(across)).reshape(-1, 2)
    for column, x in enumerate((lanes[0], lanes[2])):
        check_kth_in_place(x, (positions[:, column] - column) / 2, kth[0])


@pytest.mark.parametrize("call, error, text", [
    (lambda: t.partition(t.ndarray([1.0, 2.0, 3.0]), [3]), ValueError, "kth out of bounds"),
    (lambda: t.argpartition(t.ndarray([1.0, 2.0, 3.0]), [-4]), ValueError, "kth out of bounds"),
    (lambda: t.partition(t.zeros((0,)), []), None, None),
    (lambda: t.partition(t.ndarray([1.0, 2.0]), [5], axis=1), ValueError, "Axis out of bounds"),
    (lambda: t.argpartition(t.ndarray([1.0, 2.0]), [0], axis=-2), ValueError, "Axis out of bounds"),
    (lambda: t.partition(t.ndarray([1.0, 2.0]), 1), TypeError, None),
    (lambda: t.partition(t.ndarray([1.0, 2.0]), "1"), TypeError, None),
    (lambda: t.partition(t.ndarray([1.0, 2.0]), t.ndarray([1.0])), TypeError, None),
    (lambda: t.partition(t.ndarray([1.0, 2.0]), [1.0]), TypeError, None),
    (lambda: t.partition(t.ndarray([1.0, 2.0]), [1 << 70]), OverflowError, None),
])
def test_partition_errors(call, error, text):
    if error is None:
        assert call().shape == (0,)
        return
    with pytest.raises(error) as info:
        call()
    if text:
        assert str(info.value) == text


# ---------------------------------------------------------------- arguments

X = t.ndarray([[3.0, NAN, -0.0], [0.0, 1.0, -2.0]])


@pytest.mark.parametrize("left_out, given", [
    (lambda: t.sort(X), lambda: t.sort(X, -1)),
    (lambda: X.argsort(), lambda: X.argsort(axis=-1)),
    (lambda: t.partition(X, [1]), lambda: t.partition(X, [1], -1)),
    (lambda: t.argpartition(X, [0]), lambda: t.argpartition(X, [0], axis=-1)),
    (lambda: t.searchsorted(t.ndarray([1.0, 1.0]), 1.0), lambda: t.searchsorted(t.ndarray([1.0, 1.0]), 1.0, "left")),
], ids=["sort", "argsort method", "partition", "argpartition", "searchsorted"])
def test_a_left_out_argument_is_its_default(left_out, given):
    got, want = left_out(), given()
    if isinstance(want, int):
        assert got == want == 0
    else:
        assert_same_bits(to_numpy(got), to_numpy(want))


@pytest.mark.parametrize("call, name", [
    (lambda: t.sort(X, "0"), "axis"),
    (lambda: X.sort(axis=0.0), "axis"),
    (lambda: t.argsort(X, None), "axis"),
    (lambda: t.partition(X, [0], None), "axis"),
    (lambda: t.argpartition(X, ["0"]), "kth"),
    (lambda: t.lexsort(3), "keys"),
    (lambda: t.lexsort([[1.0]]), "keys"),
    (lambda: t.searchsorted(X, "1"), "v"),
    (lambda: t.searchsorted(X, 1.0, side=b"left"), "side"),
])
def test_argument_errors_name_the_parameter(call, name):
    with pytest.raises(TypeError) as info:
        call()
    assert info.value.__notes__ == [f"while processing '{name}'"]


# ---------------------------------------------------------------- key ranges
# From 2^14 elements on, the 1-D sorts cut their keys into ranges drawn from
# a sample and sort each range on the pool with an unstable vector sort;
# the zeros and the NaNs, whose bits differ under one key, must come out in
# input order. The inputs below defeat a sampled cut or a pivot choice.

RANGE_CUT = t._sort_limits()["kParallelSortMin"]
PAYLOAD_NANS = np.array([0x7FF8000000000000, 0xFFF8000000000000, 0x7FF0000000000001, 0xFFFFFFFFFFFFFFFF,
                         0x7FF8000000000123], dtype=np.uint64).view(np.float64)


# The input shapes users sort, and shapes built against a quicksort's pivots:
# runs with a flaw, few keys and strays met late, the special values' bits.
HOSTILE_SHAPES = ["all equal", "presorted", "reversed", "sorted, ending on its last negative", "ten swaps",
                  "few swaps among ties", "sorted, then jittered", "rising, then falling with ties",
                  "falling with ties, then rising", "sorted, with sorted values appended", "two values, -1 and 1",
                  "ten values around zero", "zeros and ones", "ones and NaNs", "one value and a stray",
                  "one value, then signed zeros", "four values and a stray", "ten values and strays",
                  "seven values and NaNs, rare strays either side", "ints -50..50", "mostly signed zeros",
                  "zeros in normals", "all NaN payloads", "mostly NaNs", "15% NaN payloads", "16% +-inf",
                  "every special", "subnormal bits", "extremes", "clustered", "organ pipe", "sawtooth",
                  "median-of-3 killer", "large values come early, at the limit",
                  "large values come early, one more", "large values come early, many and late"]


def bits_of_stable_sort(x):
    """The stable order's values with their exact bits, NaN payloads included."""
    return x[np.argsort(x, kind="stable")].view(np.uint64)


@pytest.mark.parametrize("last", ["number", "NaN"])
@pytest.mark.parametrize("keys", range(1, 17))
def test_inputs_of_each_number_of_keys_keep_every_bit(keys, last):
    # Inputs of up to sixteen keys are counted by key, by a count made for
    # each number of keys, with the NaNs' key last or not; the zeros and
    # the NaNs keep their bits in input order.
    rng = np.random.default_rng(keys)
    values = (np.arange(keys) - keys // 2) * 0.5 + (0.25 if last == "NaN" else 0.0)
    x = rng.choice(values, 140_000)
    if last == "NaN":
        x[x == values[-1]] = rng.choice(PAYLOAD_NANS, int((x == values[-1]).sum()))
    a = to_ours(x)
    assert np.array_equal(to_numpy(t.sort(a)).view(np.uint64), bits_of_stable_sort(x))
    assert np.array_equal(to_numpy(t.argsort(a)), stable_argsort(x))


@pytest.mark.parametrize("threads", ["1", "2", "3"])
def test_small_pools_sort_to_the_same_bytes(threads):
    # With a pool of one thread the 1-D sorts skip the key ranges at every
    # size and sort where the values lie (sort_complex in the input's own
    # copy), taking zeros and NaNs aside block by block; pools of two and
    # three sort in as many ranges, split by one splitter or two (beside a
    # run of one key; sorted input and input of one key take the key ranges).
    kinds = ["all equal", "presorted", "reversed", "two values, -1 and 1", "zeros and ones", "mostly NaNs",
             "mostly signed zeros", "rare zeros, infinities and NaNs", "extremes"]
    sizes = (RANGE_CUT - 1, RANGE_CUT, 3 * RANGE_CUT + 5, 70_001)  # the last split on the way in
    script = f"""
        import hashlib, json, telo_hub as t
        from oracle import to_numpy, to_ours
        from sort_inputs import make
        digests = {{}}
        for kind in {kinds!r}:
            for n in {sizes!r}:
                a = to_ours(make(kind, n))
                for name, r in (("sort", t.sort(a)), ("sort_complex", t.sort_complex(a)),
                                ("argsort", t.argsort(a)), ("unique", t.unique(a))):
                    digests[f"{{kind}} {{n}} {{name}}"] = hashlib.sha256(to_numpy(r).tobytes()).hexdigest()
        print(json.dumps(digests))
    """
    got = json.loads(run_python(script, TELO_HUB_NUM_THREADS=threads))
    for kind in kinds:
        for n in sizes:
            x = make(kind, n)
            sorted_bytes = bits_of_stable_sort(x).tobytes()
            expected = {"sort": sorted_bytes, "sort_complex": sorted_bytes, "argsort": stable_argsort(x).tobytes(),
                        "unique": np.unique(x.view(np.uint64)).tobytes()}
            for name, data in expected.items():
                assert got[f"{kind} {n} {name}"] == hashlib.sha256(data).hexdigest(), (kind, n, name)


@pytest.mark.parametrize("level", VECTOR_LEVELS)
def test_one_thread_sorts_every_shape_to_the_same_bytes(level):
    # One thread sorts where the values lie: the quicksort's short and
    # sampled pivots, the run check, the split on the way in (from 2^16
    # values), and the zeros, infinities and NaNs set aside a vector at a
    # time or one by one; lanes of a 2-D sort take the same sort in place.
    sizes = (300, 5_000, 70_001)
    script = f"""
        import hashlib, json, numpy as np, telo_hub as t
        from sort_inputs import make
        digests = {{}}
        for kind in {HOSTILE_SHAPES!r}:
            for n in {sizes!r}:
                x = make(kind, n)
                a, lanes = t.array(x), t.array(x[:n - n % 10].reshape(10, -1))
                for name, r in (("sort", t.sort(a)), ("unique", t.unique(a)), ("rows", t.sort(lanes, 1)),
                                ("columns", t.sort(lanes, 0))):
                    digests[f"{{kind}} {{n}} {{name}}"] = hashlib.sha256(np.asarray(r).tobytes()).hexdigest()
        print(json.dumps(digests))
    """
    got = json.loads(run_python(script, TELO_HUB_NUM_THREADS="1", TELO_HUB_CPU=level))
    for kind in HOSTILE_SHAPES:
        for n in sizes:
            x = make(kind, n)
            m = x[:n - n % 10].reshape(10, -1)
            expected = {"sort": bits_of_stable_sort(x), "unique": np.unique(x.view(np.uint64)),
                        "rows": np.take_along_axis(m, np.argsort(m, axis=1, kind="stable"), 1),
                        "columns": np.take_along_axis(m, np.argsort(m, axis=0, kind="stable"), 0)}
            for name, data in expected.items():
                assert got[f"{kind} {n} {name}"] == hashlib.sha256(data.tobytes()).hexdigest(), (kind, n, name)


def zeros_at_scale(kind, n):
    """Inputs past the size from which one thread keeps a zero's sign alone."""
    rng = np.random.default_rng(5)
    x = rng.standard_normal(n)
    pick = rng.random(n)
    x[pick < 0.6] = np.where(pick[pick < 0.6] < 0.3, 0.0, -0.0)
    if kind == "zeros and NaNs among normals":
        spots = (pick >= 0.6) & (pick < 0.62)
        x[spots] = rng.choice(PAYLOAD_NANS, spots.sum())
        x[pick >= 0.995] = np.inf
    elif kind == "a long run of zeros and NaNs first":  # the run lies in place until the first number
        x[: n // 3] = np.where(rng.random(n // 3) < 0.5, -0.0, rng.choice(PAYLOAD_NANS, n // 3))
        x[n // 3 - 3: n // 3] = [np.inf, -0.0, -np.inf]
    else:  # no number at all: zeros, NaNs and infinities
        x = rng.choice(np.concatenate([PAYLOAD_NANS, [0.0, -0.0, np.inf]]), n)
    return x


@pytest.mark.parametrize("level", VECTOR_LEVELS)
def test_one_thread_keeps_the_signs_of_many_zeros(level):
    # From 2^22 values with zeros, one thread keeps each zero's sign as a
    # bit, a vector at a time or one value at a time, and lays the zeros
    # back from the bits.
    n = (1 << 22) + 13
    kinds = ["zeros and NaNs among normals", "a long run of zeros and NaNs first", "no number"]
    script = f"""
        import hashlib, json, numpy as np, telo_hub as t
        from test_sorting import zeros_at_scale
        print(json.dumps({{k: hashlib.sha256(np.asarray(t.sort(t.array(zeros_at_scale(k, {n})))).tobytes()).hexdigest()
                          for k in {kinds!r}}}))
    """
    got = json.loads(run_python(script, TELO_HUB_NUM_THREADS="1", TELO_HUB_CPU=level))
    for kind in kinds:
        expected = bits_of_stable_sort(zeros_at_scale(kind, n))
        assert got[kind] == hashlib.sha256(expected.tobytes()).hexdigest(), kind


@pytest.mark.parametrize("shape, axis", [((40, 1000), -1), ((1000, 40), 0), ((3, 9), 1)])
def test_lanes_keep_nan_payloads_and_zero_signs(shape, axis):
    x = make("mostly NaNs", int(np.prod(shape))).reshape(shape)
    x[::2] = make("mostly signed zeros", x[::2].size).reshape(x[::2].shape)
    got = to_numpy(t.sort(to_ours(x), axis))
    expected = np.take_along_axis(x, np.argsort(x, axis=axis, kind="stable"), axis)
    assert np.array_equal(got.view(np.uint64), expected.view(np.uint64))
    assert np.array_equal(to_numpy(t.argsort(to_ours(x), axis)), stable_argsort(x, axis))


def test_vector_paths_sort_to_the_same_bytes():
    # TELO_HUB_CPU caps the vector sort's instruction set too; the sorted
    # keys are one fixed sequence, so every level gives the same bytes.
    script = """
        import hashlib, numpy as np, telo_hub as t
        rng = np.random.default_rng(5)
        x = np.round(rng.standard_normal(70_000) * 50.0)
        pick = rng.random(x.size)
        x[pick < 0.05] = -0.0
        x[(pick >= 0.05) & (pick < 0.07)] = np.inf
        x[(pick >= 0.07) & (pick < 0.1)] = np.array([0xFFF8000000000001], dtype=np.uint64).view(np.float64)[0]
        whole, small = t.ndarray(x.tolist()), t.ndarray(x[:5000].tolist())
        matrix = t.ndarray(x.reshape(700, 100).tolist())
        results = [t.sort(whole), t.argsort(whole), t.unique(whole), t.sort(small), t.argsort(small),
                   t.sort(matrix, 0), t.argsort(matrix, 1), t.partition(whole, [35_000]),
                   t.partition(whole, list(range(0, 70_000, 5_000))), t.argpartition(whole, [35_000])]
        # Lanes that take the partitions' other vector passes: one in order
        # for most of its length, and ones whose Lomuto front stays shorter
        # than a vector (pivots above most values).
        half = np.arange(35_000.0)
        for y in (np.concatenate([half, half[::-1]]), np.arange(70_000) % 1000.0, np.sort(x) + (pick > 0.999)):
            lane = t.ndarray(y.tolist())
            results += [t.partition(lane, [35_000]), t.partition(lane, [5, 20_000, 69_000]),
                        t.argpartition(lane, [35_000]), t.argpartition(lane, [100, 69_990])]
        print(hashlib.sha256(b"".join(np.array(r.tolist()).tobytes() for r in results)).hexdigest())
    """
    digests = outputs_on_vector_paths(script)
    assert len(set(digests.values())) == 1, digests


# ---------------------------------------------------------------- argsort's input shapes
# argsort writes inputs that never fall or never rise at once, samples
# inputs from 2^16 values on (a few distinct keys are counted into place,
# keys the sample repeats become key ranges of their own), sorts the rest
# as one run of integer items (a key's high bits above its position) on one
# thread, or counts them by key when the sample repeats its keys, and cuts
# them into key ranges on a pool from 2^18 on.
ARGSORT_CUT = t._sort_limits()["kArgSampledMin"]


# Runs either way and with flaws, few keys and a stray, the special values,
# keys that tie in their high bits, and samples that repeat their keys.
ARGSORT_SHAPES = ["presorted", "reversed", "reversed with ties", "few swaps", "few swaps among ties",
                  "few swaps, NaNs last", "jittered", "two values, -1 and 1", "ten values", "ten values and a stray",
                  "ints -50..50", "+-0.0 only", "zeros in normals", "15% NaN payloads", "16% +-inf",
                  "every special", "subnormals", "near +-DBL_MAX", "near +-DBL_MAX and zeros", "clustered",
                  "sawtooth", "repeats among uniques", "repeated at even sample"]


@pytest.mark.parametrize("kind, n", [
    *((kind, n) for kind in HOSTILE_SHAPES for n in (RANGE_CUT - 1, RANGE_CUT, 3 * RANGE_CUT + 5, 200_003)),
    *((kind, n) for kind in ARGSORT_SHAPES for n in (1000, ARGSORT_CUT - 1, ARGSORT_CUT, 300_007)),
])
def test_sorts_of_input_shapes_keep_every_bit(kind, n):
    # Each list on both sides of the cut it aims at: the hostile shapes at
    # the key ranges', argsort's at its sampling.
    x = make(kind, n)
    a = t.from_buffer_typed(x.tobytes(), "<f8", (n,))
    assert np.array_equal(to_numpy(t.sort(a)).view(np.uint64), bits_of_stable_sort(x))
    assert np.array_equal(np.asarray(t.argsort(a)), stable_argsort(x))
    assert np.array_equal(to_numpy(t.unique(a)).view(np.uint64), np.unique(x.view(np.uint64)))


def test_argsort_of_input_shapes_is_one_sequence_on_every_path_and_pool():
    # One thread and a pool of four, on every vector level: the counting of
    # few keys has a path per instruction set, AVX2 alone ranks ten keys
    # rather than counting them below 2^18 values, and the ranges a pool
    # cuts differ from one thread's.
    script = f"""
        import hashlib, numpy as np, telo_hub as t
        from sort_inputs import make
        digest = hashlib.sha256()
        for kind in {ARGSORT_SHAPES!r}:
            for n in (5000, 70_000, 300_007):
                x = make(kind, n)
                digest.update(np.asarray(t.argsort(t.from_buffer_typed(x.tobytes(), "<f8", (n,)))).tobytes())
        print(digest.hexdigest())
    """
    expected = hashlib.sha256()
    for kind in ARGSORT_SHAPES:
        for n in (5000, 70_000, 300_007):
            expected.update(stable_argsort(make(kind, n)).tobytes())
    for threads in ("1", "4"):
        for level in VECTOR_LEVELS:
            assert run_python(script, TELO_HUB_CPU=level, TELO_HUB_NUM_THREADS=threads).strip() == \
                expected.hexdigest(), (level, threads)


# ---------------------------------------------------------------- inputs built against a fixed layout
# Keys in one probe chain of a hash with a fixed multiplier, and the
# smallest values at the places of a fixed sample: the engine draws both per
# call, so these are ordinary inputs to it. Only the bytes are checked
# here: the time these take is the shapes table's (bench/).

@pytest.mark.parametrize("name, n", [
    ("16,384 keys built against a fixed hash", 200_000),      # argsort's numbering of the keys of repeated values
    ("127 keys built against a fixed splitter hash", 100_000),  # argsort's table of splitters, every key one
])
def test_argsort_of_keys_against_a_fixed_hash_keeps_the_stable_order(name, n):
    x = make(name, n)
    assert np.array_equal(to_numpy(t.argsort(to_ours(x))), stable_argsort(x))
    assert np.array_equal(to_numpy(t.sort(to_ours(x))).view(np.uint64), bits_of_stable_sort(x))
    assert np.array_equal(to_numpy(t.unique(to_ours(x))).view(np.uint64), np.unique(x.view(np.uint64)))


@pytest.mark.parametrize("kth", [[150_000], [300_000 * (j + 1) // 17 for j in range(16)]])
def test_partition_with_its_smallest_values_at_a_fixed_sample_keeps_the_split_rule(kth):
    lane = make("smallest at fixed partition sample", 300_000, seed=5)
    part = to_numpy(t.partition(to_ours(lane), kth))
    assert np.array_equal(part.view(np.uint64), split_lane(lane, kth).view(np.uint64))
    assert np.array_equal(part[kth], np.partition(lane, kth)[kth])

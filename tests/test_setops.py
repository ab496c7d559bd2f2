"""The set-operation group: the unique forms, the set functions and isin.
Each has its own order and equality (bit patterns for unique, the IEEE total
order after -0.0 -> +0.0 for unique_all_rs and the set functions), so the
oracles are Python sets of bit patterns and literal values."""
import math
import struct

import numpy as np
import pytest
from hypothesis import given, settings, strategies as st

import telo_hub as t
from oracle import assert_same_bits, to_numpy, to_ours

NAN = math.nan
NEG_NAN = -math.nan
INF = math.inf


def bits(v):
    return struct.unpack("<Q", struct.pack("<d", v))[0]


def total_key(v):
    b = struct.unpack("<q", struct.pack("<d", v))[0]
    return b ^ ((b >> 63) & 0x7FFFFFFFFFFFFFFF)


def ours(values):
    return t.ndarray(values) if values else t.zeros((0,))


def lists(result):
    return [v.tolist() for v in result]


def signs(values):
    return [math.copysign(1.0, v) for v in values]


FLOATS = st.lists(st.sampled_from([0.0, -0.0, 1.0, -1.0, 2.5, NAN, NEG_NAN, INF, -INF]) | st.floats(), max_size=60)


# ---------------------------------------------------------------- unique

def test_unique_orders_by_bit_pattern():
    got = t.unique(t.ndarray([3.0, -1.0, 0.0, -0.0, 2.0, -3.0])).tolist()
    assert got == [0.0, 2.0, 3.0, -0.0, -1.0, -3.0] and signs(got)[3] == -1.0
    got = t.unique(t.ndarray([NAN, -INF, INF, NEG_NAN])).tolist()
    assert got[0] == INF and got[2] == -INF and signs([got[1], got[3]]) == [1.0, -1.0]
    assert t.unique(t.ndarray(5.0)).tolist() == [5.0] and t.unique(t.zeros((0, 3))).shape == (0,)


@settings(max_examples=120, deadline=None)
@given(FLOATS)
def test_unique_is_the_set_of_bit_patterns(values):
    got = t.unique(ours(values)).tolist()
    assert [bits(v) for v in got] == sorted({bits(v) for v in values})


def few_values_with_strays(n, strays, seed=0):
    """Five values, and `strays` positions spread over the input taking
    keys a sample of it misses (some of them repeated, some NaNs, below and
    above the five)."""
    rng = np.random.default_rng(seed)
    x = rng.choice([-2.0, 0.0, 0.5, 3.0, -0.0], n)
    odd = np.concatenate([rng.standard_normal(strays // 2), np.repeat([7.25, -np.inf, -np.nan], strays // 6 + 1)])
    x[rng.choice(n, min(strays, n), replace=False)] = odd[:strays]
    return x


@pytest.mark.parametrize("n, strays", [(20_000, 1), (20_000, 30), (300_000, 2_000), (300_000, 40_000)])
def test_unique_of_few_values_and_strays(n, strays):
    # Strays are gathered beside the look at few keys, up to a share of the
    # input past which the keys are sorted; both give the set.
    x = few_values_with_strays(n, strays)
    assert np.array_equal(to_numpy(t.unique(to_ours(x))).view(np.uint64), np.unique(x.view(np.uint64)))


@pytest.mark.parametrize("n", [999, 70_001])
def test_unique_of_views_reads_them_as_the_whole_array(n):
    # Values in memory in order are taken where they lie; others are read
    # through their strides first.
    x = few_values_with_strays(2 * n, n // 3, seed=n)
    x[::7] = np.random.default_rng(n).standard_normal(len(x[::7]))
    for rows in (2, 7):
        m = x[: len(x) - len(x) % rows].reshape(rows, -1)
        got = t.unique(to_ours(m).T)
        assert np.array_equal(to_numpy(got).view(np.uint64), np.unique(m.T.view(np.uint64)))


# ---------------------------------------------------------------- unique_full

def test_unique_full_results_and_flags():
    a = t.ndarray([2.0, 1.0, 2.0, 3.0])
    assert lists(t.unique_full(a, True, True, True)) == [[1, 2, 3], [1, 0, 3], [1, 0, 1, 2], [1, 2, 1]]
    assert lists(t.unique_full(a)) == [[1, 2, 3]]
    assert lists(t.unique_full(a, return_counts=True)) == [[1, 2, 3], [1, 2, 1]]
    got = t.unique_full(t.ndarray([-0.0, 0.0]), return_counts=True)
    assert signs(got[0].tolist()) == [-1.0] and got[1].tolist() == [2.0]
    assert lists(t.unique_full(t.ndarray([0.0, 1e-16]), False, True, True)) == [[0.0], [0.0, 0.0], [2.0]]


def test_unique_full_inverse_reproduces_the_input():
    # equal infinities are one group; each NaN is a group of its own and its
    # inverse points at it
    x = [INF, 1.0, NAN, INF, -INF, 1.0, NAN]
    values, index, inverse, counts = t.unique_full(t.ndarray(x), True, True, True)
    v = values.tolist()
    assert v[:3] == [-INF, 1.0, INF] and all(math.isnan(e) for e in v[3:]) and len(v) == 5
    assert counts.tolist() == [1.0, 2.0, 2.0, 1.0, 1.0] and index.tolist() == [4.0, 1.0, 0.0, 2.0, 6.0]
    back = [v[int(i)] for i in inverse.tolist()]
    assert [bits(e) for e in back] == [bits(e) for e in x]


# ---------------------------------------------------------------- unique_axis

def test_unique_axis_on_a_vector_keeps_nans_apart():
    a = t.ndarray([3.0, 1.0, NAN, 1.0, NAN, 2.0])
    got = lists(t.unique_axis(a, 0, True, True, True))
    assert got[0][:3] == [1.0, 2.0, 3.0] and all(map(math.isnan, got[0][3:]))
    assert got[1:] == [[1, 5, 0, 2, 4], [2, 0, 3, 0, 4, 1], [2, 1, 1, 1, 1]]
    got = lists(t.unique_axis(a, 0, True, True, True, sorted=False))
    assert got[1:] == [[0, 1, 2, 4, 5], [0, 1, 2, 1, 3, 4], [1, 2, 1, 1, 1]]


@pytest.mark.parametrize("axis", [0, 1, -1, -2])
def test_unique_axis_matches_numpy_on_a_matrix(axis):
    x = np.array([[1.0, 2.0, 1.0], [1.0, 2.0, 1.0], [0.0, 5.0, 0.0], [1.0, 2.0, 1.0]])
    values, index, inverse, counts = np.unique(x, axis=axis, return_index=True, return_inverse=True,
                                               return_counts=True)
    got = lists(t.unique_axis(to_ours(x), axis, True, True, True))
    assert got == [values.tolist(), index.tolist(), inverse.ravel().tolist(), counts.tolist()]


def test_unique_axis_of_empty_slices_is_one_group():
    got = t.unique_axis(t.zeros((3, 0)), 0, True, True, True)
    assert [v.shape for v in got] == [(1, 0), (1,), (3,), (1,)]
    assert lists(got[1:]) == [[0.0], [0.0, 0.0, 0.0], [3.0]]
    assert [v.shape for v in t.unique_axis(t.zeros((0, 2)), 0, True, True, True)] == [(0, 2), (0,), (0,), (0,)]


@pytest.mark.parametrize("a, axis, error, text", [
    (t.ones((2, 3)), 2, ValueError, "axis 2 is out of bounds for array of dimension 2"),
    (t.ones((2, 3)), -3, ValueError, "axis -3 is out of bounds for array of dimension 2"),
    (t.ndarray(1.0), 0, ValueError, "axis argument to unique is not supported for 0-d arrays"),
    (t.ones((2,)), None, TypeError, None),
])
def test_unique_axis_errors(a, axis, error, text):
    with pytest.raises(error) as info:
        t.unique_axis(a, axis)
    if text:
        assert str(info.value) == text


@pytest.mark.parametrize("call", [
    lambda: t.unique_full(t.ones((2,)), 1),
    lambda: t.unique_axis(t.ones((2,)), 0, sorted=None),
    lambda: t.isin(t.ones((2,)), t.ones((2,)), invert=0),
    lambda: t.unique([1.0]),
])
def test_flags_take_booleans_only_and_arrays_only(call):
    with pytest.raises(TypeError):
        call()


# ---------------------------------------------------------------- unique_all_rs

def test_unique_all_rs():
    assert lists(t.unique_all_rs(t.ndarray([2.0, 1.0, 2.0, 3.0]))) == [[1, 2, 3], [1, 0, 3], [1, 0, 1, 2], [1, 2, 1]]
    got = lists(t.unique_all_rs(t.ndarray([-0.0, 0.0, NAN, NAN])))
    assert got[0][0] == 0.0 and signs(got[0])[0] == 1.0 and math.isnan(got[0][1])
    assert got[1:] == [[0, 2], [0, 0, 1, 1], [2, 2]]
    assert [v.shape for v in t.unique_all_rs(t.zeros((0,)))] == [(0,)] * 4


def test_unique_all_rs_counts_every_nan_against_its_kept_nan():
    # NaNs of both signs and other payloads: each counts against the NaN kept
    # for its run, never past the counts
    odd = struct.unpack("<d", struct.pack("<Q", 0x7FF8000000000123))[0]
    x = [NAN, 1.0, NEG_NAN, odd, NEG_NAN]
    values, index, inverse, counts = lists(t.unique_all_rs(t.ndarray(x)))
    assert values[1] == 1.0 and signs([values[0], values[2]]) == [-1.0, 1.0]
    assert inverse == [2, 1, 0, 2, 0] and counts == [2, 1, 2] and index == [2, 1, 0]
    values, index, inverse, counts = lists(t.unique_all_rs(t.ndarray([NAN, NEG_NAN, odd])))
    assert len(values) == 1 and inverse == [0, 0, 0] and counts == [3]


# ---------------------------------------------------------------- large inputs
# From 2^14 elements on, the sorts behind the unique forms and the set
# functions cut the keys into ranges on the pool. The sizes lie on both
# sides of that point, and the largest makes hundreds of ranges.

POOL_SORT = t._sort_limits()["kParallelSortMin"]
LARGE = [POOL_SORT - 1, POOL_SORT + 1, 300_007]
QUIET_NANS = np.array([0x7FF8000000000000, 0xFFF8000000000000, 0x7FF8000000000123, 0xFFF8000000000456],
                      dtype=np.uint64).view(np.float64)


def messy(n, nans=QUIET_NANS, seed=3):
    """Runs of ties, distinct values, both zeros, infinities and NaNs."""
    rng = np.random.default_rng(seed)
    x = np.round(rng.standard_normal(n) * 40.0)
    x[::3] = rng.standard_normal(len(x[::3]))
    pick = rng.random(n)
    x[pick < 0.04] = -0.0
    x[(pick >= 0.04) & (pick < 0.05)] = np.inf
    if len(nans):
        spots = (pick >= 0.05) & (pick < 0.08)
        x[spots] = rng.choice(nans, spots.sum())
    return x


def numpy_unique(x):
    return np.unique(x, return_index=True, return_inverse=True, return_counts=True, equal_nan=True)


@pytest.mark.parametrize("n", LARGE)
@pytest.mark.parametrize("layout", ["dense", "transposed", "one value"])
def test_unique_of_large_inputs_is_the_set_of_bit_patterns(n, layout):
    x = messy(n) if layout != "one value" else np.full(n, -0.0)
    ours = to_ours(x)
    if layout == "transposed":  # read through the strided walk
        x = x[: n - n % 7].reshape(7, -1).T
        ours = to_ours(x)
    got = to_numpy(t.unique(ours)).view(np.uint64)
    assert np.array_equal(got, np.unique(x.view(np.uint64)))


def few_keys(kind, n):
    """Inputs of a few distinct bit patterns, which unique finds from a
    sample and one look at every element, and of keys the sample may miss."""
    rng = np.random.default_rng(n)
    if kind == "signed zeros and NaNs":
        return rng.choice(np.concatenate([[0.0, -0.0], QUIET_NANS]), n)
    if kind == "128 keys":  # as many as the look takes
        return rng.integers(0, 128, n) * 0.5
    if kind == "129 keys":  # one more: the sort
        return rng.integers(0, 129, n) * 0.5
    x = np.full(n, 2.5)
    at = {"a rare key first": [0], "a rare key last": [n - 1], "rare keys spread": rng.integers(0, n, 5)}[kind]
    x[at] = [0.0, 7.0, 2.5000000000000004, -0.0, 1e300][: len(at)]  # +0.0: the bits of an empty slot
    return x


@pytest.mark.parametrize("n", LARGE)
@pytest.mark.parametrize("kind", ["signed zeros and NaNs", "128 keys", "129 keys", "a rare key first",
                                  "a rare key last", "rare keys spread"])
def test_unique_of_few_keys_is_the_set_of_bit_patterns(kind, n):
    x = few_keys(kind, n)
    got = to_numpy(t.unique(to_ours(x))).view(np.uint64)
    assert np.array_equal(got, np.unique(x.view(np.uint64)))


def heavy_keys(count, n):
    """Normal draws among a few repeated keys that fill most of the input,
    which unique sets apart before it sorts the rest."""
    rng = np.random.default_rng(count)
    keys = [0.0, -0.0] if count == 2 else np.arange(count) * 0.75 - 3.0
    x = rng.standard_normal(n)
    spots = rng.random(n) < 0.6
    x[spots] = rng.choice(keys, spots.sum())
    return x


# The rest of the smaller input is gathered and sorted on one thread, the
# larger one's on the pool.
@pytest.mark.parametrize("n", [100_003, 300_007])
@pytest.mark.parametrize("count", [2, 12], ids=["signed zeros", "twelve keys"])
@pytest.mark.parametrize("layout", ["dense", "transposed"])
def test_unique_of_inputs_mostly_a_few_keys(count, layout, n):
    x = heavy_keys(count, n)
    if layout == "transposed":  # read through the strided walk
        x = x[: x.size - x.size % 7].reshape(7, -1).T
    got = to_numpy(t.unique(to_ours(x))).view(np.uint64)
    assert np.array_equal(got, np.unique(x.view(np.uint64)))


@pytest.mark.parametrize("n", LARGE)
def test_unique_full_of_large_inputs(n):
    # numpy keeps the first of each run too (a stable sort when indices are
    # asked for) but makes one group of all NaNs; here each NaN is its own
    # group, after every number, in input order
    x = messy(n)
    values, index, inverse, counts = t.unique_full(to_ours(x), True, True, True)
    nan_at = np.flatnonzero(np.isnan(x))
    m = len(values.tolist()) - len(nan_at)
    v, i, inv, c = numpy_unique(x)
    assert_same_bits(values.__getitem_slice__(slice(0, m)), v[:-1])
    assert index.tolist() == i[:-1].tolist() + nan_at.tolist()
    assert counts.tolist() == c[:-1].tolist() + [1.0] * len(nan_at)
    expected = inv.astype(float)
    expected[nan_at] = m + np.arange(len(nan_at))
    assert inverse.tolist() == expected.tolist()


@pytest.mark.parametrize("n", LARGE)
def test_unique_all_rs_of_large_inputs(n):
    # with NaNs of one sign only the kept NaN stands for all of them, as
    # numpy's single NaN group does; -0.0 counts as +0.0
    x = messy(n, nans=QUIET_NANS[[0, 2]])
    values, index, inverse, counts = t.unique_all_rs(to_ours(x))
    v, i, inv, c = numpy_unique(np.where(x == 0.0, 0.0, x))
    assert_same_bits(values, v)
    assert [index.tolist(), inverse.tolist(), counts.tolist()] == [i.tolist(), inv.tolist(), c.tolist()]


@pytest.mark.parametrize("n", LARGE)
def test_unique_axis_of_a_large_vector(n):
    x = messy(n, nans=[])
    got = t.unique_axis(to_ours(x), 0, True, True, True)
    v, i, inv, c = numpy_unique(x)
    assert_same_bits(got[0], v)
    assert lists(got[1:]) == [i.tolist(), inv.tolist(), c.tolist()]


@pytest.mark.parametrize("n", LARGE)
def test_set_functions_of_large_inputs(n):
    a, b = messy(n, nans=[]), messy(n // 2 + 5, nans=[], seed=4)
    ours_a, ours_b = to_ours(a), to_ours(b)
    for ours, theirs in [(t.union1d, np.union1d), (t.intersect1d, np.intersect1d),
                         (t.setdiff1d, np.setdiff1d), (t.setxor1d, np.setxor1d)]:
        got = ours(ours_a, ours_b).tolist()
        assert got == theirs(a, b).tolist()
        assert all(math.copysign(1.0, e) == 1.0 for e in got if e == 0.0)


# ---------------------------------------------------------------- set functions

def set_form(values):
    """Members by total-order key after -0.0 -> +0.0: each number once, and
    for each run of NaNs (one per sign, or one in all without numbers) the
    NaN of smallest key."""
    values = [0.0 if v == 0.0 else v for v in values]
    members = {total_key(v) for v in values if not math.isnan(v)}
    nans = [v for v in values if math.isnan(v)]
    runs = [[v for v in nans if math.copysign(1.0, v) == s] for s in (-1.0, 1.0)] if members else [nans]
    return members | {min(total_key(v) for v in run) for run in runs if run}


def as_keys(values):
    return [total_key(v) for v in values]


@settings(max_examples=120, deadline=None)
@given(FLOATS, FLOATS)
def test_set_functions_agree_with_python_sets(a, b):
    fa, fb = set_form(a), set_form(b)
    cases = {
        t.intersect1d: fa & fb,
        t.setdiff1d: fa - fb,
        t.setxor1d: fa ^ fb,
    }
    for f, expected in cases.items():
        got = f(ours(a), ours(b)).tolist()
        assert as_keys(got) == sorted(expected)
    assert as_keys(t.union1d(ours(a), ours(b)).tolist()) == sorted(set_form(a + b))


@pytest.mark.parametrize("f, a, b, expected", [
    (t.union1d, [3.0, 1.0, 3.0], [[2.0, 1.0], [0.0, -0.0]], [0.0, 1.0, 2.0, 3.0]),
    (t.intersect1d, [1.0, 2.0, 2.0, 3.0], [2.0, 3.0, 4.0, 3.0], [2.0, 3.0]),
    (t.setdiff1d, [1.0, 2.0, 2.0, 3.0], [2.0, 3.0, 4.0, 3.0], [1.0]),
    (t.setxor1d, [1.0, 2.0, 2.0, 3.0], [2.0, 3.0, 4.0, 3.0], [1.0, 4.0]),
    (t.setdiff1d, [5.0, 1.0], [], [1.0, 5.0]),
    (t.setxor1d, [], [2.0, 2.0, 1.0], [1.0, 2.0]),
    (t.intersect1d, [1.0], [], []),
    (t.intersect1d, [-0.0], [0.0], [0.0]),
    (t.setdiff1d, [-0.0], [0.0], []),
])
def test_set_function_literals(f, a, b, expected):
    got = f(ours(a), ours(b)).tolist()
    assert got == expected and signs(got) == signs(expected)


def test_set_functions_keep_one_nan_per_sign():
    got = t.union1d(t.ndarray([NAN, 1.0]), t.ndarray([NEG_NAN])).tolist()
    assert got[1] == 1.0 and signs([got[0], got[2]]) == [-1.0, 1.0]
    got = t.union1d(t.ndarray([NAN]), t.ndarray([NEG_NAN])).tolist()
    assert len(got) == 1 and signs(got) == [-1.0]
    assert math.isnan(t.intersect1d(t.ndarray([NAN, 1.0]), t.ndarray([NAN])).tolist()[-1])
    assert t.setdiff1d(t.ndarray([NAN, 1.0]), t.ndarray([NAN])).tolist() == [1.0]


# ---------------------------------------------------------------- isin

@pytest.mark.parametrize("element, test, invert, expected", [
    ([[1.0, 2.0], [3.0, NAN]], [3.0, 1.0, 1.0], False, [[1.0, 0.0], [1.0, 0.0]]),
    ([[1.0, 2.0], [3.0, NAN]], [3.0, 1.0, 1.0], True, [[0.0, 1.0], [0.0, 1.0]]),
    ([-0.0, 0.0], [0.0], False, [1.0, 1.0]),
    ([-0.0, 0.0], [-0.0], False, [1.0, 1.0]),
    ([NAN], [NAN], False, [0.0]),
    ([1.0, NAN], [], False, [0.0, 0.0]),
    ([1.0, NAN], [], True, [1.0, 1.0]),
    (4.0, [4.0], False, 1.0),
])
def test_isin(element, test, invert, expected):
    assert t.isin(ours(element) if element != [] else t.zeros((0,)), ours(test), invert=invert).tolist() == expected


def test_isin_keeps_a_dense_operands_memory_order():
    element = np.arange(12.0).reshape(3, 4)
    got = t.isin(to_ours(element).T, ours([1.0, 6.0, 11.0]))
    assert got.tolist() == np.isin(element.T, [1.0, 6.0, 11.0]).astype(float).tolist()
    with pytest.raises(ValueError):  # a reshape refuses a column-major array, as it refuses the transpose
        got.reshape((12,))


@pytest.mark.parametrize("distinct", [15, 16, 17, 40])
def test_isin_scan_and_search_agree_with_numpy(distinct):
    rng = np.random.default_rng(distinct)
    test = np.concatenate([np.arange(distinct, dtype=float) * 1.5 - 7.0, [NAN] * 5, np.arange(distinct) * 1.5 - 7.0])
    element = rng.integers(-12, 30, (6, 7)) * 0.75
    got = t.isin(to_ours(element), to_ours(test))
    assert got.shape == (6, 7)
    assert got.tolist() == np.isin(element, test).astype(float).tolist()

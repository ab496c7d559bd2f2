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
from child import outputs_on_vector_paths, run_python
from oracle import assert_same_bits, to_numpy, to_ours

NAN = math.nan
INF = math.inf


def stable_sort(x, axis=-1):
    return np.sort(x, axis=axis, kind="stable")


def stable_argsort(x, axis=-1):
    return np.argsort(x, axis=axis, kind="stable").astype(float)


# Lengths on both sides of the quicksort's buffered partitions (256 keys on
# AVX2) and of the 1-D pieces sorted on the pool and merged (2 x 2^17).
LENGTHS = (0, 1, 7, 255, 256, 1000, 2 * (1 << 17) - 1, 2 * (1 << 17) + 3, 700_001)


def special_values(n, seed):
    """Rounded normals (many ties) mixed with NaNs of both signs, infinities,
    signed zeros and extremes."""
    rng = np.random.default_rng(seed)
    specials = rng.choice([NAN, -NAN, INF, -INF, 0.0, -0.0, 1.5, -2.0, 5e-324, 1e308], n)
    return np.where(rng.random(n) < 0.6, np.round(rng.standard_normal(n) * 4.0), specials)


@pytest.mark.parametrize("n", LENGTHS)
def test_sort_1d_matches_stable_sort_bit_for_bit(n):
    x = special_values(n, n)
    a = to_ours(x)
    assert_same_bits(t.sort(a), stable_sort(x))
    assert_same_bits(t.argsort(a), stable_argsort(x))


@pytest.mark.parametrize("shape, axis", [
    ((2, 3, 4), 1), ((2, 3, 4), 0), ((2, 3, 4), -1), ((5, 300), 0), ((300, 5), 1), ((3, 1000), -1),
    ((2, 0), -1), ((0, 3), 0), ((4, 1), 0), ((4, 1), 1), ((1, 7), 0), ((3, 1, 2), 1),
])
def test_sort_along_axis_matches_stable_sort(shape, axis):
    x = special_values(int(np.prod(shape)), 11).reshape(shape)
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
    x = special_values(int(np.prod(shape)), len(kth)).reshape(shape)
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

RANGE_CUT = 1 << 14
PAYLOAD_NANS = np.array([0x7FF8000000000000, 0xFFF8000000000000, 0x7FF0000000000001, 0xFFFFFFFFFFFFFFFF,
                         0x7FF8000000000123], dtype=np.uint64).view(np.float64)


def hostile(kind, n):
    rng = np.random.default_rng(n)
    normal = rng.standard_normal(n)
    if kind == "all equal":
        return np.full(n, 2.5)
    if kind == "sorted":
        return np.sort(normal)
    if kind == "reversed":
        return np.sort(normal)[::-1].copy()
    if kind == "mostly NaNs":
        return np.where(rng.random(n) < 0.9, rng.choice(PAYLOAD_NANS, n), normal)
    if kind == "signed zeros":
        return np.where(rng.random(n) < 0.8, rng.choice([0.0, -0.0], n), normal)
    if kind == "two values":
        return rng.choice([-1.0, 1.0], n)
    if kind == "clustered":  # nearly all within a thousand ulps of 1.0, a few spread far around them
        return np.where(rng.random(n) < 0.99, 1.0 + rng.integers(0, 1000, n) * 2.0**-52, normal * 1e6)
    if kind == "rare zeros, infinities and NaNs":  # most blocks of 256 hold none, some hold a few
        pick = rng.random(n)
        rare = np.concatenate([PAYLOAD_NANS, [0.0, -0.0, np.inf, -np.inf]])
        return np.where(pick < 0.002, rng.choice(rare, n), normal)
    # the ends of the order: infinities, the largest finite values and the
    # smallest subnormals beside ordinary ones
    return rng.choice([np.inf, -np.inf, 1.7976931348623157e308, -1.7976931348623157e308, 5e-324, -5e-324, 1.0], n)


def bits_of_stable_sort(x):
    """The stable order's values with their exact bits, NaN payloads included."""
    return x[np.argsort(x, kind="stable")].view(np.uint64)


@pytest.mark.parametrize("n", [RANGE_CUT - 1, RANGE_CUT, 3 * RANGE_CUT + 5, 200_003])
@pytest.mark.parametrize("kind", ["all equal", "sorted", "reversed", "mostly NaNs", "signed zeros", "two values",
                                  "clustered", "extremes"])
def test_sorts_of_hostile_inputs_keep_every_bit(kind, n):
    x = hostile(kind, n)
    a = to_ours(x)
    assert np.array_equal(to_numpy(t.sort(a)).view(np.uint64), bits_of_stable_sort(x))
    assert np.array_equal(to_numpy(t.argsort(a)), stable_argsort(x))
    assert np.array_equal(to_numpy(t.unique(a)).view(np.uint64), np.unique(x.view(np.uint64)))


@pytest.mark.parametrize("threads", ["1", "2", "3"])
def test_small_pools_sort_to_the_same_bytes(threads):
    # With a pool of one thread the 1-D sorts skip the key ranges at every
    # size and sort where the values lie (sort_complex in the input's own
    # copy), taking zeros and NaNs aside block by block; pools of two and
    # three sort in as many ranges, split by one splitter or two (beside a
    # run of one key; sorted input and input of one key take the key ranges).
    kinds = ["all equal", "sorted", "reversed", "two values", "mostly NaNs", "signed zeros",
             "rare zeros, infinities and NaNs", "extremes"]
    sizes = (RANGE_CUT - 1, RANGE_CUT, 3 * RANGE_CUT + 5, 70_001)  # the last split on the way in
    script = f"""
        import hashlib, json, telo_hub as t
        from oracle import to_numpy, to_ours
        from test_sorting import hostile
        digests = {{}}
        for kind in {kinds!r}:
            for n in {sizes!r}:
                a = to_ours(hostile(kind, n))
                for name, r in (("sort", t.sort(a)), ("sort_complex", t.sort_complex(a)),
                                ("argsort", t.argsort(a)), ("unique", t.unique(a))):
                    digests[f"{{kind}} {{n}} {{name}}"] = hashlib.sha256(to_numpy(r).tobytes()).hexdigest()
        print(json.dumps(digests))
    """
    got = json.loads(run_python(script, TELO_HUB_NUM_THREADS=threads))
    for kind in kinds:
        for n in sizes:
            x = hostile(kind, n)
            sorted_bytes = bits_of_stable_sort(x).tobytes()
            expected = {"sort": sorted_bytes, "sort_complex": sorted_bytes, "argsort": stable_argsort(x).tobytes(),
                        "unique": np.unique(x.view(np.uint64)).tobytes()}
            for name, data in expected.items():
                assert got[f"{kind} {n} {name}"] == hashlib.sha256(data).hexdigest(), (kind, n, name)


@pytest.mark.parametrize("shape, axis", [((40, 1000), -1), ((1000, 40), 0), ((3, 9), 1)])
def test_lanes_keep_nan_payloads_and_zero_signs(shape, axis):
    x = hostile("mostly NaNs", int(np.prod(shape))).reshape(shape)
    x[::2] = hostile("signed zeros", x[::2].size).reshape(x[::2].shape)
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
                   t.sort(matrix, 0), t.argsort(matrix, 1)]
        print(hashlib.sha256(b"".join(np.array(r.tolist()).tobytes() for r in results)).hexdigest())
    """
    digests = outputs_on_vector_paths(script)
    assert len(set(digests.values())) == 1, digests

"""The comparison and logic group: elementwise comparisons, logical and
extremum functions, the tolerance tests and the whole-array tests."""
import math
import operator

import numpy as np
import pytest

import telo_hub as t
from oracle import assert_same_bits, outputs_on_vector_paths, to_numpy, to_ours

NAN, INF = math.nan, math.inf


def binary(name, a, b, **kw):
    return getattr(t, name)(to_ours(np.asarray(a, dtype=float)), to_ours(np.asarray(b, dtype=float)), **kw)


@pytest.mark.parametrize("name, a, b, expected", [
    ("equal", [1.0, NAN, INF, 1.0, -INF, INF], [1.0 + 1e-13, NAN, INF, 1.1, -INF, -INF], [1, 0, 1, 0, 1, 0]),
    ("not_equal", [1.0, NAN, INF, 1.0, -INF, INF], [1.0 + 1e-13, NAN, INF, 1.1, -INF, -INF], [0, 0, 0, 1, 0, 1]),
    ("less", [1.0, 2.0, NAN, -0.0], [2.0, 1.0, 1.0, 0.0], [1, 0, 0, 0]),
    ("less_equal", [1.0, 2.0, NAN, -0.0], [2.0, 1.0, 1.0, 0.0], [1, 0, 0, 1]),
    ("greater", [1.0, 2.0, NAN], [2.0, 1.0, 1.0], [0, 1, 0]),
    ("greater_equal", [1.0, 2.0, NAN], [1.0, 1.0, NAN], [1, 1, 0]),
    ("logical_and", [-0.0, NAN, NAN, 5e-324], [1.0, 0.0, NAN, 1.0], [0, 0, 1, 1]),
    ("logical_or", [-0.0, NAN, 0.0], [1.0, 0.0, -0.0], [1, 1, 0]),
    ("logical_xor", [-0.0, NAN, 0.0], [1.0, INF, 0.0], [1, 0, 0]),
    ("maximum", [NAN, 1.0, -0.0, 0.0, -INF], [1.0, NAN, 0.0, -0.0, NAN], [1.0, 1.0, 0.0, 0.0, -INF]),
    ("minimum", [NAN, 1.0, -0.0, 0.0], [1.0, NAN, 0.0, -0.0], [1.0, 1.0, -0.0, -0.0]),
])
def test_elementwise_rules(name, a, b, expected):
    assert_same_bits(binary(name, a, b), expected)


def test_maximum_of_two_nans_is_the_first_made_quiet():
    signalling = np.array([0x7FF0000000000001], dtype=np.uint64).view(float)
    got = to_numpy(binary("maximum", signalling, [NAN])).view(np.uint64)
    assert got[0] == 0x7FF8000000000001


SPECIAL_BITS = np.array([0x7FF0000000000001, 0xFFF0000000000002, 0x7FF8000000000003, 0xFFF8000000000000,
                         0x0000000000000000, 0x8000000000000000, 0x7FF0000000000000, 0xFFF0000000000000,
                         0x3FF0000000000000, 0xBFF0000000000000, 0x0000000000000001, 0xC004000000000000],
                        dtype=np.uint64)


def extremum_bits(name, a, b):
    """maximumNumber / minimumNumber on bit patterns: a NaN loses to a
    number, two NaNs give the first made quiet, +0.0 ranks above -0.0."""
    x, y = np.array([a, b], dtype=np.uint64).view(float)
    if x != x:
        return a | (1 << 51) if y != y else b
    if y != y or x == y == 0.0 and (a == 0) == (name == "maximum"):
        return a
    if x == y:
        return b
    return a if (x > y) == (name == "maximum") else b


def extremum_edges(name):
    """Every pair of special values in every vector lane and in the tails:
    the pairs shifted by 0 to 8 places, and each special as a 0-d operand on
    either side of all of them."""
    pairs_a, pairs_b = np.repeat(SPECIAL_BITS, len(SPECIAL_BITS)), np.tile(SPECIAL_BITS, len(SPECIAL_BITS))
    out = []
    for shift in range(9):
        a = np.concatenate([np.full(shift, 0x3FF8000000000000, dtype=np.uint64), pairs_a]).view(float)
        b = np.concatenate([np.full(shift, 0x4000000000000000, dtype=np.uint64), pairs_b]).view(float)
        out.append(getattr(t, name)(to_ours(a), to_ours(b)))
    for s in SPECIAL_BITS.view(float):
        out.append(getattr(t, name)(to_ours(SPECIAL_BITS.view(float)), t.ndarray(s)))
        out.append(getattr(t, name)(t.ndarray(s), to_ours(SPECIAL_BITS.view(float))))
    return [to_numpy(r).view(np.uint64).tolist() for r in out]


@pytest.mark.parametrize("name", ["maximum", "minimum"])
def test_extrema_of_every_pair_of_specials_to_the_bit(name):
    got = extremum_edges(name)
    pairs = [(int(a), int(b)) for a in SPECIAL_BITS for b in SPECIAL_BITS]
    for shift in range(9):
        assert got[shift][shift:] == [extremum_bits(name, a, b) for a, b in pairs], shift
    for k, s in enumerate(SPECIAL_BITS.tolist()):
        assert got[9 + 2 * k] == [extremum_bits(name, int(a), s) for a in SPECIAL_BITS], hex(s)
        assert got[10 + 2 * k] == [extremum_bits(name, s, int(b)) for b in SPECIAL_BITS], hex(s)


def test_every_vector_path_gives_the_same_extrema_bits():
    outputs = outputs_on_vector_paths("test_logic", '[m.extremum_edges(n) for n in ("maximum", "minimum")]')
    assert outputs["baseline"] == outputs["avx2"] == outputs[""]


@pytest.mark.parametrize("name", ["maximum", "minimum", "logical_and", "logical_xor", "less", "equal"])
def test_elementwise_against_numpy_with_broadcasting(name):
    rng = np.random.default_rng(2)
    a, b = rng.integers(-2, 3, (40, 1, 7)).astype(float), rng.integers(-2, 3, (6, 7)).astype(float)
    expected = getattr(np, name)(a, b).astype(float)
    assert_same_bits(binary(name, a, b), expected)
    a2, b2 = a[:, 0, :], b[:1, :]
    assert_same_bits(getattr(t, name)(to_ours(a2.T).T, to_ours(b2)), getattr(np, name)(a2, b2).astype(float))


def test_complex_arguments_are_read_as_their_real_parts():
    z = to_ours(np.array([1 + 5j, 0 + 1j, complex(0.0, NAN)]))
    assert_same_bits(t.isnan(z), [0, 0, 0])
    assert t.any(to_ours(np.array([0 + 1j, 0 - 3j]))) is False


COMPARISON_FUNCTIONS = [
    ("equal", operator.eq), ("not_equal", operator.ne), ("less", operator.lt),
    ("less_equal", operator.le), ("greater", operator.gt), ("greater_equal", operator.ge),
]
COMPLEX_LEFT = [1 + 5j, 2, 3 - 1j, complex(INF, 1), complex(INF, 1), complex(-INF, 0), complex(INF, 0),
                complex(1, NAN), 1 + 5e-13j, complex(0, -INF), 2 - 1j, -0.0]
COMPLEX_RIGHT = [1, 2, 3, complex(INF, 1), complex(INF, 2), complex(-INF, 0), complex(-INF, 0),
                 complex(1, NAN), 1, complex(0, -INF), 2 + 1j, 0.0]


# A function and its operator give the same bits on every road: complex
# operands compare both parts, a real one counts as having zero imaginary
# parts, and either side may be a zero-dimensional array.
@pytest.mark.parametrize("name, op", COMPARISON_FUNCTIONS, ids=[c[0] for c in COMPARISON_FUNCTIONS])
def test_comparison_functions_give_the_operators_values(name, op):
    f = getattr(t, name)
    c, r = t.ndarray([1 + 5j, 2, 3 - 1j]), t.ndarray([1.0, 2.0, 3.0])
    assert f(c, r).tolist() == op(c, r).tolist()
    z, w = to_ours(np.array(COMPLEX_LEFT)), to_ours(np.array(COMPLEX_RIGHT))
    w_real = to_ours(np.array(COMPLEX_RIGHT).real)
    pairs = [(z, w), (w, z), (z, w_real), (w_real, z), (z, t.ndarray(2.0)), (t.ndarray(2.0), z),
             (t.ndarray(2 - 1j), w_real), (w_real, t.ndarray(2 - 1j)), (z, t.ndarray(complex(INF, 1)))]
    for a, b in pairs:
        got = f(a, b)
        assert got.dtype == "float64"
        assert to_numpy(got).tobytes() == to_numpy(op(a, b)).tobytes()
    # real operands on the pool, against the operator and numpy's ordering
    n = 262144 + 3
    rng = np.random.default_rng(9)
    x, y = rng.integers(-2, 3, n).astype(float), rng.integers(-2, 3, n).astype(float)
    x[::7], y[::7], y[::14], x[::11] = INF, INF, -INF, NAN
    a, b = to_ours(x), to_ours(y)
    for left, right in ((a, b), (b, a), (a, t.ndarray(1.0)), (t.ndarray(1.0), a)):
        assert to_numpy(f(left, right)).tobytes() == to_numpy(op(left, right)).tobytes()
    if name not in ("equal", "not_equal"):  # numpy has no tolerance
        assert_same_bits(f(a, b), op(x, y).astype(float))


def test_comparison_functions_on_complex_values():
    c = t.ndarray([1 + 5j, 2, 3 - 1j])
    r = t.ndarray([1.0, 2.0, 3.0])
    assert_same_bits(t.equal(c, r), [0, 1, 0])
    assert_same_bits(t.not_equal(r, c), [1, 0, 1])
    assert_same_bits(t.less(c, r), [0, 0, 1])  # real part first, then imaginary part
    assert_same_bits(t.greater_equal(c, r), [1, 1, 0])
    with pytest.raises(ValueError, match=r"^Incompatible shapes for broadcasting: \[3\] and \[2\]$"):
        t.equal(c, t.ndarray([1.0, 2.0]))


@pytest.mark.parametrize("a, b, kw, expected", [
    (1.0, 2.0, dict(rtol=0.5, atol=0.0), 1.0),
    (2.0, 1.0, dict(rtol=0.5, atol=0.0), 0.0),
    (0.0, 1e-9, {}, 1.0),
    (0.0, 1e-08, {}, 1.0),
    (NAN, NAN, {}, 0.0),
    (INF, INF, {}, 1.0),
    (-INF, -INF, {}, 1.0),
    (1.0, INF, {}, 0.0),
    (INF, 1.0, {}, 0.0),
    (INF, -INF, {}, 0.0),
    (2.5, 2.5, dict(rtol=0.0, atol=0.0), 1.0),
    (2.5, 2.5000000000000004, dict(rtol=0.0, atol=0.0), 0.0),
    (1.0, 1.1, dict(rtol=NAN), 0.0),
])
def test_isclose(a, b, kw, expected):
    assert_same_bits(binary("isclose", [a], [b], **kw), [expected])


def test_isclose_finite_pairs_equal_numpy_and_keep_operand_order():
    rng = np.random.default_rng(4)
    a = rng.standard_normal(3000)
    b = a + rng.standard_normal(3000) * 1e-5
    assert_same_bits(binary("isclose", a, b), np.isclose(a, b).astype(float))
    n = 262144
    small = to_ours(np.full(n, 1e-3))
    assert to_numpy(t.isclose(t.ndarray(0.0), small, rtol=1.0, atol=0.0)).min() == 1.0
    assert to_numpy(t.isclose(small, t.ndarray(0.0), rtol=1.0, atol=0.0)).max() == 0.0


def test_tolerances_must_be_numbers():
    a = t.ndarray([1.0])
    with pytest.raises(TypeError) as e:
        t.isclose(a, a, rtol=None)
    assert "rtol" in "".join(getattr(e.value, "__notes__", []))
    with pytest.raises(TypeError):
        t.allclose(a, a)


@pytest.mark.parametrize("a, b, expected", [
    ([1.0, 2.0], [1.0, 2.0, 3.0], False),
    (np.arange(6.0).reshape(2, 3), np.arange(6.0), True),
    ([NAN], [0.0], False),
    ([NAN], [NAN], False),
    ([INF, -INF], [INF, -INF], True),
    ([1.0], [INF], False),
    (np.zeros(0), np.zeros(0), True),
    ([1.0, 2.0], [1.0, 2.1], False),
])
def test_allclose(a, b, expected):
    assert binary("allclose", a, b, rtol=1e-05, atol=1e-08) is expected


def test_allclose_reads_logical_order():
    m = np.arange(12.0).reshape(3, 4)
    ours = to_ours(m)
    assert t.allclose(ours.T, to_ours(m.T.ravel()), 0.0, 0.0) is True
    assert t.allclose(ours.T, ours, 0.0, 0.0) is False


@pytest.mark.parametrize("a, b, expected", [
    ([NAN], [NAN], False),
    ([0.0], [-0.0], True),
    ([1.0, 2.0, 3.0], [[1.0, 2.0, 3.0]], False),
    ([1.0], [1.0 + 1e-13], False),
    (np.zeros((0, 2)), np.zeros((0, 2)), True),
    (np.arange(5000.0), np.arange(5000.0), True),
])
def test_array_equal(a, b, expected):
    assert binary("array_equal", a, b) is expected


@pytest.mark.parametrize("values, all_, any_", [
    (np.zeros(0), True, False),
    ([NAN], True, True),
    ([1.0, -0.0], False, True),
    ([0.0, -0.0], False, False),
    (np.r_[np.ones(5000), 0.0], False, True),
    (np.r_[np.zeros(5000), 2.0], False, True),
    (3.0, True, True),
])
def test_all_and_any(values, all_, any_):
    a = to_ours(np.asarray(values, dtype=float))
    assert t.all(a) is all_ and a.all() is all_
    assert t.any(a) is any_ and a.any() is any_


def test_all_and_any_read_transposed_arrays():
    m = np.ones((50, 40))
    m[49, 0] = 0.0
    ours = to_ours(m).T
    assert ours.all() is False and ours.any() is True
    with pytest.raises(TypeError):
        ours.all(0)


def test_predicates():
    x = [NAN, INF, -INF, 0.0, -1e308, 5e-324]
    assert_same_bits(t.isnan(to_ours(x)), [1, 0, 0, 0, 0, 0])
    assert_same_bits(t.isinf(to_ours(x)), [0, 1, 1, 0, 0, 0])
    assert_same_bits(t.isfinite(to_ours(x)), [0, 0, 0, 1, 1, 1])


@pytest.mark.parametrize("name", ["maximum", "minimum", "logical_or", "isclose", "greater"])
def test_scalar_on_either_side_equals_the_pairwise_kernel(name):
    n = 262144 + 3
    x = np.random.default_rng(8).integers(-3, 4, n).astype(float)
    x[::11] = NAN
    f = getattr(t, name)
    full = to_ours(np.full(n, 1.0))
    assert to_numpy(f(to_ours(x), t.ndarray(1.0))).tobytes() == to_numpy(f(to_ours(x), full)).tobytes()
    assert to_numpy(f(t.ndarray(1.0), to_ours(x))).tobytes() == to_numpy(f(full, to_ours(x))).tobytes()

"""The polynomial group: coefficient lists, highest power first. The
arithmetic is fixed to the bit, so plain Python floats (IEEE doubles, no
fused multiply-add) are the reference where the written order is simple."""
import math

import numpy as np
import pytest

import telo_hub as t
from oracle import assert_same_bits

A = t.ndarray


def arr(values):
    return t.zeros(0) if len(values) == 0 else A(list(values))


def power(x, e):
    r = x if e & 1 else 1.0
    e >>= 1
    while e:
        x = x * x
        if e & 1:
            r = r * x
        e >>= 1
    return r


def polyval_ref(coef, xs):
    d = len(coef) - 1
    out = []
    for x in xs:
        v = 0.0
        for j, c in enumerate(coef):
            v = v + c * power(x, d - j)
        out.append(v)
    return out


def test_registration_order_and_signatures():
    names = ["polyval_rs", "polyder_rs", "polyint_rs", "polyroots_rs", "polyfit_rs", "polyadd", "polysub", "polymul"]
    start = t.__all__.index("polyval_rs")
    assert t.__all__[start:start + 8] == names
    assert t.polyint_rs.__text_signature__ == "(coef, m=1, k=0.0)"
    assert t.__all__.index("binary_repr") < start


@pytest.mark.parametrize("degree", [0, 1, 5, 17])
def test_polyval_by_binary_powering(degree):
    rng = np.random.default_rng(degree)
    coef = [float(c) for c in rng.standard_normal(degree + 1)]
    xs = [float(x) for x in rng.standard_normal(12) * 3] + [0.0, -0.0, math.inf, -math.inf, math.nan, 1e200]
    with np.errstate(all="ignore"):
        got = t.polyval_rs(arr(coef), A(xs))
    assert_same_bits(got, polyval_ref(coef, xs))


def test_polyval_keeps_the_shape_of_x():
    got = t.polyval_rs(A([1, 0, -1]), A([[1, 2], [3, 4]]))
    assert got.shape == (2, 2) and got.tolist() == [[0.0, 3.0], [8.0, 15.0]]
    assert t.polyval_rs(t.zeros(0), A([[1.0, 2.0]])).tolist() == [[0.0, 0.0]]
    zero_d = t.polyval_rs(A([2.0, 1.0]), A(3.0))
    assert zero_d.shape == () and zero_d.tolist() == 7.0
    assert t.polyval_rs(A([1.0]), A([math.nan])).tolist() == [1.0]  # x^0 is 1.0 for NaN too


@pytest.mark.parametrize(
    "f, a, b, expected",
    [
        (t.polyadd, [1, 2, 3], [10, 20], [1, 12, 23]),
        (t.polysub, [1, 2, 3], [10, 20], [1, -8, -17]),
        (t.polysub, [10], [1, 2], [-1, 8]),
        (t.polyadd, [], [], []),
        (t.polymul, [1, 1], [1, -1], [1, 0, -1]),
        (t.polymul, [], [1, 2, 3], [0, 0]),
        (t.polymul, [4], [], []),
        (t.polymul, [], [], []),
    ],
)
def test_add_subtract_multiply(f, a, b, expected):
    assert f(arr(a), arr(b)).tolist() == expected


def test_polymul_accumulates_in_order():
    rng = np.random.default_rng(4)
    a, b = list(rng.standard_normal(9)), list(rng.standard_normal(6))
    r = [0.0] * 14
    for j in range(9):
        for i in range(6):
            r[j + i] = r[j + i] + a[j] * b[i]
    assert_same_bits(t.polymul(A(a), A(b)), r)


@pytest.mark.parametrize(
    "coef, m, expected",
    [
        ([3, 2, 1], None, [6, 2]), ([3, 2, 1], 3, [0.0]), ([3, 2, 1], 0, [3, 2, 1]), ([7], 1, [0.0]),
        ([], 1, []), ([], 0, []), ([1, 1, 1, 1], 2, [6, 2]),
        ([3, 2, 1], 2**64 - 1, [0.0]),  # stops at [0.0]: no work per remaining step
    ],
)
def test_polyder(coef, m, expected):
    args = (arr(coef),) if m is None else (arr(coef), m)
    assert t.polyder_rs(*args).tolist() == expected


@pytest.mark.parametrize(
    "coef, m, k, expected",
    [
        ([3, 2, 1], 1, 0.0, [1, 1, 1, 0]), ([3, 2, 1], 2, 5, [0.25, 1 / 3, 0.5, 5, 5]), ([], 1, 2.0, [2.0]),
        ([], 3, 0.0, [0.0, 0.0, 0.0]), ([4, 5], 0, 9.0, [4, 5]),
    ],
)
def test_polyint(coef, m, k, expected):
    assert t.polyint_rs(arr(coef), m, k).tolist() == expected


@pytest.mark.parametrize("m", [2**64 - 1, 2**62])
def test_polyint_beyond_memory_is_refused(m):
    with pytest.raises(MemoryError):
        t.polyint_rs(A([1.0, 2.0]), m)


def test_polyfit_agrees_with_least_squares():
    rng = np.random.default_rng(8)
    x = rng.uniform(-2, 2, 40)
    y = 3 * x**3 - x + 0.5 + rng.standard_normal(40) * 0.01
    got = np.array(t.polyfit_rs(A(list(x)), A(list(y)), 3).tolist())
    np.testing.assert_allclose(got, np.polyfit(x, y, 3), rtol=1e-9, atol=1e-9)


def test_polyfit_with_more_unknowns_than_points():
    got = t.polyfit_rs(A([0, 1, 2]), A([1, 3, 5]), 1).tolist()
    np.testing.assert_allclose(got, [2, 1], atol=1e-12)
    got = np.array(t.polyfit_rs(A([0, 1, 2]), A([1, 3, 5]), 5).tolist())
    np.testing.assert_allclose(got, [-1.75, 3.75, 0, 0, 0, 1], atol=1e-9)
    np.testing.assert_allclose(np.polyval(got, [0, 1, 2]), [1, 3, 5], atol=1e-9)


@pytest.mark.parametrize(
    "args, error, note",
    [
        (([0.0, 1.0, 2.0], [1.0, 3.0], 1), ValueError, None),
        (([0.0, 1.0], [1.0, 3.0], 2**64 - 1), MemoryError, None),
        (([0.0, 1.0], [1.0, 3.0], 2**40), MemoryError, None),
        (([0.0, 1.0], [1.0, 3.0], -1), OverflowError, "deg"),
    ],
)
def test_polyfit_refusals(args, error, note):
    x, y, deg = args
    with pytest.raises(error) as info:
        t.polyfit_rs(A(x), A(y), deg)
    assert getattr(info.value, "__notes__", None) == ([f"while processing '{note}'"] if note else None)


@pytest.mark.parametrize(
    "coef, expected",
    [
        ([], []), ([5], []), ([2, -4], [2.0]), ([1, -3, 2], [2.0, 1.0]), ([1, 0, 1], [-0.0, 1.0]),
        ([1, 1e8, 1], [-1e-08, -1e8]), ([1, -1e8, 1], [1e8, 1e-08]), ([2, 0, 0], [0.0, -0.0]),
        ([1, 0, 0, -1], [0.0, 0.0, 0.0]),
    ],
)
def test_polyroots_exact_cases(coef, expected):
    assert_same_bits(t.polyroots_rs(arr(coef)), expected)


def test_polyroots_of_a_cubic_by_the_sweeps():
    got = t.polyroots_rs(A([1, -6, 11, -6])).tolist()
    np.testing.assert_allclose(got, [3, 2, 1], atol=1e-9)
    with np.errstate(all="ignore"):
        assert not np.isfinite(t.polyroots_rs(A([0, 1, 2])).tolist()).all()


def test_arguments():
    c = A([1 + 5j, 2.0])  # the imaginary part is ignored
    assert t.polyval_rs(c, A([2.0])).tolist() == [4.0]
    with pytest.raises(TypeError) as info:
        t.polyadd(A([1.0]), [1.0])
    assert info.value.__notes__ == ["while processing 'b'"]
    with pytest.raises(TypeError) as info:
        t.polyint_rs(A([1.0]), 1, "k")
    assert info.value.__notes__ == ["while processing 'k'"]
    assert t.polyint_rs(coef=A([2.0]), k=1).tolist() == [2.0, 1.0]

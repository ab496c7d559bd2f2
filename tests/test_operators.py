"""The ndarray operators: + - * / ** with arrays and numbers, the rich
comparisons, unary minus and abs()."""
import math
import operator
from fractions import Fraction

import numpy as np
import pytest

import telo_hub as t
from oracle import assert_same_bits, assert_within_one_ulp, to_ours
from together import hammer

SPECIAL = np.array([0.0, -0.0, 1.0, -2.5, np.nan, np.inf, -np.inf, 1e308, 5e-324, 3.0, 1e-13, -1e-300])
ARITHMETIC = [operator.add, operator.sub, operator.mul, operator.truediv]
COMPARISONS = [operator.lt, operator.le, operator.gt, operator.ge]


def numbers(n, seed=0):
    x = np.random.default_rng(seed).standard_normal(n)
    x[: min(n, SPECIAL.size)] = SPECIAL[: min(n, SPECIAL.size)]
    return x


@pytest.mark.parametrize("op", ARITHMETIC + [operator.pow], ids=lambda f: f.__name__)
@pytest.mark.parametrize("n", [0, 12, 262143, 262144], ids=str)
@pytest.mark.parametrize("s", [2.5, -0.0, np.nan, 3])
def test_array_with_number(op, n, s):
    x = numbers(n)
    a = to_ours(x)
    check = assert_within_one_ulp if op is operator.pow else assert_same_bits
    with np.errstate(all="ignore"):
        check(op(a, s), op(x, float(s)))
        if op is not operator.pow:
            check(op(s, a), op(float(s), x))


@pytest.mark.parametrize("op", ARITHMETIC + [operator.pow], ids=lambda f: f.__name__)
@pytest.mark.parametrize("sa, sb", [((12,), (12,)), ((), (12,)), ((12,), ()), ((3, 1), (1, 4)), ((512, 512), (512,)),
                                    ((), (262144,)), ((262144,), ())], ids=str)
def test_array_with_array_forward_and_reflected(op, sa, sb):
    x, y = numbers(int(np.prod(sa)), 1).reshape(sa), numbers(int(np.prod(sb)), 2).reshape(sb)
    a, b = to_ours(x), to_ours(y)
    check = assert_within_one_ulp if op is operator.pow else assert_same_bits
    with np.errstate(all="ignore"):
        check(op(a, b), op(x, y))
    if op is not operator.pow:
        # the reflected slot computes other op self with self on the right
        name = {operator.add: "__radd__", operator.sub: "__rsub__", operator.mul: "__rmul__",
                operator.truediv: "__rtruediv__"}[op]
        with np.errstate(all="ignore"):
            assert_same_bits(getattr(a, name)(b), op(y, x))


def test_reflected_examples():
    a = t.ndarray([1.0, 2.0])
    assert (2.0 - a).tolist() == [1.0, 0.0]
    assert (1.0 / t.ndarray([0.0, -0.0, 4.0])).tolist() == [math.inf, -math.inf, 0.25]
    assert t.ndarray([1.0, 2.0]).__rsub__(t.ndarray([10.0, 20.0])).tolist() == [9.0, 18.0]
    assert t.ndarray(1.0).__rsub__(t.ndarray([10.0, 20.0])).tolist() == [9.0, 19.0]


@pytest.mark.parametrize("s", [True, 3, 2**53 + 1])
def test_numbers_through_the_float_conversion(s):
    assert (t.ndarray([1.0]) + s).tolist() == [1.0 + float(s)]


def test_objects_with_float():
    class Half:
        def __float__(self):
            return 0.5

    assert (t.ndarray([1.0]) * Half()).tolist() == [0.5]


def test_zero_dimensional_results():
    r = t.ndarray(3.0) + 2
    assert r.shape == () and r.tolist() == 5.0
    e = t.ndarray([]) * 2.0
    assert e.shape == (0,)


UNSUPPORTED = [
    ("a + 10**400", lambda a: a + 10**400),
    ("[1, 2] + a", lambda a: [1, 2] + a),
    ("a * [1, 2]", lambda a: a * [1, 2]),
    ("a + 'x'", lambda a: a + "x"),
    ("'x' * a", lambda a: "x" * a),
    ("a ** 1j", lambda a: a ** 1j),
    ("a ** [1, 2]", lambda a: a ** [1, 2]),
    ("a == None", lambda a: a == None),  # noqa: E711
    ("a != 's'", lambda a: a != "s"),
    ("a < [1]", lambda a: a < [1]),
    ("a == 1j", lambda a: a == 1j),
    ("complex ** 2", lambda a: t.ndarray([1j]) ** 2),
    ("a ** complex", lambda a: a ** t.ndarray([1j])),
    ("a < complex64", lambda a: a < np.complex64(1 + 2j)),
    ("a ** complex64", lambda a: a ** np.complex64(2 + 0j)),
]


@pytest.mark.parametrize("expr", UNSUPPORTED, ids=[u[0] for u in UNSUPPORTED])
def test_unsupported_operands(expr):
    with pytest.raises(TypeError, match="^Unsupported operand type$"):
        expr[1](t.ndarray([1.0, 2.0]))


def test_power_declines_a_modulus_and_a_number_base():
    a = t.ndarray([1.0, 2.0])
    assert (a ** 2).tolist() == pow(a, 2, None).tolist() == [1.0, 4.0]
    with pytest.raises(TypeError, match="unsupported operand type"):
        pow(a, 2, 5)
    with pytest.raises(TypeError, match="unsupported operand type"):
        2 ** a


def test_augmented_assignment_rebinds():
    a = t.ndarray([1.0, 2.0])
    before = a
    a += 1
    assert a is not before and before.tolist() == [1.0, 2.0] and a.tolist() == [2.0, 3.0]


def test_shape_errors():
    with pytest.raises(ValueError, match=r"^Incompatible shapes for broadcasting: \[2\] and \[3\]$"):
        t.ndarray([1.0, 2.0]) + t.ndarray([1.0, 2.0, 3.0])
    with pytest.raises(ValueError, match=r"^operands could not be broadcast together with shapes \[2\] \[3\]$"):
        t.ndarray([1.0, 2.0]) + t.ndarray([1j, 2, 3])
    # a comparison keeps its own wording whatever the operands' kind
    for op in (operator.eq, operator.lt):
        with pytest.raises(ValueError, match=r"^Incompatible shapes for broadcasting: \[2\] and \[3\]$"):
            op(t.ndarray([1.0, 2.0]), t.ndarray([1j, 2, 3]))


# ---------------------------------------------------------------- comparisons

TOLERANCE_CASES = (
    [0.0, 0.0, 1.0, np.nan, np.inf, -np.inf, np.inf, np.nan, -0.0, 8192.0, 8192.0],
    [1e-12, 9e-13, 1.0, np.nan, np.inf, -np.inf, -np.inf, np.inf, 0.0, np.nextafter(8192.0, 0),
     np.nextafter(8192.0, 9000)],
    [0.0, 1.0, 1.0, 0.0, 1.0, 1.0, 0.0, 0.0, 1.0, 1.0, 0.0],  # ==
    [1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0],  # !=
)


# The operators and the functions `equal` and `not_equal` are one rule; each
# pair is checked in both orders (the rule is symmetric).
@pytest.mark.parametrize("lengths", [1, 300000], ids=["serial", "parallel"])
def test_tolerant_equality(lengths):
    x, y, eq, ne = (np.tile(v, lengths) for v in TOLERANCE_CASES)
    a, b = to_ours(x), to_ours(y)
    for op, function, expected in ((operator.eq, t.equal, eq), (operator.ne, t.not_equal, ne)):
        for left, right in ((a, b), (b, a)):
            assert_same_bits(op(left, right), expected)
            assert_same_bits(function(left, right), expected)
    # with the second operand as a number, and as a zero-dimensional array on either side
    for i in range(len(TOLERANCE_CASES[0])):
        xi = to_ours(np.full(lengths, x[i]))
        yi = t.ndarray(float(y[i]))
        for op, function, expected in ((operator.eq, t.equal, eq[i]), (operator.ne, t.not_equal, ne[i])):
            expected = np.full(lengths, expected)
            assert_same_bits(op(xi, float(y[i])), expected)
            assert_same_bits(op(xi, yi), expected)
            assert_same_bits(op(yi, xi), expected)
            assert_same_bits(function(xi, yi), expected)
            assert_same_bits(function(yi, xi), expected)


@pytest.mark.parametrize("op", COMPARISONS, ids=lambda f: f.__name__)
@pytest.mark.parametrize("n", [12, 262144], ids=str)
def test_orderings_match_numpy(op, n):
    x, y = numbers(n, 3), numbers(n, 4)
    x[::5] = y[::5]
    a, b = to_ours(x), to_ours(y)
    assert_same_bits(op(a, b), op(x, y).astype(float))
    assert_same_bits(op(a, 0.5), op(x, 0.5).astype(float))
    assert_same_bits(op(0.5, a), op(0.5, x).astype(float))  # arrives mirrored
    assert_same_bits(op(t.ndarray(0.5), a), op(0.5, x).astype(float))


def test_comparison_examples():
    a = t.ndarray([1.0, 2.0])
    assert (1 < a).tolist() == [0.0, 1.0]
    assert ((t.ndarray([0.1]) + 0.2) == 0.3).tolist() == [1.0]
    assert ((t.ndarray([0.1]) + 0.2) > 0.3).tolist() == [1.0]


def test_complex_comparisons_use_both_parts():
    c = t.ndarray([1 + 2j, 1 + 2j, 1 + 2j, 1 + 2j, complex(1, np.nan)])
    d = t.ndarray([1 + 2j, 1 + 3j, 2 + 0j, 1 + 2j + 5e-13j, complex(1, np.nan)])
    assert (c == d).tolist() == [1.0, 0.0, 0.0, 1.0, 0.0]
    assert (c != d).tolist() == [0.0, 1.0, 1.0, 0.0, 0.0]
    assert (c < d).tolist() == [0.0, 1.0, 1.0, 1.0, 0.0]  # lexicographic: real part first
    assert (c <= d).tolist() == [1.0, 1.0, 1.0, 1.0, 0.0]
    assert (c > d).tolist() == [0.0, 0.0, 0.0, 0.0, 0.0]
    # a real operand has zero imaginary parts
    assert (t.ndarray([1 + 0j, 1 + 1j]) == 1.0).tolist() == [1.0, 0.0]
    assert (t.ndarray([1.0, 1.0]) == t.ndarray([1 + 0j, 1 + 1j])).tolist() == [1.0, 0.0]
    assert (t.ndarray([1 + 1j]) > 1).tolist() == [1.0]
    # equal infinities in a part are equal there; the other part still decides
    inf = np.inf
    c = t.ndarray([complex(inf, 1), complex(inf, 1), complex(-inf, 0), complex(inf, 0), complex(0, -inf)])
    d = t.ndarray([complex(inf, 1), complex(inf, 2), complex(-inf, 0), complex(-inf, 0), complex(0, -inf)])
    assert (c == d).tolist() == [1.0, 0.0, 1.0, 0.0, 1.0]
    assert (c != d).tolist() == [0.0, 1.0, 0.0, 1.0, 0.0]
    assert (t.ndarray([complex(inf, 0)]) == inf).tolist() == [1.0]


# ---------------------------------------------------------------- complex operators

def test_complex_operators():
    a = t.ndarray([1.0, 2.0])
    assert (a + 1j).tolist() == [1 + 1j, 2 + 1j]
    assert (1j * a).tolist() == [1j, 2j]
    assert (2 - t.ndarray([1j])).tolist() == [2 - 1j]
    assert (t.ndarray([1j, 2 + 0j]) + [1, 2]).tolist() == [1 + 1j, 4 + 0j]
    assert (t.ndarray([1 + 2j]) / t.ndarray([3 + 4j])).tolist() == [0.44 + 0.08j]
    assert (1 / t.ndarray([2j])).tolist() == [-0.5j]
    z = t.ndarray([1 + 1j]) - t.ndarray([1 + 1j])
    assert z.dtype == "complex128" and z.tolist() == [0j]


@pytest.mark.filterwarnings("error")  # numpy warns when a complex value is cast to float
def test_complex_numbers_of_other_types_keep_their_imaginary_part():
    a = t.ndarray([1.0, 2.0])
    assert (a + np.complex64(1 + 2j)).tolist() == [2 + 2j, 3 + 2j]
    assert (a * np.complex64(2j)).tolist() == [2j, 4j]
    # real numbers of other types stay on the real path
    assert (a + Fraction(1, 2)).tolist() == [1.5, 2.5]
    assert (a + np.float32(0.5)).dtype == "float64"


# ---------------------------------------------------------------- unary

def bits(values):
    return np.asarray(values, dtype=float).view(np.uint64).tolist()


def test_negation_and_magnitude_touch_only_the_sign_bit():
    x = np.array([0.0, -0.0, np.inf, -np.inf, 1.5, np.nan, -np.nan])
    a = to_ours(x)
    assert bits((-a).tolist()) == bits(-x)
    assert bits(abs(a).tolist()) == bits(np.abs(x))
    assert abs(t.ndarray([])).shape == (0,) and (-t.ndarray(2.0)).tolist() == -2.0


def test_negation_of_a_complex_array():
    assert (-t.ndarray([1 + 2j, -0.0j])).tolist() == [-1 - 2j, complex(-0.0, 0.0)]


def test_complex_magnitude_keeps_the_direct_formula_where_it_holds():
    rng = np.random.default_rng(9)
    re, im = rng.standard_normal(1000) * 1e5, rng.standard_normal(1000)
    assert_same_bits(abs(to_ours(re + 1j * im)), np.sqrt(re * re + im * im))


@pytest.mark.parametrize(
    "z, expected",
    [(3 + 4j, 5.0), (1e200 + 1e200j, math.hypot(1e200, 1e200)), (1e-200 + 1e-200j, math.hypot(1e-200, 1e-200)),
     (1e-170j, 1e-170), (complex(np.inf, np.nan), np.nan), (complex(-0.0, -0.0), 0.0)],
)
def test_complex_magnitude(z, expected):
    got = abs(t.ndarray([z]))
    assert got.dtype == "float64"
    assert_same_bits(got, [expected])


# ---------------------------------------------------------------- the pool

def test_many_threads_on_shared_operands():
    x = numbers(270_000, 7)
    a, b = to_ours(x), to_ours(x[::-1].copy())

    def work(_):
        return [r.tolist() for r in (a + b, a * 2.0, t.divide(a, b), a < b)]

    expected = np.array(work(None))
    for (got,) in hammer(work):
        assert np.array_equal(np.array(got), expected, equal_nan=True)

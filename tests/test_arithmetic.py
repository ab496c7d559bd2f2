"""The arithmetic group: add, subtract, multiply, divide, power, mod_."""
import math
from fractions import Fraction

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

import telo_hub as t
from oracle import assert_same_bits, assert_within_one_ulp, to_numpy, to_ours

SPECIAL = [0.0, -0.0, 1.0, -2.5, np.nan, np.inf, -np.inf, 1e308, 5e-324, 3.0, -7.0, 1e-300]

REAL_OPS = [
    (t.add, np.add),
    (t.subtract, np.subtract),
    (t.multiply, np.multiply),
    (t.divide, np.divide),
    (t.mod_, np.fmod),
]


def values(shape, seed):
    """Random values with the special ones mixed in."""
    rng = np.random.default_rng(seed)
    x = rng.standard_normal(shape) * 10.0 ** rng.integers(-3, 4, shape)
    flat = x.reshape(-1)
    flat[: min(len(SPECIAL), flat.size)] = SPECIAL[: flat.size]
    rng.shuffle(flat)
    return x


# Shape pairs: equal, zero-dimensional on either side, broadcast, empty,
# and element counts on both sides of the parallel threshold (2**18).
SHAPES = [
    ((2, 3), (2, 3)),
    ((), ()),
    ((), (4,)),
    ((2, 3), ()),
    ((), (0,)),
    ((2, 3), (3,)),
    ((3, 1), (1, 4)),
    ((2, 1, 3), (4, 3)),
    ((1,), (3, 2)),
    ((2, 1), (0,)),
    ((0, 3), (1, 3)),
    ((1,), (0,)),
    ((262143,), (262143,)),
    ((512, 512), (512, 512)),
    ((512, 1), (1, 512)),
    ((262144,), ()),
    ((), (262143,)),
    ((1000, 300), (300,)),
]


@pytest.mark.parametrize("ours, theirs", REAL_OPS, ids=lambda f: getattr(f, "__name__", ""))
@pytest.mark.parametrize("sa, sb", SHAPES, ids=str)
def test_real_values_match_numpy_bit_for_bit(ours, theirs, sa, sb):
    x, y = values(sa, 1), values(sb, 2)
    with np.errstate(all="ignore"):
        expected = theirs(x, y)
    assert_same_bits(ours(to_ours(x), to_ours(y)), expected)


@pytest.mark.parametrize("sa, sb", [((5, 7), (5, 7)), ((), (300000,)), ((300000,), ()), ((600, 1), (600,))], ids=str)
def test_power_within_one_ulp_of_numpy(sa, sb):
    rng = np.random.default_rng(3)
    x = rng.uniform(0.0, 4.0, sa)
    y = rng.uniform(-8.0, 8.0, sb)
    assert_within_one_ulp(t.power(to_ours(x), to_ours(y)), np.power(x, y))


@pytest.mark.parametrize(
    "base, exponent, expected",
    [
        (np.nan, 0.0, 1.0),
        (1.0, np.nan, 1.0),
        (-8.0, 1 / 3, np.nan),
        (0.0, -1.0, np.inf),
        (-0.0, -1.0, -np.inf),
        (-1.0, np.inf, 1.0),
        (2.0, -1.0, 0.5),
    ],
)
def test_power_special_values(base, exponent, expected):
    assert_same_bits(t.power(t.ndarray([base]), t.ndarray([exponent])), [expected])


@pytest.mark.parametrize(
    "a, b, expected",
    [(-7, 3, -1.0), (7, -3, 1.0), (-6, 3, -0.0), (5.5, 2, 1.5), (2.0**60, 10, 6.0), (1e22, 7, 4.0),
     (3, np.inf, 3.0), (-0.0, 5, -0.0), (1, 0.0, np.nan), (np.inf, 2, np.nan)],
)
def test_mod_keeps_the_dividends_sign(a, b, expected):
    assert_same_bits(t.mod_(t.ndarray([a]), t.ndarray([b])), [expected])
    # the same value with a zero-dimensional operand on either side
    assert_same_bits(t.mod_(t.ndarray(a), t.ndarray([b])), [expected])
    assert_same_bits(t.mod_(t.ndarray([a]), t.ndarray(b)), [expected])


@pytest.mark.parametrize(
    "sa, sb, message",
    [
        ((2, 3), (4,), "Incompatible shapes for broadcasting: [2, 3] and [4]"),
        ((0,), (5,), "Incompatible shapes for broadcasting: [0] and [5]"),
        ((2, 1, 3), (4, 2), "Incompatible shapes for broadcasting: [2, 1, 3] and [4, 2]"),
        # empty either way, but the result's other axes multiply to 2**80
        ((0, 1, 2**40, 1), (1, 0, 1, 2**40), "Broadcasting failed"),
    ],
)
def test_shapes_that_do_not_broadcast(sa, sb, message):
    a, b = to_ours(np.zeros(sa)), to_ours(np.zeros(sb))
    for f in (t.add, t.subtract, t.multiply, t.divide, t.power, t.mod_):
        with pytest.raises(ValueError) as info:
            f(a, b)
        assert str(info.value) == message


def textbook(f, x, y):
    """The complex formulas, each product rounded before it is added."""
    a, b, c, d = x.real, x.imag, y.real, y.imag
    if f is t.add:
        return a + c, b + d
    if f is t.subtract:
        return a - c, b - d
    if f is t.multiply:
        return a * c - b * d, b * c + a * d
    den = c * c + d * d
    return (a * c + b * d) / den, (b * c - a * d) / den


@pytest.mark.parametrize("f", [t.add, t.subtract, t.multiply, t.divide], ids=lambda f: f.__name__)
@pytest.mark.parametrize("sa, sb", [((2, 3), (3,)), ((), (4,)), ((3, 1), (1, 2)), ((), ()), ((0,), (1,)), ((50,), (50,))],
                         ids=str)
def test_complex_values_follow_the_formulas_bit_for_bit(f, sa, sb):
    rng = np.random.default_rng(4)
    x = rng.standard_normal(sa) * 1e3 + 1j * rng.standard_normal(sa)
    y = rng.standard_normal(sb) + 1j * rng.standard_normal(sb) * 1e-3
    got = f(to_ours(x), to_ours(y))
    assert got.dtype == "complex128" and got.shape == np.broadcast_shapes(sa, sb)
    real, imag = textbook(f, *np.broadcast_arrays(x, y))
    got = to_numpy(got)
    assert got.real.tobytes() == np.ascontiguousarray(real).tobytes()
    assert got.imag.tobytes() == np.ascontiguousarray(imag).tobytes()


def test_complex_results_stay_complex():
    r, c = t.ndarray([1.0, 2.0]), t.ndarray([1j, 2 + 0j])
    assert t.add(r, c).dtype == "complex128"
    zero = t.subtract(c, c)
    assert zero.dtype == "complex128" and zero.tolist() == [0j, 0j]
    assert t.multiply(t.ndarray([1 + 2j]), t.ndarray([3 + 4j])).tolist() == [-5 + 10j]
    assert t.divide(t.ndarray([1 + 2j]), t.ndarray([3 + 4j])).tolist() == [0.44 + 0.08j]
    # a real operand brings zero imaginary parts: subtracting a complex one negates them
    assert t.subtract(r, c).tolist() == [1 - 1j, 0j]


@pytest.mark.parametrize(
    "x, y, expected",
    [
        (1e200 + 0j, 1e200 + 0j, 1 + 0j),
        (1e-200 + 0j, 1e-200 + 0j, 1 + 0j),
        (1 + 1j, 1e200 + 1e200j, 1e-200 + 0j),
        (1e300 + 1e300j, 1e-300 + 0j, complex(np.inf, np.inf)),
        (3 + 0j, 2 + 0j, 1.5 + 0j),
        # a numerator overflows although no product does
        (1e308 + 1e308j, 1 + 1j, 1e308 + 0j),
        # a part far smaller than the other keeps its bits through the rescaling
        (1e308 + 1e-10j, 2 + 0j, 5e307 + 5e-11j),
        (1e308 + 1e-10j, 2j, 5e-11 - 5e307j),
    ],
)
def test_complex_division_rescales_only_when_the_formula_overflows(x, y, expected):
    (got,) = t.divide(t.ndarray([x]), t.ndarray([y])).tolist()
    # part by part: a norm would hide a small part gone wrong beside a large one
    assert got.real == pytest.approx(expected.real, rel=1e-15, abs=0)
    assert got.imag == pytest.approx(expected.imag, rel=1e-15, abs=0)


def exact_quotient(x, y):
    """x / y rounded once from the exact rational value."""
    a, b, c, d = (Fraction(v) for v in (x.real, x.imag, y.real, y.imag))
    den = c * c + d * d

    def rounded(q):
        try:
            return float(q)
        except OverflowError:
            return math.inf if q > 0 else -math.inf

    return rounded((a * c + b * d) / den), rounded((b * c - a * d) / den)


def test_complex_quotients_are_close_to_exact_over_the_whole_range():
    # Operands over the whole exponent range, so that many quotients need the
    # rescaling: every quotient is within a few units of the larger part's
    # last place of the exact one (a normwise bound: a part that cancels is
    # no more exact in the formula either), and overflows only where the
    # exact value does.
    rng = np.random.default_rng(11)
    parts = rng.uniform(1, 2, (4, 4000)) * 2.0 ** rng.integers(-1070, 1020, (4, 4000))
    parts *= rng.choice([-1.0, 1.0], parts.shape)
    x, y = parts[0] + 1j * parts[1], parts[2] + 1j * parts[3]
    got = to_numpy(t.divide(to_ours(x), to_ours(y)))
    for g, xi, yi in zip(got, x, y):
        re, im = exact_quotient(xi, yi)
        assert math.isinf(g.real) == math.isinf(re) and math.isinf(g.imag) == math.isinf(im), (xi, yi, g)
        finite = [(p, e) for p, e in ((g.real, re), (g.imag, im)) if not math.isinf(e)]
        scale = max(abs(e) for _, e in finite) if finite else 0.0
        for p, e in finite:
            assert abs(p - e) <= 8 * math.ulp(scale) + 4 * math.ulp(0.0), (xi, yi, g, (re, im))


@pytest.mark.parametrize("x", [1 + 0j, 0j, complex(np.inf, 0), complex(np.nan, 1)])
def test_complex_division_by_exact_zero_is_nan(x):
    (got,) = t.divide(t.ndarray([x]), t.ndarray([0j])).tolist()
    assert np.isnan(got.real) and np.isnan(got.imag)


def test_complex_shape_error_has_its_own_wording():
    c = t.ndarray([[1j, 2, 3], [4, 5, 6]])
    with pytest.raises(ValueError, match=r"^operands could not be broadcast together with shapes \[2, 3\] \[2\]$"):
        t.add(c, t.ndarray([1.0, 2.0]))


@pytest.mark.parametrize("f", [t.power, t.mod_])
def test_power_and_mod_refuse_complex(f):
    for a, b in [(t.ndarray([1j]), t.ndarray([1.0])), (t.ndarray([1.0]), t.ndarray([2 + 0j]))]:
        with pytest.raises(TypeError, match="^Unsupported operand type$"):
            f(a, b)


def test_arguments():
    a, b = t.ndarray([[1.0, 2.0, 3.0]] * 2), t.ndarray([1.0, 2.0, 3.0])
    assert t.add(x2=b, x1=a).tolist() == t.add(a, b).tolist() == [[2.0, 4.0, 6.0]] * 2
    assert t.add(b, b).tolist() == [2.0, 4.0, 6.0]
    with pytest.raises(TypeError, match=r"^add\(\) missing 1 required positional argument: 'x2'$"):
        t.add(a)
    with pytest.raises(TypeError) as info:
        t.add(a, 1.0)
    assert info.value.__notes__ == ["while processing 'x2'"]
    with pytest.raises(TypeError) as info:
        t.subtract([1, 2], None)
    assert info.value.__notes__ == ["while processing 'x1'"]


@settings(max_examples=60, deadline=None)
@given(st.data())
def test_broadcasting_agrees_with_numpy(data):
    shapes = data.draw(hnp.mutually_broadcastable_shapes(num_shapes=2, max_dims=4, max_side=4))
    x, y = (data.draw(hnp.arrays(np.float64, s, elements=st.floats(-1e6, 1e6))) for s in shapes.input_shapes)
    assert_same_bits(t.subtract(to_ours(x), to_ours(y)), np.subtract(x, y))


def memory_order(a):
    """'row', 'column', 'both' or 'neither'. reshape reinterprets the memory
    as it lies and refuses an array that is not row-major, so it shows the
    order of a result (and, through T, whether it is column-major)."""

    def reshapes(x):
        try:
            x.reshape((x.size,))
        except ValueError:
            return False
        return True

    row, column = reshapes(a), reshapes(a.T)
    return {(True, True): "both", (True, False): "row", (False, True): "column"}.get((row, column), "neither")


@pytest.mark.parametrize("shape", [(2, 3), (600, 500)], ids=str)
def test_transposed_operands_give_a_transposed_result(shape):
    x, y = values(shape, 5), values(shape, 6)
    a, b = to_ours(x), to_ours(y)
    with np.errstate(all="ignore"):
        cases = [(t.add(a.T, b.T), x.T + y.T), (a.T * 2.0, x.T * 2.0), (t.multiply(a.T, t.ndarray(2.0)), x.T * 2.0)]
    for got, expected in cases:
        assert_same_bits(got, expected)
        assert memory_order(got) == "column"
    assert_same_bits(t.add(a, b.T.T), x + y)


def grid(*shape):
    return t.reshape(t.arange(0.0, float(np.prod(shape))), shape)


# Two arrays: the order their walked operands lean to; on the broadcast path
# the operands count as row-major copies seen under the result's shape,
# whatever their own order. One array and one value: the serial map keeps a
# dense operand's own strides, the parallel pass (from 2**18 elements) takes
# the order the operand leans to.
@pytest.mark.parametrize(
    "make, order",
    [
        pytest.param(lambda: grid(3, 3) + grid(3, 3).T, "row", id="row + column"),
        pytest.param(lambda: grid(3, 3).T * grid(3, 3).T, "column", id="column * column"),
        pytest.param(lambda: grid(500, 500).T + grid(500, 500), "row", id="parallel row + column"),
        pytest.param(lambda: grid(600, 500).T - grid(600, 500).T, "column", id="parallel column - column"),
        pytest.param(lambda: grid(3, 1, 1) + grid(1, 4, 1), "column", id="broadcast leaning column"),
        pytest.param(lambda: grid(600, 1, 1) + grid(1, 500, 1), "column", id="parallel broadcast leaning column"),
        pytest.param(lambda: grid(3, 1) + grid(4, 3).T, "row", id="broadcast column operand copied"),
        pytest.param(lambda: grid(1, 4) + grid(4, 3).T, "row", id="broadcast row operand"),
        pytest.param(lambda: grid(3, 1) + grid(3, 4), "row", id="broadcast row"),
        pytest.param(lambda: grid(2, 3).T / t.ndarray(2.0), "column", id="column with zero-dimensional"),
        pytest.param(lambda: t.ndarray(2.0) ** grid(2, 3).T, "column", id="zero-dimensional with column"),
        pytest.param(lambda: t.swapaxes(grid(2, 3, 4), 0, 1) * 2.0, "neither", id="serial keeps permuted strides"),
        pytest.param(lambda: t.swapaxes(grid(64, 64, 64), 0, 1) * 2.0, "row", id="parallel permuted to row"),
        pytest.param(lambda: 1.0 - grid(600, 500).T, "column", id="parallel number with column"),
        pytest.param(lambda: (grid(3, 1, 1) * 1j) + grid(1, 4, 1), "column", id="complex broadcast"),
        pytest.param(lambda: (grid(2, 3) * 1j).T + grid(2, 3).T, "row", id="complex equal shapes"),
        pytest.param(lambda: abs((grid(2, 3) * 1j).T), "column", id="complex magnitude"),
        pytest.param(lambda: -grid(2, 3).T, "column", id="negation"),
    ],
)
def test_result_memory_order(make, order):
    assert memory_order(make()) == order


# Results from 32 MiB (2**22 elements) up are written with streaming stores,
# whole aligned blocks at a time; the tails, the runs that start off a cache
# line and the strided outputs take the ordinary stores beside them.
STREAMED = 2**22


SIDE = 2049  # rows of 2049 doubles mostly start off a cache line


def square(v):
    return v[: SIDE * SIDE].reshape(SIDE, SIDE)


# Each case runs once on our arrays (convert=to_ours) and once on numpy's.
@pytest.mark.parametrize(
    "make",
    [
        pytest.param(lambda c, x, y: c(x) + c(y), id="odd length"),
        pytest.param(lambda c, x, y: c(x[: STREAMED - 1]) * 2.5, id="just below"),
        pytest.param(lambda c, x, y: c(x) * 2.5, id="number"),
        pytest.param(lambda c, x, y: c(square(x)) / c(y[:SIDE]), id="broadcast rows"),
        pytest.param(lambda c, x, y: c(square(x)).T - c(square(y)), id="mixed layouts"),
    ],
)
def test_results_past_the_streaming_size_keep_their_bits(make):
    x, y = values(SIDE * SIDE + 2, 7), values(SIDE * SIDE + 2, 8)  # odd: a tail past the last block
    with np.errstate(all="ignore"):
        assert_same_bits(make(to_ours, x, y), make(np.asarray, x, y))

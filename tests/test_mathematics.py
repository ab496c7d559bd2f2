"""The mathematics group: the one-operand maps (bit for bit against the C
library through the interpreter's math module), their complex paths, and
the two-operand functions."""
import ctypes
import ctypes.util
import math
from fractions import Fraction

import numpy as np
import pytest

import telo_hub as t
from oracle import assert_same_bits, to_numpy, to_ours

NAN, INF = math.nan, math.inf

# The interpreter's math.hypot is its own algorithm, not the C library's, so
# hypot is checked against the C library itself.
_libm = ctypes.CDLL(ctypes.util.find_library("m"))
_libm.hypot.restype = ctypes.c_double
_libm.hypot.argtypes = (ctypes.c_double, ctypes.c_double)
c_hypot = _libm.hypot

# Finite values across the range, with the specials and a transposed block.
SAMPLE = np.concatenate([
    np.random.default_rng(13).uniform(-4.0, 4.0, 400),
    np.random.default_rng(14).standard_normal(200) * 10.0 ** np.random.default_rng(15).integers(-300, 300, 200),
    [0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 1e-310, -1e-310, 710.0, -745.5, 1e300, INF, -INF, NAN],
])


def math_fn(f):
    def element(x):
        try:
            return f(x)
        except ValueError:
            return NAN
        except OverflowError:
            return math.copysign(INF, x) if f in (math.sinh,) else INF
    return element


C_LIBRARY = {
    "sin": math.sin, "cos": math.cos, "tan": math.tan, "exp": math.exp, "log": math.log,
    "log10": math.log10, "log2": math.log2, "log1p": math.log1p, "cosh": math.cosh, "sinh": math.sinh,
    "tanh": math.tanh, "acosh": math.acosh, "asinh": math.asinh, "asin": math.asin, "acos": math.acos,
    "atan": math.atan, "expm1": math.expm1, "sqrt": math.sqrt,
}
# The math module raises where the C library returns a special value.
SPECIAL_RESULTS = {("log", 0.0): -INF, ("log", -0.0): -INF, ("log10", 0.0): -INF, ("log10", -0.0): -INF,
                   ("log2", 0.0): -INF, ("log2", -0.0): -INF, ("log1p", -1.0): -INF}


@pytest.mark.parametrize("name", sorted(C_LIBRARY))
def test_c_library_maps_equal_the_math_module_bit_for_bit(name):
    f = math_fn(C_LIBRARY[name])
    expected = [SPECIAL_RESULTS[(name, v)] if (name, v) in SPECIAL_RESULTS else f(v) for v in SAMPLE]
    assert_same_bits(getattr(t, name)(to_ours(SAMPLE)), expected)


@pytest.mark.parametrize("name, values, expected", [
    ("sign", [-3.0, -0.0, 0.0, 2.5, NAN], [-1.0, 0.0, 0.0, 1.0, 0.0]),
    ("reciprocal", [0.0, -0.0, 4.0], [INF, -INF, 0.25]),
    ("fix", [-2.5, -0.5, 2.7], [-2.0, -0.0, 2.0]),
    ("trunc", [-2.5, -0.5, 2.7, INF], [-2.0, -0.0, 2.0, INF]),
    ("floor", [-0.5, 0.5, -0.0], [-1.0, 0.0, -0.0]),
    ("ceil", [-0.5, 0.5, -0.0], [-0.0, 1.0, -0.0]),
    ("square", [-3.0, 1e200, NAN], [9.0, INF, NAN]),
    ("atanh", [1.0, -1.0, 2.0, 0.5, -0.0], [INF, -INF, NAN, 0.5493061443340548, -0.0]),
    ("deg2rad", [180.0], [3.141592653589793]),
    ("rad2deg", [3.141592653589793], [180.0]),
    ("abs", [-0.0, -2.5, -INF], [0.0, 2.5, INF]),
    ("sqrt", [-4.0, -0.0, 4.0], [NAN, -0.0, 2.0]),
    ("cbrt", [-8.0, 27.0, -0.0, INF, -INF, NAN], [-2.0, 3.0, -0.0, INF, -INF, NAN]),
])
def test_element_formulas(name, values, expected):
    assert_same_bits(getattr(t, name)(to_ours(values)), expected)


def test_atanh_is_the_log1p_formula():
    x = np.random.default_rng(3).uniform(-1.0, 1.0, 2000)
    assert_same_bits(t.atanh(to_ours(x)), [0.5 * math.log1p((v + v) / (1.0 - v)) for v in x])


def correctly_rounded_cbrt(x):
    """The double nearest to the real cube root of x, decided exactly: the
    root passes the midpoint between two doubles when x passes its cube."""
    if x == 0 or not math.isfinite(x):
        return x
    y, target = abs(x) ** (1.0 / 3.0), Fraction(abs(x))
    while Fraction(y) ** 3 > target:
        y = math.nextafter(y, 0.0)
    while Fraction(math.nextafter(y, INF)) ** 3 <= target:
        y = math.nextafter(y, INF)
    up = math.nextafter(y, INF)  # y <= root < up
    midpoint = (Fraction(y) + Fraction(up)) / 2
    return math.copysign(up if target > midpoint ** 3 else y, x)


def test_cbrt_is_correctly_rounded():
    rng = np.random.default_rng(7)
    x = np.concatenate([rng.uniform(-10.0, 10.0, 1500), rng.standard_normal(500) * 10.0 ** rng.integers(-300, 300, 500),
                        [5e-324, 2.2250738585072014e-308, 1.7976931348623157e308]])
    assert_same_bits(t.cbrt(to_ours(x)), [correctly_rounded_cbrt(v) for v in x])


@pytest.mark.parametrize("name, threshold", [("sin", 32768), ("cbrt", 32768), ("sqrt", 49152), ("square", 262144),
                                             ("abs", 262144)])
def test_pool_sizes_either_side_of_the_threshold_give_the_serial_values(name, threshold):
    f = getattr(t, name)
    x = np.random.default_rng(threshold).uniform(-3.0, 30.0, threshold + 1)
    whole = to_numpy(f(to_ours(x)))
    below = to_numpy(f(to_ours(x[:-2])))
    assert (whole[:-2].view(np.uint64) == below.view(np.uint64)).all()
    one = to_numpy(f(to_ours(x[:64])))
    assert (whole[:64].view(np.uint64) == one.view(np.uint64)).all()


@pytest.mark.parametrize("name", ["sin", "sqrt", "square", "sign"])
def test_transposed_and_shaped_operands(name):
    x = np.random.default_rng(1).uniform(-3.0, 3.0, (70, 600))
    ours = to_ours(x)
    f = getattr(t, name)
    assert_same_bits(f(ours.T), to_numpy(f(ours)).T)
    assert f(t.ndarray(2.0)).shape == ()
    assert f(t.zeros((0, 3))).shape == (0, 3)


def test_real_only_maps_read_the_real_part():
    z = to_ours(np.array([0.5 + 2j, -1.0 - 1j]))
    r = t.acos(z)
    assert r.dtype == "float64"
    assert_same_bits(r, [math.acos(0.5), math.acos(-1.0)])
    assert_same_bits(t.abs(to_ours(np.array([3 + 4j, 3e200 + 4e200j]))), [5.0, c_hypot(3e200, 4e200)])


def test_argument_must_be_an_array():
    with pytest.raises(TypeError, match="x"):
        t.sin([1.0])
    with pytest.raises(TypeError):
        t.hypot(t.ndarray([1.0]))


def complex_result(name, z):
    r = getattr(t, name)(to_ours(np.array(z, dtype=complex)))
    assert r.dtype == "complex128"
    return to_numpy(r)


@pytest.mark.parametrize("name, z, expected", [
    ("exp", 0 + math.pi * 1j, -1.0 + 1.2246467991473532e-16j),
    # an exact zero part times a factor that overflowed from a finite
    # argument is a signed zero; from an infinite argument it stays NaN
    ("exp", 1000 + 0j, complex(INF, 0.0)),
    ("exp", complex(1000, -0.0), complex(INF, -0.0)),
    ("exp", complex(INF, 0.0), complex(INF, NAN)),
    ("exp", complex(1000, NAN), complex(NAN, NAN)),
    ("cosh", 1000 + 0j, complex(INF, 0.0)),
    ("cosh", complex(-1000, 0.0), complex(INF, -0.0)),
    ("sinh", 1000 + 0j, complex(INF, 0.0)),
    ("sinh", complex(-1000, -0.0), complex(-INF, -0.0)),
    ("sin", 1000j, complex(0.0, INF)),
    ("sin", complex(-0.0, -1000), complex(-0.0, -INF)),
    ("cos", 1000j, complex(INF, -0.0)),
    ("cos", complex(-0.0, 1000), complex(INF, 0.0)),
    ("cos", complex(0.0, INF), complex(INF, NAN)),
    ("log", 0j, complex(-INF, 0.0)),
    ("log", -1 + 0j, complex(0.0, math.pi)),
    ("log", complex(-1, -0.0), complex(0.0, -math.pi)),
    ("log", 1e200 + 0j, complex(math.log(1e200), 0.0)),
    ("log", 1e-200 + 1e-200j, complex(math.log(math.hypot(1e-200, 1e-200)), math.pi / 4)),
    ("log10", 100 + 0j, 2.0 + 0j),
    ("log10", -10 + 0j, 1.0 + 1.3643763538418412j),
    ("sqrt", -4 + 0j, 2j),
    ("sqrt", complex(-4, -0.0), 2j),
    ("sqrt", 3 + 4j, 2 + 1j),
    ("sqrt", -2j, 1 - 1j),
    ("sqrt", 1 + 1e-10j, 1 + 5e-11j),
    ("sqrt", 1e200 + 0j, 1e100 + 0j),
    ("sqrt", 0j, 0j),
    ("cos", 1 + 0j, complex(0.5403023058681398, -0.0)),
    ("tan", 0j, 0j),
    ("tan", 400j, 1j),
    ("tan", -1000j, -1j),
    ("tanh", 1000 + 0j, 1 + 0j),
    ("tanh", -800 + 0j, -1 + 0j),
])
def test_complex_maps(name, z, expected):
    got = complex_result(name, [z])[0]
    for part_got, part_expected in ((got.real, expected.real), (got.imag, expected.imag)):
        if math.isnan(part_expected):
            assert math.isnan(part_got)
        else:
            assert math.copysign(1.0, part_got) == math.copysign(1.0, part_expected)
            assert part_got == part_expected, (got, expected)


@pytest.mark.parametrize("name", ["sin", "cos", "exp", "log", "tan", "sinh", "cosh", "tanh", "sqrt", "log10"])
def test_complex_maps_agree_with_numpy(name):
    rng = np.random.default_rng(5)
    z = (rng.uniform(-3, 3, 300) + 1j * rng.uniform(-3, 3, 300)).reshape(20, 15)
    got = complex_result(name, z)
    np.testing.assert_allclose(got, getattr(np, name)(z), rtol=1e-13, atol=1e-300)
    assert complex_result(name, np.array(1 + 1j)).shape == ()


def binary(name, a, b):
    return getattr(t, name)(to_ours(np.asarray(a, dtype=float)), to_ours(np.asarray(b, dtype=float)))


@pytest.mark.parametrize("name, a, b, expected", [
    ("gcd", [12.7, -5, 0, NAN, INF, -INF], [-18.2, 0, 0, 4, 0, 0], [6, 5, 0, 4, 2.0**63, 2.0**63]),
    ("lcm", [4, -4, 0, 5, NAN, 2.9, 1e300], [6, 6, 5, -0.0, 5, 3.9, 2], [12, 12, 0, 0, 0, 6, 2.0**64]),
    ("hypot", [3, INF, -0.0], [4, NAN, 0.0], [5, INF, 0.0]),
    ("ldexp", [1.5, 1, 1, 3, 1, 1, 0, 1, 1, -2, 0.5, 5e-324, INF, 2.0**1000],
              [3, 2.9, -2.9, NAN, 1023, 1024, 1024, -1023, -1024, 1e10, 1024, 1074, -2000, -1030],
              [12, 4, 0.25, 3, 2.0**1023, INF, 0.0, 2.0**-1023, 2.0**-1024, -INF, 2.0**1023, 1.0, INF, 2.0**-30]),
    ("arctan2", [1, 1, 0.0, -0.0, -0.0], [0, -1, -0.0, -0.0, 0.0],
                [1.5707963267948966, 2.356194490192345, math.pi, -math.pi, -0.0]),
    ("copysign", [3, -3, INF], [-0.0, 0.0, -1], [-3, 3, -INF]),
    ("nextafter", [0.0, -0.0, 0.0, 0.0, -0.0, 1.0, INF, 1.0, 1.0, 1.7976931348623157e308, INF, -INF, 5e-324, -5e-324],
                  [1.0, 1.0, -1.0, -0.0, 0.0, 1.0, INF, 2.0, 0.0, INF, 0.0, 0.0, -1.0, 1.0],
                  [5e-324, 5e-324, -5e-324, -0.0, 0.0, 1.0, INF, 1.0000000000000002, 0.9999999999999999, INF,
                   1.7976931348623157e308, -1.7976931348623157e308, 0.0, -0.0]),
])
def test_binary_formulas(name, a, b, expected):
    assert_same_bits(binary(name, a, b), expected)


def test_nan_bits_of_copysign_and_nextafter():
    got = to_numpy(binary("copysign", [NAN], [-1.0]))
    assert got.view(np.uint64)[0] >> 63 == 1
    got = to_numpy(binary("nextafter", [-NAN, 1.0], [1.0, -NAN]))
    assert (got.view(np.uint64) == 0x7FF8000000000000).all()


@pytest.mark.parametrize("name", ["hypot", "arctan2", "copysign", "nextafter", "ldexp", "gcd", "lcm"])
@pytest.mark.parametrize("n", [5, 262144])
def test_binary_paths_agree_with_each_other(name, n):
    """Same shape, broadcast and a 0-d operand on either side: the same values."""
    rng = np.random.default_rng(n)
    x = rng.uniform(-50.0, 50.0, n + 1)
    s = 3.5
    f = getattr(t, name)
    pairwise = to_numpy(f(to_ours(x), to_ours(np.full(n + 1, s))))
    right = to_numpy(f(to_ours(x), t.ndarray(s)))
    left = to_numpy(f(t.ndarray(s), to_ours(x)))
    swapped = to_numpy(f(to_ours(np.full(n + 1, s)), to_ours(x)))
    assert pairwise.tobytes() == right.tobytes()
    assert left.tobytes() == swapped.tobytes()
    column = to_numpy(f(to_ours(x[:6].reshape(6, 1)), to_ours(np.full((1, 4), s))))
    assert column.tobytes() == np.repeat(pairwise[:6].reshape(6, 1), 4, axis=1).tobytes()


def test_hypot_and_arctan2_against_numpy():
    rng = np.random.default_rng(9)
    a, b = rng.standard_normal((30, 40)), rng.standard_normal(40)
    assert_same_bits(t.hypot(to_ours(a), to_ours(b)), [[c_hypot(u, v) for u, v in zip(r, b)] for r in a])
    assert_same_bits(t.arctan2(to_ours(a), to_ours(b)), [[math.atan2(u, v) for u, v in zip(r, b)] for r in a])
    with pytest.raises(ValueError):
        t.hypot(to_ours(a), to_ours(b[:3]))


@pytest.mark.parametrize("name, values, expected", [
    ("rint", [0.5, 1.5, 2.5, -0.5, -INF, NAN], [0.0, 2.0, 2.0, -0.0, -INF, NAN]),
    ("sinc", [0.0, -0.0, 1.0, 0.5, NAN, INF], [1.0, 1.0, math.sin(math.pi) / math.pi,
                                              math.sin(math.pi * 0.5) / (math.pi * 0.5), NAN, NAN]),
    ("signbit", [-0.0, 0.0, -INF, -NAN, NAN, -1e-310], [1.0, 0.0, 1.0, 1.0, 0.0, 1.0]),
    ("spacing", [1.0, -1.0, 2.0, 0.0, -0.0, 5e-324, 1.7976931348623157e308, -1.7976931348623157e308, INF, -INF, NAN],
                [2.0**-52, 2.0**-53, 2.0**-51, 5e-324, 5e-324, 5e-324, INF, 2.0**971, NAN, INF, NAN]),
])
def test_serial_element_rules(name, values, expected):
    assert_same_bits(getattr(t, name)(to_ours(values)), expected)


ROUND_CASES = [
    ([0.5, 2.5, -2.5, -0.4, NAN, -INF], None, [1.0, 3.0, -3.0, -0.0, NAN, -INF]),
    ([2.675, 0.125, -0.125, 1.005], 2, [2.68, 0.13, -0.13, 1.0]),
    ([1250.0, -1249.0], -2, [1300.0, -1200.0]),
    ([0.5, 2.5, -2.5], 0, [1.0, 3.0, -3.0]),
    # a factor or product beyond the range leaves finite values where they are
    ([1.5, 1e300, -0.0], 309, [1.5, 1e300, -0.0]),
    ([1e300], 10, [1e300]),
    ([1.5, -2.5, 0.0], -309, [0.0, -0.0, 0.0]),
    ([1.5, -7.0, NAN, INF], -(2**31), [0.0, -0.0, NAN, INF]),
    ([1.5, -7.0], 2**31 - 1, [1.5, -7.0]),
]


@pytest.mark.parametrize("values, ndigits, expected", ROUND_CASES)
def test_round_and_the_round_method(values, ndigits, expected):
    a = to_ours(values)
    assert_same_bits(t.round(a, ndigits), expected)
    assert_same_bits(a.__round__(ndigits), expected)


def test_round_matches_the_power_of_ten_formula():
    x = np.random.default_rng(11).uniform(-1000.0, 1000.0, 3000)
    for d in (-3, 1, 3, 7, 22):
        f = 10.0 ** d if d >= 0 else 1.0 / 10.0 ** -d
        assert_same_bits(t.round(to_ours(x), d), [round_half_away(v * f) / f for v in x])


def round_half_away(v):
    r = math.floor(abs(v) + 0.5)
    if r - abs(v) > 0.5:  # floor(|v| + 0.5) rounded up past the tie
        r -= 1
    return math.copysign(r, v)


@pytest.mark.parametrize("ndigits, error", [(2.0, TypeError), (2**31, OverflowError), (-(2**31) - 1, OverflowError),
                                            (2**70, OverflowError), ("2", TypeError)])
def test_round_refuses_non_32_bit_digit_counts(ndigits, error):
    with pytest.raises(error) as e:
        t.round(t.ndarray([1.0]), ndigits)
    assert "ndigits" in "".join(getattr(e.value, "__notes__", []))
    with pytest.raises(TypeError):
        round(t.ndarray([1.0]))  # the interpreter calls __round__ without the required count


@pytest.mark.parametrize("values, low, high, expected", [
    ([-1.0, 0.5, 2.0], 0.0, 1.0, [0.0, 0.5, 1.0]),
    ([-1.0, 0.5, 2.0], 2.0, 1.0, [1.0, 1.0, 1.0]),
    ([NAN, -1.0, 5.0], 0.0, 1.0, [NAN, 0.0, 1.0]),
    ([-1.0, 5.0], NAN, 1.0, [-1.0, 1.0]),
    ([-1.0, 5.0], 0.0, NAN, [0.0, 5.0]),
    ([-1.0, NAN], NAN, NAN, [-1.0, NAN]),
    ([-0.0], 0.0, 1.0, [0.0]),
    ([0.0], -1.0, -0.0, [-0.0]),
])
def test_clip(values, low, high, expected):
    a = to_ours(values)
    assert_same_bits(t.clip(a, low, high), expected)
    assert_same_bits(a.clip(low, high), expected)


def test_number_parameters_are_converted_with_notes():
    a = t.ndarray([0.0, -1.0, NAN])
    assert_same_bits(t.heaviside(a, 0.5), [0.5, 0.0, 0.5])
    assert_same_bits(t.heaviside(to_ours([-0.0, 3.0]), True), [1.0, 1.0])
    for call, name in ((lambda: t.heaviside(a, None), "h0"), (lambda: t.clip(a, None, 1.0), "a_min"),
                       (lambda: a.clip(0.0, "1"), "a_max")):
        with pytest.raises(TypeError) as e:
            call()
        assert name in "".join(getattr(e.value, "__notes__", []))


def test_frexp():
    values = [1.0, 3.0, -3.0, 5e-324, 1e-310, 1.7976931348623157e308, 0.0, -0.0, INF, -INF, NAN]
    m, e = t.frexp(to_ours(values))
    assert e.dtype == "float64"
    assert_same_bits(m, [math.frexp(v)[0] if math.isfinite(v) else v for v in values])
    assert_same_bits(e, [math.frexp(v)[1] if math.isfinite(v) else 0 for v in values])
    x = np.random.default_rng(2).standard_normal((30, 20))
    m, e = t.frexp(to_ours(x).T)
    assert_same_bits(m, np.frexp(x.T)[0])
    assert_same_bits(e, np.frexp(x.T)[1].astype(float))
    assert m.flags.C_CONTIGUOUS and e.shape == (20, 30)


def test_conj():
    z = to_ours(np.array([[1 + 2j, 3 + 0j], [-1 - 1j, NAN * 1j]]))
    for method in ("conj", "conjugate"):
        got = to_numpy(getattr(z, method)())
        assert (got.imag.view(np.uint64) == (-to_numpy(z).imag).view(np.uint64)).all()
        assert (np.signbit(got.imag[0, 1]))
    r = to_ours([1.0, -0.0])
    c = r.conj()
    assert c.dtype == "float64" and c is not r
    assert_same_bits(c, [1.0, -0.0])


@pytest.mark.parametrize("call", [t.rint, t.signbit, t.spacing, t.sinc, lambda a: t.round(a, 1),
                                  lambda a: t.clip(a, 0.0, 0.5)])
def test_rounding_maps_keep_column_major_order_and_read_real_parts(call):
    x = np.random.default_rng(6).uniform(-2.0, 2.0, (40, 30))
    ours = to_ours(x)
    transposed = call(ours.T)
    assert transposed.flags.F_CONTIGUOUS
    assert_same_bits(transposed, to_numpy(call(ours)).T)
    z = to_ours(x[:3, :3] + 1j)
    assert call(z).dtype == "float64"
    assert_same_bits(call(z), to_numpy(call(to_ours(x[:3, :3]))))


def interp(x, xp, fp, **kw):
    return t.interp(to_ours(np.asarray(x, dtype=float)), to_ours(np.asarray(xp, dtype=float)),
                    to_ours(np.asarray(fp, dtype=float)), **kw)


@pytest.mark.parametrize("x, xp, fp, kw, expected", [
    ([0.0, 0.5, 1.0, 2.0, 3.0], [0, 1, 2], [10, 20, 40], dict(left=-1, right=99), [-1, 15, 20, 99, 99]),
    ([0.0, 0.5, 1.0, 2.0, 3.0], [0, 1, 2], [10, 20, 40], {}, [10, 15, 20, 40, 40]),
    ([5.0], [0, 1], [0, 1, 2], {}, [2.0]),
    ([1.0], [0, 1, 1, 2], [0, 10, 20, 30], {}, [20.0]),
    ([NAN, 0.5], [0, 1], [0, 10], {}, [NAN, 5.0]),
    ([0.5, 3.0], [NAN, 1, 2], [0, 10, 20], {}, [NAN, 20.0]),
    ([0.5], [0, 1], [0, 10], dict(left=None, right=None), [5.0]),
    # A sample point gives its own value beside an infinite one, and a pair
    # of equal values gives that value, infinite or beside an infinite point.
    ([2.0, 3.0, 2.5], [1, 2, 3, 4], [1, 2, INF, 4], {}, [2.0, INF, INF]),
    (np.tile([2.0, 3.0, 2.5], 12000), [1, 2, 3, 4], [1, 2, INF, 4], {}, np.tile([2.0, INF, INF], 12000)),
    ([0.5], [0, 1], [INF, INF], {}, [INF]),
    ([0.5, 1.0, 1.5], [0, 1, 2], [-INF, -INF, 7], {}, [-INF, -INF, NAN]),
    ([-1.0], [-INF, 0, 1], [3, 3, 5], {}, [3.0]),
    ([0.0, 1.0], [0, 1, 2], [1, 2, 3], dict(left=-7), [-7.0, 2.0]),
])
def test_interp(x, xp, fp, kw, expected):
    assert_same_bits(interp(x, xp, fp, **kw), expected)


def test_interp_against_numpy_on_both_paths():
    xp = np.sort(np.random.default_rng(1).uniform(-5, 5, 300))
    fp = np.random.default_rng(2).standard_normal(300)
    for n in (100, 32768, 40000):
        x = np.random.default_rng(n).uniform(-6, 6, n)
        np.testing.assert_allclose(to_numpy(interp(x, xp, fp)), np.interp(x, xp, fp), rtol=1e-12, atol=1e-14)
    x = np.random.default_rng(3).uniform(-6, 6, (200, 300))
    whole = to_numpy(interp(x, xp, fp))
    assert_same_bits(t.interp(to_ours(x).T, to_ours(xp), to_ours(fp)), whole.T)
    assert interp(np.zeros((0, 2)), xp, fp).shape == (0, 2)
    assert interp(0.5, xp, fp).shape == ()


@pytest.mark.parametrize("x, xp, fp, kw, error, text", [
    ([1.0], [], [1.0], {}, ValueError, "array of sample points is empty"),
    (np.zeros(0), [1.0], [], {}, ValueError, "array of sample points is empty"),
    ([1.0], [0, 1, 2], [0, 1], {}, ValueError, "fp and xp are not of the same length"),
    ([1.0], [0, 1], [0, 1], dict(left="a"), TypeError, None),
])
def test_interp_errors(x, xp, fp, kw, error, text):
    with pytest.raises(error, match=text):
        interp(x, xp, fp, **kw)


def i0_capped(x):
    """The series cut after 39 terms, for the arguments where it stops before."""
    h, total, term = x * 0.5, 1.0, 1.0
    for k in range(1, 40):
        q = h / k
        term *= q * q
        total += term
        if term < total * 1e-18:
            return total
    return None


def test_i0():
    x = np.random.default_rng(4).uniform(-20.0, 20.0, 500)
    assert_same_bits(t.i0(to_ours(x)), [i0_capped(v) for v in x])
    big = np.array([30.0, -50.0, 100.0, 700.0])
    np.testing.assert_allclose(to_numpy(t.i0(to_ours(big))), np.i0(big), rtol=1e-13)
    assert_same_bits(t.i0(to_ours([0.0, NAN, INF, -INF, 800.0])), [1.0, NAN, INF, INF, INF])
    z = to_ours(np.array([1 + 5j]))
    assert_same_bits(t.i0(z), [i0_capped(1.0)])


@pytest.mark.parametrize("name, a, v, mode, expected", [
    ("convolve", [1, 2, 3], [0, 1, 0.5], None, [0, 1, 2.5, 4, 1.5]),
    ("convolve", [1, 2, 3], [0, 1, 0.5], "same", [1, 2.5, 4]),
    ("convolve", [1, 2, 3], [0, 1, 0.5], "valid", [2.5]),
    ("correlate", [1, 2, 3], [0, 1, 0.5], None, [3.5]),
    ("correlate", [1, 2, 3], [0, 1, 0.5], "full", [0.5, 2, 3.5, 3, 0]),
    ("convolve", [1, 2], [1, 1, 1], "valid", [3, 3]),
    ("convolve", [1, 2], [1, 1, 1], "same", [3, 3]),
    ("convolve", [1, 2], [1, 1, 1], "full", [1, 3, 3, 2]),
    ("convolve", [], [1, 2], "FULL", []),
    ("correlate", [[1, 2], [3, 4]], [1, -1], "full", [-1, -1, -1, -1, 4]),
])
def test_convolve_and_correlate(name, a, v, mode, expected):
    args = (to_ours(np.asarray(a, dtype=float)), to_ours(np.asarray(v, dtype=float)))
    got = getattr(t, name)(*args) if mode is None else getattr(t, name)(*args, mode=mode)
    assert got.shape == (len(expected),)
    assert_same_bits(got, expected)


def test_convolve_against_numpy_and_its_errors():
    rng = np.random.default_rng(12)
    a, v = rng.integers(-9, 9, (7, 9)).astype(float), rng.integers(-9, 9, 13).astype(float)
    for mode in ("full", "same", "valid"):
        assert_same_bits(t.convolve(to_ours(a), to_ours(v), mode), np.convolve(a.ravel(), v, mode))
        assert_same_bits(t.correlate(to_ours(a).T, to_ours(v), mode), np.correlate(a.T.ravel(), v, mode))
    with pytest.raises(ValueError, match="unsupported mode: FULL"):
        t.convolve(to_ours(a), to_ours(v), "FULL")
    with pytest.raises(TypeError) as e:
        t.correlate(to_ours(a), to_ours(v), None)
    assert "mode" in "".join(getattr(e.value, "__notes__", []))


def test_cross():
    a, b = [1.5, -2.0, 3.0], [[4.0], [0.25], [-1.0]]
    assert_same_bits(t.cross(to_ours(a), to_ours(b)), np.cross(a, np.ravel(b)))
    assert t.cross(to_ours(a), to_ours([b])).shape == (3,)
    with pytest.raises(ValueError, match="Cross product requires 3-element vectors"):
        t.cross(to_ours(np.ones((2, 3))), to_ours(a))

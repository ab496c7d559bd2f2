"""The bitwise group: and, or, xor, shifts, complement, logical invert,
binary_repr. Elements are read as signed 64-bit integers by truncation,
saturating at the ends of the range, NaN as 0."""
import hashlib

import numpy as np
import pytest

import telo_hub as t
from oracle import assert_same_bits, to_numpy, to_ours
from child import outputs_on_vector_paths

I64_MIN, I64_MAX = -(2**63), 2**63 - 1
SPECIAL = [0.0, -0.0, 0.7, -0.7, 2.9, -2.9, 5.0, -7.0, 63.0, 64.0, 65.0, -1.0, -64.0, 2.0**53 + 2, 2.0**60,
           2.0**63, -(2.0**63), 1e300, -1e300, np.inf, -np.inf, np.nan]


def int_view(x):
    x = np.asarray(x, dtype=float)
    high, low = x >= 2.0**63, x <= -(2.0**63)
    safe = np.where(high | low | np.isnan(x), 0.0, x).astype(np.int64)
    return np.where(high, I64_MAX, np.where(low, I64_MIN, safe))


def shifted(a, b, left):
    i, count = int_view(a), (int_view(b) & 63).astype(np.uint64)
    if left:
        return (i.view(np.uint64) << count).view(np.int64)
    return i >> count.astype(np.int64)


REFERENCE = {
    "bitwise_and": lambda a, b: int_view(a) & int_view(b),
    "bitwise_or": lambda a, b: int_view(a) | int_view(b),
    "bitwise_xor": lambda a, b: int_view(a) ^ int_view(b),
    "left_shift": lambda a, b: shifted(a, b, True),
    "right_shift": lambda a, b: shifted(a, b, False),
}


def values(shape, seed):
    rng = np.random.default_rng(seed)
    x = np.trunc(rng.standard_normal(shape) * 10.0 ** rng.integers(0, 19, shape))
    flat = x.reshape(-1)
    flat[rng.integers(0, flat.size, min(flat.size, 40))] = rng.choice(SPECIAL, min(flat.size, 40))
    return x


def test_registration_order_and_signatures():
    names = ["invert", "bitwise_and", "bitwise_or", "bitwise_xor", "bitwise_not", "left_shift", "right_shift",
             "binary_repr"]
    start = t.__all__.index("invert")
    assert t.__all__[start:start + 8] == names
    assert t.binary_repr.__text_signature__ == "(num, width)"
    assert t.bitwise_not.__text_signature__ == "(x)"


# Equal shapes, a zero-dimensional operand on either side, broadcasting, and
# counts on both sides of the pool threshold (2**18).
SHAPES = [((), ()), ((5,), (5,)), ((), (7,)), ((7,), ()), ((3, 1), (1, 4)), ((2, 3), (3,)), ((2, 0), ()),
          ((2**18 - 1,), (2**18 - 1,)), ((2**18,), (2**18,)), ((), (2**18,)), ((2**18,), ()), ((512, 512), (512,))]


@pytest.mark.parametrize("name", list(REFERENCE))
@pytest.mark.parametrize("shapes", SHAPES, ids=str)
def test_two_operands_agree_with_integer_arithmetic(name, shapes):
    x, y = values(shapes[0], 1), values(shapes[1], 2)
    if name.endswith("shift"):
        with np.errstate(invalid="ignore"):
            y = np.where(np.abs(y) > 200, y % 70, y)  # counts near the wrap
    got = getattr(t, name)(to_ours(x), to_ours(y))
    assert_same_bits(got, REFERENCE[name](x, y).astype(float))


def test_integer_view_of_every_kind_of_bit_pattern():
    # Random patterns cover subnormals, fractions, huge values, infinities
    # and NaNs of every payload; or with 0 is the integer view turned back.
    rng = np.random.default_rng(11)
    x = rng.integers(0, 2**64, 50_000, dtype=np.uint64).view(np.float64)
    x[:2000] = np.trunc(rng.standard_normal(2000) * 2.0 ** rng.integers(0, 70, 2000))
    a = t.ndarray(np.where(np.isnan(x), np.nan, x).tolist())
    assert_same_bits(t.bitwise_or(a, t.ndarray(0.0)), int_view(x).astype(float))
    assert_same_bits(t.bitwise_not(a), (~int_view(x)).astype(float))
    assert_same_bits(t.right_shift(a, a), REFERENCE["right_shift"](x, x).astype(float))


@pytest.mark.parametrize(
    "name, a, b, expected",
    [
        ("bitwise_and", 5.7, 3.2, 1.0),
        ("bitwise_or", np.nan, 1.0, 1.0),
        ("bitwise_and", -0.0, -1.0, 0.0),
        ("bitwise_or", np.inf, 0.0, 2.0**63),
        ("bitwise_and", -np.inf, -1.0, -(2.0**63)),
        ("bitwise_or", 2.0**53, 1.0, 2.0**53),
        ("left_shift", 1.0, 63.0, -(2.0**63)),
        ("left_shift", 1.0, 64.0, 1.0),
        ("left_shift", 1.0, -1.0, -(2.0**63)),
        ("left_shift", 1.0, 2.9, 4.0),
        ("left_shift", 3.0, 62.0, -(2.0**62)),
        ("left_shift", 1.0, 1e300, -(2.0**63)),
        ("right_shift", -7.0, 1.0, -4.0),
        ("right_shift", 1024.0, 65.0, 512.0),
        ("right_shift", -1.0, 100.0, -1.0),
        ("right_shift", -5.5, np.nan, -5.0),
    ],
)
def test_element_rules(name, a, b, expected):
    f = getattr(t, name)
    assert_same_bits(f(t.ndarray([a]), t.ndarray([b])), [expected])
    zero_d = f(t.ndarray(a), t.ndarray(b))
    assert zero_d.shape == () and zero_d.tolist() == expected


# Values at every edge of the integer view and of the vector runs' two-step
# form (2^51, 2^52), and counts past 63 and below 0.
HOSTILE = [np.nan, np.inf, -np.inf, 2.0**63, -(2.0**63), 2.0**64, -(2.0**64), 2.0**63 - 1024, -(2.0**63 - 1024),
           0.0, -0.0, 0.5, -0.5, 2.9, -2.9, 1.5, 5e-324, -1e-300, 1e300, -1e300, 2.0**51 - 0.5, 2.0**51,
           -(2.0**51), 2.0**52 + 1, -(2.0**52) - 1, 2.0**53 + 2, 3.0, -7.0, 63.0, 64.0, 65.0, 1e4, -1.0, -64.0,
           -65.0, 2.0**62]
SINGLE = [("bitwise_not", lambda x: (~int_view(x)).astype(float)), ("invert", lambda x: (x == 0).astype(float))]


def hostile_cases():
    """(got, expected) for every operation over every pair of HOSTILE values:
    whole vectors, every short tail, a value on either side, a strided
    operand, and a count past the pool threshold."""
    n = len(HOSTILE)
    x, y = np.repeat(HOSTILE, n), np.tile(HOSTILE, n)
    big_x, big_y = np.resize(x, 2**18 + 3), np.resize(y[::-1], 2**18 + 3)
    pairs = [(x, y), (big_x, big_y)] + [(x[5:5 + k], y[7:7 + k]) for k in range(1, 10)]
    pairs += [(x, np.array(s)) for s in (np.nan, 2.0**63, 2.9, 64.0, -1.0)] + [(np.array(-7.0), y)]
    cases = []
    for a, b in pairs:
        ours_a, ours_b = to_ours(a), to_ours(b)
        cases += [(getattr(t, name)(ours_a, ours_b), f(a, b).astype(float)) for name, f in REFERENCE.items()]
    square_x, square_y = x.reshape(n, n), y.reshape(n, n)
    ours_x, ours_y = to_ours(square_x), to_ours(square_y)
    cases += [(getattr(t, name)(ours_x.T, ours_y), f(square_x.T, square_y).astype(float))
              for name, f in REFERENCE.items()]
    for a in (x, big_x, x[3:8], square_x.T):
        cases += [(getattr(t, name)(to_ours(np.ascontiguousarray(a)) if a.ndim == 1 else ours_x.T), f(a))
                  for name, f in SINGLE]
    return cases


def test_hostile_values_agree_with_integer_arithmetic():
    for got, expected in hostile_cases():
        assert_same_bits(got, expected)


@pytest.mark.parametrize("name", ["bitwise_and", "bitwise_or", "bitwise_xor"])
def test_values_under_two_to_the_51_agree_with_integer_arithmetic(name):
    # Whole vectors of them (fractions, both zeros and the largest below the
    # edge included), then the same with a value at the edge every 37
    # elements (either sign), so that neighbouring vectors take different roads.
    edge = 2.0**51
    rng = np.random.default_rng(5)
    x = np.concatenate([rng.uniform(-edge, edge, 4000), [edge - 0.5, -(edge - 0.5), 0.0, -0.0, 0.5, -0.5, 5e-324]])
    y = rng.permutation(x)
    y_edged = y.copy()
    y_edged[::37] = edge
    y_edged[18::37] = -edge
    for a, b in ((x, y), (x, y_edged), (x[:13], y[:13]), (x, np.array(-(edge - 1.0)))):
        assert_same_bits(getattr(t, name)(to_ours(a), to_ours(b)), REFERENCE[name](a, b).astype(float))


def test_vector_paths_give_the_same_bits():
    # TELO_HUB_CPU caps the runs a child may take (AVX-512's conversions,
    # AVX2's two-step form, the baseline functors); every level must give
    # the bytes of this process's, which the test above holds to the rules.
    script = """
        import hashlib
        from oracle import to_numpy
        from test_bitwise import hostile_cases
        print(hashlib.sha256(b"".join(to_numpy(got).tobytes() for got, _ in hostile_cases())).hexdigest())
    """
    here = hashlib.sha256(b"".join(to_numpy(got).tobytes() for got, _ in hostile_cases())).hexdigest()
    digests = {level: out.strip() for level, out in outputs_on_vector_paths(script).items()}
    assert set(digests.values()) == {here}, digests


def test_shift_operand_order_matters_with_a_scalar():
    assert t.left_shift(t.ndarray(2.0), t.ndarray([3.0])).tolist() == [16.0]
    assert t.left_shift(t.ndarray([3.0]), t.ndarray(2.0)).tolist() == [12.0]
    assert t.left_shift(t.ndarray(1.0), t.ndarray([5.0])).shape == (1,)


@pytest.mark.parametrize(
    "x, complement, logical",
    [
        (5.0, -6.0, 0.0), (-1.0, 0.0, 0.0), (0.0, -1.0, 1.0), (-0.0, -1.0, 1.0), (0.7, -1.0, 0.0),
        (-0.7, -1.0, 0.0), (np.nan, -1.0, 0.0), (np.inf, -(2.0**63), 0.0), (-np.inf, 2.0**63, 0.0),
        (1.0, -2.0, 0.0), (0.5, -1.0, 0.0),
    ],
)
def test_one_operand_maps(x, complement, logical):
    assert_same_bits(t.bitwise_not(t.ndarray([x])), [complement])
    assert_same_bits(t.invert(t.ndarray([x])), [logical])


@pytest.mark.parametrize("shape", [(), (0,), (2, 0), (3, 4)], ids=str)
def test_one_operand_maps_keep_the_shape(shape):
    x = values(shape, 3)
    assert_same_bits(t.bitwise_not(to_ours(x)), (~int_view(x)).astype(float))
    assert_same_bits(t.invert(to_ours(x)), (x == 0).astype(float))


def reshapes(a):
    try:
        a.reshape((a.size,))
        return True
    except ValueError:
        return False


# The results keep the memory order of a transposed operand, serial and
# parallel alike, so a reshape refuses them as it refuses the transpose.
@pytest.mark.parametrize("shape", [(2, 3), (600, 500)], ids=str)
def test_transposed_operands_give_a_column_major_result(shape):
    x, y = values(shape, 4), values(shape, 5)
    a, b = to_ours(x), to_ours(y)
    cases = [
        (t.bitwise_not(a.T), (~int_view(x.T)).astype(float)),
        (t.bitwise_and(a.T, b.T), (int_view(x.T) & int_view(y.T)).astype(float)),
        (t.right_shift(a.T, t.ndarray(3.0)), (int_view(x.T) >> 3).astype(float)),
    ]
    for got, expected in cases:
        assert_same_bits(got, expected)
        assert not reshapes(got)
    assert reshapes(t.bitwise_xor(a.T, to_ours(np.ascontiguousarray(y.T))))


def test_complex_operands_use_their_real_parts():
    c = t.ndarray([3 + 4j, 6 - 1j])
    assert t.bitwise_and(c, t.ndarray([1.0, 7.0])).tolist() == [1.0, 6.0]
    assert t.bitwise_not(c).dtype == "float64"
    assert t.invert(t.ndarray([0 + 1j])).tolist() == [1.0]


def test_errors():
    with pytest.raises(ValueError, match=r"^Incompatible shapes for broadcasting: \[2, 3\] and \[2\]$"):
        t.bitwise_and(t.zeros((2, 3)), t.zeros((2,)))
    with pytest.raises(TypeError) as info:
        t.left_shift(t.zeros(2), [1.0])
    assert info.value.__notes__ == ["while processing 'x2'"]
    with pytest.raises(TypeError) as info:
        t.bitwise_not(1.0)
    assert info.value.__notes__ == ["while processing 'x'"]


@pytest.mark.parametrize(
    "num, width, text",
    [
        (5, None, "101"), (0, None, "0"), (5, 8, "00000101"), (5, 2, "101"), (-5, None, "011"), (-1, None, "1"),
        (-8, None, "1000"), (-5, 8, "11111011"), (-5, 64, "1" * 61 + "011"), (-(2**63), None, "1" + "0" * 63),
        (-5, 70, "1" * 67 + "011"), (-128, 8, "10000000"), (-1, 1, "1"), (-(2**63), 64, "1" + "0" * 63),
        (-300, None, "011010100"), (True, None, "1"), (2**63 - 1, None, "1" * 63),
        (0, 0, "0"), (3, 65535, "0" * 65533 + "11"), (-1, 63, "1" * 63),
    ],
)
def test_binary_repr(num, width, text):
    assert t.binary_repr(num, width) == text


@pytest.mark.parametrize(
    "args, error, name",
    [
        ((2.0, None), TypeError, "num"),
        ((2**63, None), OverflowError, "num"),
        ((5, -1), OverflowError, "width"),
        ((5, 1.5), TypeError, "width"),
        ((5, 65536), ValueError, None),
        ((5, 2**64 - 1), ValueError, None),
    ],
)
def test_binary_repr_refusals(args, error, name):
    with pytest.raises(error) as info:
        t.binary_repr(*args)
    assert getattr(info.value, "__notes__", None) == ([f"while processing '{name}'"] if name else None)
    with pytest.raises(TypeError, match="width"):
        t.binary_repr(5)


# A negative num needs a width of at least its two's-complement length;
# a narrower one would write another number's pattern (-129 in 8 bits is 127).
@pytest.mark.parametrize("num, width", [(-129, 8), (-300, 8), (-5, 2), (-1, 0), (-(2**63), 63)])
def test_binary_repr_refuses_a_width_too_small_for_a_negative_num(num, width):
    with pytest.raises(ValueError, match=f"^binary_repr width {width} is too small for {num}$"):
        t.binary_repr(num, width)

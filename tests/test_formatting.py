"""Text forms of arrays: the eight formatting helpers and ndarray repr/str."""

import math
import struct
from decimal import ROUND_HALF_UP, Decimal

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import telo_hub as t

NAN = float("nan")
INF = float("inf")

# Exact decimal expansion of 1e100: an element text longer than a whole line.
E100 = "10000000000000000159028911097599180468360808563945281389781327557747838772170381060813469985856815104"


def render(helper, data):
    return getattr(t, helper)(t.ndarray(data))


# ------------------------------------------------------------------ floating-point style

FLOAT_STR = [
    ([1.5, 2.25, 3.0], "[1.5  2.25 3.  ]", "points-aligned"),
    ([1.0, NAN], "[ 1. nan]", "nan-widens-int"),
    ([NAN, -INF], "[ nan -inf]", "only-non-finite"),
    ([INF, 1.0], "[inf  1.]", "inf-first"),
    ([1.25, -INF], "[1.25 -inf]", "fraction-makes-room"),
    ([0.0, -0.0], "[ 0. -0.]", "signed-zeros"),
    ([0.0, 0.0], "[0. 0.]", "zeros"),
    ([0.1, 0.123456789], "[0.1        0.12345679]", "eight-decimals"),
    ([1e-5, 1.0], "[1.e-05 1.e+00]", "tiny-goes-scientific"),
    ([1.5e-5, 1.0], "[1.5e-05 1.0e+00]", "scientific-fraction-zero-padded"),
    ([-1e10, 2.0], "[-1.e+10  2.e+00]", "scientific-sign"),
    ([0.0, 1e9], "[0.e+00 1.e+09]", "huge-goes-scientific"),
    ([-0.0, 1e-5], "[-0.e+00  1.e-05]", "scientific-negative-zero"),
    ([1e100, 1e-100], "[1.e+100 1.e-100]", "three-digit-exponent"),
    ([1e-5, NAN, -INF], "[1.e-05    nan   -inf]", "scientific-non-finite"),
    ([1.0, 1000.0], "[   1. 1000.]", "ratio-1000-positional"),
    ([1.0, 1000.5], "[1.0000e+00 1.0005e+03]", "ratio-above-1000-scientific"),
    ([], "[]", "empty"),
    ([[], []], "[[]\n []]", "empty-rows"),
    ([[1.0, 2.5], [3.0, 4.0]], "[[1.  2.5]\n [3.  4. ]]", "2d-trailing-spaces-kept"),
    ([[[1.0, 2.0], [3.0, 4.0]], [[5.0, 6.0], [7.0, 8.0]]],
     "[[[1. 2.]\n  [3. 4.]]\n\n [[5. 6.]\n  [7. 8.]]]", "3d-blank-line"),
    ([1.5] * 30, "[" + " ".join(["1.5"] * 18) + "\n " + " ".join(["1.5"] * 12) + "]", "wraps-after-18"),
    # 0-d arrays: the element text alone, whatever its magnitude.
    (0.1, "0.1", "0d-fraction"),
    (3.0, "3.", "0d-integral"),
    (-12.0, "-12.", "0d-negative-integral"),
    (-0.0, "-0.", "0d-negative-zero"),
    (-1e-9, "0.", "0d-negative-rounds-to-zero"),
    (3.14159265358979, "3.14159265", "0d-rounded"),
    (1e-11, "1.0000000000e-11", "0d-tiny"),
    (-1e-11, "-1.0000000000e-11", "0d-tiny-negative"),
    (5e-324, "4.9406564584e-324", "0d-subnormal"),
    (12345678901.5, "1.2345678902e10", "0d-huge"),
    (1e16, "1.0000000000e16", "0d-integral-beyond-1e16"),
    (1e301, "1.0000000000e301", "0d-scaling-overflows"),
    (NAN, "nan", "0d-nan"),
    (-INF, "-inf", "0d-minus-inf"),
    # Halves of the 8-decimal rounding go away from zero, on either side.
    (0.001953125, "0.00195313", "0d-half-away-from-zero"),
    (-0.001953125, "-0.00195313", "0d-negative-half-away-from-zero"),
    # The 10-digit exponent form is the library's correctly rounded one, which
    # takes an exact half (1.00000000025e10) to the even digit.
    (10000000002.5, "1.0000000002e10", "0d-exponent-half-to-even"),
    # The scientific layout keeps its widths through deeper levels and wraps.
    ([[[1e-5, 1.0]], [[NAN, -INF]]], "[[[1.e-05 1.e+00]]\n\n [[   nan   -inf]]]", "3d-scientific-non-finite"),
    ([1e-5] * 12, "[" + " ".join(["1.e-05"] * 10) + "\n " + " ".join(["1.e-05"] * 2) + "]",
     "scientific-wraps-after-10"),
]


@pytest.mark.parametrize("data, expected", [c[:2] for c in FLOAT_STR], ids=[c[2] for c in FLOAT_STR])
def test_float_str(data, expected):
    assert render("_format_float_str", data) == expected


# ------------------------------------------------------------------ integral-value style

INT_VAL_STR = [
    ([1.5, 2.0], "[1.5   2]", "fraction-and-integer"),
    ([1.0, -20.0, 300.0], "[  1 -20 300]", "right-aligned"),
    ([NAN, INF, 1e-9], "[nan inf   0]", "non-finite-and-tiny"),
    ([-INF, 1.0], "[-inf    1]", "minus-inf"),
    ([0.0, -0.0], "[0 0]", "both-zeros"),
    ([], "[]", "empty"),
    ([[], []], "[[]\n []]", "empty-rows"),
    (list(range(30)),
     "[ 0  1  2  3  4  5  6  7  8  9 10 11 12 13 14 15 16 17 18 19 20 21 22 23\n 24 25 26 27 28 29]",
     "wraps-after-24"),
    ([list(range(30))] * 2,
     "[[ 0  1  2  3  4  5  6  7  8  9 10 11 12 13 14 15 16 17 18 19 20 21 22 23\n  24 25 26 27 28 29]\n"
     " [ 0  1  2  3  4  5  6  7  8  9 10 11 12 13 14 15 16 17 18 19 20 21 22 23\n  24 25 26 27 28 29]]",
     "2d-wraps-with-deeper-indent"),
    ([1e100, 1e100], "[" + E100 + "\n " + E100 + "]", "overlong-element-alone-on-its-line"),
    ([[[1, 2], [3, 4]], [[5, 6], [7, 8]]], "[[[1 2]\n  [3 4]]\n\n [[5 6]\n  [7 8]]]", "3d"),
    ([[[[1]]], [[[2]]]], "[[[[1]]]\n\n\n [[[2]]]]", "4d-two-blank-lines"),
    (2.0, "2", "0d-integral"),
    (2.5, "2.5", "0d-fraction"),
    (1 / 3, "0.33333333", "0d-eight-decimals"),
    (-1e-9, "-0", "0d-negative-tiny-keeps-sign"),
    (-0.0, "0", "0d-negative-zero"),
    (1e16, "10000000000000000", "0d-1e16-fixed-form"),
    (NAN, "nan", "0d-nan"),
    (-INF, "-inf", "0d-minus-inf"),
    # The standard library's correctly rounded conversion takes halves to even.
    (0.001953125, "0.00195312", "0d-half-to-even"),
]


@pytest.mark.parametrize("data, expected", [c[:2] for c in INT_VAL_STR], ids=[c[2] for c in INT_VAL_STR])
def test_int_val_str(data, expected):
    assert render("_format_int_val_str", data) == expected


@pytest.mark.parametrize("data, expected", [c[:2] for c in INT_VAL_STR], ids=[c[2] for c in INT_VAL_STR])
def test_ndarray_str_and_repr_use_the_integral_value_style(data, expected):
    a = t.ndarray(data)
    assert str(a) == expected
    assert repr(a) == "quorvex.ndarray(" + expected + ") dtype=float64"


# ------------------------------------------------------------------ stored-bits integers

INT_STR = [
    ([1.0, 2.0], "[4607182418800017408 4611686018427387904]", "ones-bits"),
    ([0.0, -0.0], "[                   0 -9223372036854775808]", "signed-zeros"),
    ([NAN, INF, -INF], "[9221120237041090560 9218868437227405312   -4503599627370496]", "non-finite"),
    ([struct.unpack("<d", struct.pack("<q", 5))[0], 0.0], "[5 0]", "stored-integer-5"),
    ([], "[]", "empty"),
    ([[0.0], [-0.0]], "[[                   0]\n [-9223372036854775808]]", "2d"),
    (1.0, "4607182418800017408", "0d"),
    ([1.0] * 5, "[" + " ".join(["4607182418800017408"] * 3) + "\n " + " ".join(["4607182418800017408"] * 2) + "]",
     "wraps-after-3"),
    ([[[0.0], [-0.0]], [[1.0], [2.0]]],
     "[[[                   0]\n  [-9223372036854775808]]\n\n [[ 4607182418800017408]\n  [ 4611686018427387904]]]",
     "3d"),
]


@pytest.mark.parametrize("data, expected", [c[:2] for c in INT_STR], ids=[c[2] for c in INT_STR])
def test_int_str(data, expected):
    assert render("_format_int_str", data) == expected


# ------------------------------------------------------------------ complex notation

COMPLEX_STR = [
    ([1.0, 2.5, NAN], "[  1.+0.j  2.5+0.j nan+nanj]", "mixed"),
    ([INF, -INF, 0.1], "[ inf+0.j -inf+0.j  0.1+0.j]", "infinities"),
    ([0.0, -0.0, -2.0], "[ 0.+0.j  0.+0.j -2.+0.j]", "zeros-and-negative"),
    ([], "[]", "empty"),
    ([[1.0], [2.0]], "[[1.+0.j]\n [2.+0.j]]", "2d"),
    (3.0, "3.+0.j", "0d"),
    (1.5e-7, "0.00000015+0.j", "0d-no-exponent"),
    (-1e-9, "-0.000000001+0.j", "0d-negative-tiny"),
    (1e16, "10000000000000000+0.j", "0d-1e16"),
    # Shortest digits, not the exact expansion 99999999999999991611392.
    (1e23, "100000000000000000000000+0.j", "0d-shortest-digits"),
    ([0.5] * 12, "[" + " ".join(["0.5+0.j"] * 9) + "\n " + " ".join(["0.5+0.j"] * 3) + "]", "wraps-after-9"),
    ([[[1.0, -INF]], [[NAN, 0.5]]], "[[[  1.+0.j -inf+0.j]]\n\n [[nan+nanj  0.5+0.j]]]", "3d"),
]


@pytest.mark.parametrize("data, expected", [c[:2] for c in COMPLEX_STR], ids=[c[2] for c in COMPLEX_STR])
def test_complex_str(data, expected):
    assert render("_format_complex_str", data) == expected


# ------------------------------------------------------------------ repr frames and the imaginary part

REPRS = [
    ("_format_float_repr", [1.5], "quorvex.ndarray([1.5]) dtype=float64"),
    ("_format_int_repr", [1.0], "quorvex.ndarray([4607182418800017408]) dtype=int64"),
    ("_format_int_val_repr", [1.0, 2.0], "quorvex.ndarray([1 2]) dtype=int64"),
    ("_format_complex_repr", [1.0], "quorvex.ndarray([1.+0.j]) dtype=complex128"),
    # Continuation lines keep the printer's indentation, not the frame's.
    ("_format_int_val_repr", [[1, 2], [3, 4]], "quorvex.ndarray([[1 2]\n [3 4]]) dtype=int64"),
    ("_format_float_repr", 2.0, "quorvex.ndarray(2.) dtype=float64"),
]


@pytest.mark.parametrize("helper, data, expected", REPRS)
def test_repr_helpers(helper, data, expected):
    assert render(helper, data) == expected


@pytest.mark.parametrize("form", [str, repr, t._format_float_str, t._format_int_str, t._format_int_val_str,
                                  t._format_complex_repr])
def test_imaginary_part_never_shows(form):
    assert form(t.ndarray([1 + 2j, 3.5 - 1j])) == form(t.ndarray([1.0, 3.5]))


# Arrays without elements print the same in every style; only their
# nesting shows. Lists cannot spell an empty first axis, so they are made.
EMPTY_SHAPES = [
    ((0,), "[]"),
    ((0, 3), "[]"),
    ((2, 0), "[[]\n []]"),
    ((2, 0, 3), "[[]\n\n []]"),
    ((1, 2, 0), "[[[]\n  []]]"),
    # Up to 1000 empty blocks all show; past that a level longer than six
    # shows three blocks at each end around "...", however long it is.
    ((1000, 0), "[" + "\n ".join(["[]"] * 1000) + "]"),
    ((1001, 0), "[[]\n []\n []\n ...\n []\n []\n []]"),
    ((2**62, 0), "[[]\n []\n []\n ...\n []\n []\n []]"),
    ((2**40, 0, 3), "[[]\n\n []\n\n []\n\n ...\n\n []\n\n []\n\n []]"),
    ((2, 600, 0), "[[[]\n  []\n  []\n  ...\n  []\n  []\n  []]\n\n [[]\n  []\n  []\n  ...\n  []\n  []\n  []]]"),
]


@pytest.mark.parametrize("form", [str, t._format_float_str, t._format_int_str, t._format_int_val_str,
                                  t._format_complex_str])
@pytest.mark.parametrize("shape, expected", EMPTY_SHAPES, ids=[str(s) for s, _ in EMPTY_SHAPES])
def test_empty_arrays(form, shape, expected):
    assert form(t.zeros(shape)) == expected


def test_a_million_elements_print_whole():
    # Ten 6-wide words fit in a line. The text is built in one pass: an
    # implementation that copied the text per line or per element would
    # not finish here.
    n = 1_000_000
    words = [f"{i:6d}" for i in range(n)]
    expected = "[" + "\n ".join(" ".join(words[i:i + 10]) for i in range(0, n, 10)) + "]"
    assert str(t.arange(0.0, float(n))) == expected


def test_transposed_array_prints_its_logical_order():
    a = t.ndarray([[1.0, 2.0], [3.0, 4.0]])
    assert t._format_float_str(a.T) == "[[1. 3.]\n [2. 4.]]"
    assert str(a.T) == "[[1 3]\n [2 4]]"
    cube = np.arange(24.0).reshape(2, 3, 4)
    assert str(t.ndarray(cube.tolist()).T) == str(t.ndarray(cube.T.tolist()))


# ------------------------------------------------------------------ arguments and registration

HELPERS = ["_format_complex_repr", "_format_complex_str", "_format_int_repr", "_format_int_str",
           "_format_float_repr", "_format_float_str", "_format_int_val_repr", "_format_int_val_str"]


@pytest.mark.parametrize("name", HELPERS)
def test_helper_arguments(name):
    f = getattr(t, name)
    assert f(arr=t.ndarray([1.0])) == f(t.ndarray([1.0]))
    with pytest.raises(TypeError) as info:
        f([1.0])
    assert info.value.args == ("'list' object is not an instance of 'ndarray'",)
    assert info.value.__notes__ == ["while processing 'arr'"]
    with pytest.raises(TypeError, match=rf"^{name}\(\) missing 1 required positional argument: 'arr'$"):
        f()
    with pytest.raises(TypeError, match=rf"^{name}\(\) takes 1 positional arguments but 2 were given$"):
        f(t.ndarray([1.0]), t.ndarray([1.0]))


# ------------------------------------------------------------------ laws over many values

finite = st.floats(allow_nan=False, allow_infinity=False)


@given(st.lists(st.floats(allow_nan=True, allow_infinity=True), max_size=20))
def test_int_str_reads_the_stored_bits(values):
    text = render("_format_int_str", values)
    expected = np.array(values, dtype=np.float64).view(np.int64).tolist()
    assert [int(w) for w in text.strip("[]").split()] == expected


@given(finite)
def test_complex_text_is_the_shortest_round_trip(x):
    text = render("_format_complex_str", x)
    assert text.endswith("+0.j") and "e" not in text
    number = text[:-4].rstrip(".")
    if x == math.floor(x) and abs(x) < 1e16:
        assert number == str(int(x))
    else:
        # Python's repr gives the shortest digits that read back, closest first.
        assert Decimal(number) == Decimal(repr(x))


@given(finite)
def test_int_val_text_matches_correctly_rounded_decimals(x):
    text = render("_format_int_val_str", x)
    if x == math.floor(x) and abs(x) < 1e16:
        assert text == str(int(x))
    else:
        expected = f"{x:.8f}".rstrip("0").rstrip(".")
        assert text == expected


def float_text_reference(x):
    """The floating-point element text, from Python's own exact formatting."""
    if x == 0:
        return "-0." if math.copysign(1, x) < 0 else "0."

    def exponent_form(v):
        mantissa, exponent = f"{v:.10e}".split("e")
        return f"{mantissa}e{int(exponent)}"

    if abs(x) < 1e-10:
        return exponent_form(x)
    scaled = x * 1e8
    if math.isinf(scaled):
        y = x
    elif scaled == math.floor(scaled):
        y = scaled / 1e8
    else:
        # Halves away from zero, on the exact value of the product.
        y = float(Decimal(scaled).quantize(Decimal(1), rounding=ROUND_HALF_UP)) / 1e8
    if y == math.floor(y) and abs(y) < 1e16:
        return f"{int(y)}."
    if abs(y) >= 1e10:
        return exponent_form(y)
    text = f"{y:.8f}".rstrip("0")
    return text + "0" if text.endswith(".") else text


@given(finite)
def test_float_text_follows_its_rules(x):
    assert render("_format_float_str", x) == float_text_reference(x)


@settings(max_examples=60)
@given(st.lists(st.one_of(finite, st.sampled_from([NAN, INF, -INF, 0.0, -0.0])), min_size=1, max_size=60),
       st.sampled_from(["_format_float_str", "_format_int_val_str", "_format_int_str", "_format_complex_str"]))
def test_lines_wrap_at_75_columns(values, helper):
    text = render(helper, values)
    lines = text.split("\n")
    for line in lines:
        assert not line.endswith(" ")
        # Only a line with a single element may be longer than the width.
        if len(line) > 75:
            assert len(line.strip(" []").split()) == 1
    # Wrapping changes nothing but the line breaks: every element, in order.
    words = text.strip("[]").split()
    assert len(words) == len(values)
    if helper != "_format_float_str":  # one column width: the words are the element texts
        assert words == [render(helper, v) for v in values]


def nested_reference(values, prefix, width, word):
    """The nested layout as its recursive definition states it, built from strings."""
    if not isinstance(values, list):
        return word(values)
    if values and isinstance(values[0], list):
        depth = 1
        probe = values
        while probe and isinstance(probe[0], list):
            depth, probe = depth + 1, probe[0]
        result = ""
        for i, sub in enumerate(values):
            result += prefix + nested_reference(sub, prefix + " ", max(width - 1, 0), word)
            if i + 1 < len(values):
                result += "\n" * (depth - 1)
        return "[" + result[len(prefix):] + "]"
    limit = max(width - 1, 0)
    result, line = "", prefix
    for i, x in enumerate(values):
        w = word(x)
        if len(line) + len(w) > limit and len(line) > len(prefix):
            result += line.rstrip() + "\n"
            line = prefix
        line += w + (" " if i + 1 < len(values) else "")
    result += line
    return "[" + result[len(prefix):] + "]"


@st.composite
def nested_lists(draw):
    shape = draw(st.lists(st.integers(0, 4), min_size=1, max_size=4))
    if len(shape) == 1:
        shape[0] = draw(st.integers(0, 40))
    digits = st.integers(-10 ** draw(st.integers(1, 12)), 10 ** 12).map(float)

    def build(dims):
        if not dims:
            return draw(digits)
        return [build(dims[1:]) for _ in range(dims[0])]

    return build(shape)


def flat(values):
    return [y for x in values for y in flat(x)] if isinstance(values, list) else [values]


@settings(max_examples=80)
@given(nested_lists())
def test_nested_layout_matches_its_recursive_definition(values):
    width = max([len(str(int(x))) for x in flat(values)] + [1])
    expected = nested_reference(values, " ", 75, lambda x: str(int(x)).rjust(width))
    assert render("_format_int_val_str", values) == expected


def test_deep_nesting_narrows_the_line_to_nothing():
    values = [1.0, 2.0]
    for _ in range(80):
        values = [values]
    expected = nested_reference(values, " ", 75, lambda x: str(int(x)))
    assert "1\n" in expected  # the line is too narrow for two elements
    assert render("_format_int_val_str", values) == expected


@pytest.mark.parametrize("form", [str, t._format_float_str, t._format_int_str, t._format_complex_str])
def test_any_rank_prints_without_exhausting_the_stack(form):
    rank = 100_000
    text = form(t.ndarray([1.0, 2.0]).reshape((2,) + (1,) * (rank - 1)))
    element = {t._format_int_str: "4607182418800017408", t._format_complex_str: "1.+0.j",
               t._format_float_str: "1."}.get(form, "1")
    head = "[" * rank + element.rjust(len(text.split("]")[0]) - rank) + "]" * (rank - 1)
    assert text.startswith(head + "\n" * (rank - 1) + " " + "[" * (rank - 1))
    assert text.endswith("]" * rank) and len(text) == 2 * len(head) + rank

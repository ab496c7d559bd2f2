"""Laws that hold for every input: conversion against numpy, and round trips."""
import math

import numpy as np
import pytest
from hypothesis import given, settings, strategies as st
from hypothesis.extra import numpy as hnp

import telo_hub as t

# Few examples per law: the suite also runs under the sanitizers, where each
# example costs many times more.
settings.register_profile("telo_hub", max_examples=60, deadline=None)
settings.load_profile("telo_hub")

RAGGED = "All sub-arrays must have the same shape"
UNSUPPORTED = "Unsupported data type"

reals = st.one_of(
    st.floats(allow_nan=True, allow_infinity=True),
    st.integers(min_value=-(2**63), max_value=2**63),
    st.booleans(),
)
complexes = st.complex_numbers(allow_nan=True, allow_infinity=True)
shapes = hnp.array_shapes(min_dims=0, max_dims=4, min_side=0, max_side=4)


def nest(draw, flat, shape, allow_tuples):
    """The flat items as nested sequences of the given shape, each level a
    list or (when allowed) a tuple."""
    if not shape:
        return flat[0]
    step = math.prod(shape[1:])
    items = [nest(draw, flat[i * step:(i + 1) * step], shape[1:], allow_tuples) for i in range(shape[0])]
    if allow_tuples and draw(st.booleans()):
        return tuple(items)
    return items


@st.composite
def nested(draw, elements, allow_tuples=True, shape=None):
    shape = draw(shapes) if shape is None else shape
    flat = draw(st.lists(elements, min_size=math.prod(shape), max_size=math.prod(shape)))
    return nest(draw, flat, shape, allow_tuples)


def same_bits(got, expected):
    """Equal to the bit, NaN payloads aside: a NaN only has to meet a NaN."""
    assert got.shape == expected.shape and got.dtype == expected.dtype
    for g, e in ((got.real, expected.real), (got.imag, expected.imag)):
        nan = np.isnan(e)
        assert np.array_equal(np.isnan(g), nan)
        assert np.array_equal(g[~nan].view(np.uint64), e[~nan].view(np.uint64))


def as_numpy(a):
    return np.array(a.tolist(), dtype=np.complex128 if a.is_complex else np.float64).reshape(a.shape)


@given(nested(reals))
def test_real_conversion_matches_numpy(data):
    expected = np.array(data, dtype=np.float64)
    a = t.ndarray(data)
    assert a.shape == expected.shape and a.dtype == "float64" and not a.is_complex
    assert a.size == expected.size and a.ndim == expected.ndim
    same_bits(as_numpy(a), expected)


@given(nested(st.one_of(reals, complexes)))
def test_complex_conversion_matches_numpy(data):
    flat = np.array(data, dtype=object).ravel().tolist() if not isinstance(data, (int, float, complex)) else [data]
    has_complex = any(isinstance(x, complex) for x in flat)
    expected = np.array(data, dtype=np.complex128 if has_complex else np.float64)
    a = t.ndarray(data)
    assert a.shape == expected.shape
    assert a.dtype == ("complex128" if has_complex else "float64")
    same_bits(as_numpy(a), expected)
    same_bits(np.array(a.real.tolist()).reshape(a.shape), expected.real.astype(np.float64))


@given(nested(st.one_of(reals, complexes)))
def test_tolist_round_trips(data):
    a = t.ndarray(data)
    listed = a.tolist()
    b = t.ndarray(listed)
    assert b.shape == a.shape and b.dtype == a.dtype
    same_bits(as_numpy(b), as_numpy(a))
    # Every leaf is a float, or a complex number for a complex array.
    leaves = np.array(listed, dtype=object).ravel().tolist() if a.ndim else [listed]
    assert all(type(x) is (complex if a.is_complex else float) for x in leaves)


@given(nested(st.one_of(reals, complexes)))
def test_copy_and_astype_keep_values(data):
    a = t.ndarray(data)
    expected = as_numpy(a)
    same_bits(as_numpy(a.copy()), expected)
    same_bits(as_numpy(a.astype("complex128")), expected.astype(np.complex128))
    same_bits(as_numpy(a.astype("float64")), expected.real.copy())
    with np.errstate(invalid="ignore"):
        same_bits(as_numpy(a.astype("int64")), np.trunc(expected.real))
    # The source is left as it was.
    same_bits(as_numpy(a), expected)


def written(shape):
    """The shape a nest of this shape shows: nothing is written below an
    empty level."""
    return shape[: shape.index(0) + 1] if 0 in shape else shape


@st.composite
def ragged(draw):
    """Two sibling items of different shapes somewhere inside a regular nest."""
    first, second = draw(st.tuples(shapes, shapes).filter(lambda p: written(p[0]) != written(p[1])))
    left = draw(nested(reals, shape=first))
    right = draw(nested(reals, shape=second))
    siblings = [left, right] if draw(st.booleans()) else [right, left]
    siblings.extend(draw(nested(reals, shape=first)) for _ in range(draw(st.integers(0, 2))))
    for _ in range(draw(st.integers(0, 2))):
        siblings = [siblings]
    return siblings


@given(ragged())
def test_ragged_nests_raise_value_error(data):
    with pytest.raises(ValueError) as info:
        t.ndarray(data)
    assert str(info.value) == RAGGED


class Opaque:
    pass


bad_items = st.sampled_from(["1.5", b"1", None, {1: 2}, Opaque(), range(2), 10**400])


@st.composite
def with_bad_item(draw, ragged_too=False):
    """A regular nest with one leaf replaced by an object that is no number."""
    shape = draw(hnp.array_shapes(min_dims=1, max_dims=3, min_side=1, max_side=3))
    flat = draw(st.lists(st.one_of(reals, complexes), min_size=math.prod(shape), max_size=math.prod(shape)))
    flat[draw(st.integers(0, len(flat) - 1))] = draw(bad_items)
    data = nest(draw, flat, shape, allow_tuples=True)
    if ragged_too:
        data = [data, [1.0] * (shape[0] + 1)]
    return data


@given(st.one_of(with_bad_item(), with_bad_item(ragged_too=True)))
def test_unsupported_items_raise_type_error(data):
    # An item's own error wins over the raggedness of its level.
    with pytest.raises(TypeError) as info:
        t.ndarray(data)
    assert str(info.value) == UNSUPPORTED


# ---------------------------------------------------------------- broadcasting

from oracle import assert_same_bits, assert_within_one_ulp, to_ours  # noqa: E402

any_float = st.floats(allow_nan=True, allow_infinity=True)
broadcastable = hnp.mutually_broadcastable_shapes(num_shapes=2, min_dims=0, max_dims=4, min_side=0, max_side=4)


def tolerant_equal(x, y):
    # Two infinities of one sign are equal although their difference is NaN.
    return (x == y) | (np.abs(x - y) < 1e-12)


# name, our call, numpy's value; the exact ones are compared to the bit.
EXACT_OPERATIONS = {
    "+": (lambda a, b: a + b, np.add),
    "-": (lambda a, b: a - b, np.subtract),
    "*": (lambda a, b: a * b, np.multiply),
    "/": (lambda a, b: a / b, np.divide),
    "<": (lambda a, b: a < b, lambda x, y: (x < y).astype(float)),
    "<=": (lambda a, b: a <= b, lambda x, y: (x <= y).astype(float)),
    ">": (lambda a, b: a > b, lambda x, y: (x > y).astype(float)),
    ">=": (lambda a, b: a >= b, lambda x, y: (x >= y).astype(float)),
    # Equality is tolerant: within 1e-12, and never for NaN.
    "==": (lambda a, b: a == b, lambda x, y: tolerant_equal(x, y).astype(float)),
    "!=": (lambda a, b: a != b, lambda x, y: (~tolerant_equal(x, y) & ~np.isnan(x - y)).astype(float)),
    "add": (t.add, np.add),
    "subtract": (t.subtract, np.subtract),
    "multiply": (t.multiply, np.multiply),
    "divide": (t.divide, np.divide),
}


@st.composite
def operand_pairs(draw, shapes=broadcastable):
    first, second = draw(shapes).input_shapes
    x = draw(hnp.arrays(np.float64, first, elements=any_float))
    y = draw(hnp.arrays(np.float64, second, elements=any_float))
    return x, y


@given(operand_pairs(), st.sampled_from(sorted(EXACT_OPERATIONS)))
def test_broadcasting_operations_match_numpy(pair, name):
    x, y = pair
    ours, theirs = EXACT_OPERATIONS[name]
    a, b = to_ours(x), to_ours(y)
    with np.errstate(all="ignore"):
        assert_same_bits(ours(a, b), theirs(x, y))
    # The operands are left as they were.
    assert_same_bits(a, x)
    assert_same_bits(b, y)


@given(operand_pairs())
def test_broadcasting_power_matches_numpy(pair):
    x, y = pair
    with np.errstate(all="ignore"):
        assert_within_one_ulp(to_ours(x) ** to_ours(y), np.power(x, y))
        assert_within_one_ulp(t.power(to_ours(x), to_ours(y)), np.power(x, y))


def shape_text(shape):
    return "[" + ", ".join(map(str, shape)) + "]"


@st.composite
def incompatible_shapes(draw):
    """Two shapes with one axis (counted from the right) whose lengths differ
    and neither is 1."""
    first = list(draw(hnp.array_shapes(min_dims=1, max_dims=4, min_side=0, max_side=4)))
    second = list(draw(hnp.array_shapes(min_dims=1, max_dims=4, min_side=0, max_side=4)))
    axis = draw(st.integers(1, min(len(first), len(second))))
    first[-axis] = draw(st.sampled_from([0, 2, 3, 4]))
    second[-axis] = draw(st.sampled_from([0, 2, 3, 4]).filter(lambda n: n != first[-axis]))
    return tuple(first), tuple(second)


@given(incompatible_shapes(), st.sampled_from(["+", "<", "==", "add", "divide"]))
def test_incompatible_shapes_raise_value_error(shapes, name):
    first, second = shapes
    ours, _ = EXACT_OPERATIONS[name]
    with pytest.raises(ValueError) as info:
        ours(t.zeros(first), t.zeros(second))
    assert str(info.value) == f"Incompatible shapes for broadcasting: {shape_text(first)} and {shape_text(second)}"

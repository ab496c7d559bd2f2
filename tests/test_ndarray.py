"""The module, the ndarray class and its describing members."""
import math
import weakref

import pytest

import telo_hub as t


def test_every_function_has_a_text_signature():
    for module in (t, t.random, t.linalg):
        for name in getattr(module, "__all__", []):
            obj = getattr(module, name)
            if callable(obj) and not isinstance(obj, type):
                assert obj.__text_signature__, name
                assert obj.__module__ == module.__name__


def test_class_properties():
    a = t.ndarray([1.0])
    assert t.ndarray.__module__ == "builtins" and t.ndarray.__name__ == "ndarray"
    with pytest.raises(TypeError, match="unhashable type: 'ndarray'"):
        hash(a)
    with pytest.raises(TypeError):
        type("Sub", (t.ndarray,), {})
    with pytest.raises(AttributeError):
        a.extra = 1
    with pytest.raises(TypeError):
        weakref.ref(a)
    with pytest.raises(TypeError):
        t.ndarray_iter()
    with pytest.raises(TypeError):
        type(a.flags)()


def test_delete_item_is_refused():
    a = t.ndarray([1.0, 2.0])
    with pytest.raises(NotImplementedError, match="can't delete item"):
        del a[0]


@pytest.mark.parametrize(
    "data, shape, ndim, size",
    [
        (5.0, (), 0, 1),
        ([], (0,), 1, 0),
        ([[], []], (2, 0), 2, 0),
        ([[1, 2, 3], [4, 5, 6]], (2, 3), 2, 6),
        ([[[1], [2]]], (1, 2, 1), 3, 2),
    ],
)
def test_shape_ndim_size(data, shape, ndim, size):
    a = t.ndarray(data)
    assert (a.shape, a.ndim, a.size) == (shape, ndim, size)
    assert all(type(d) is int for d in a.shape)


@pytest.mark.parametrize(
    "data, length, truth",
    [([[1, 2, 3], [4, 5, 6], [7, 8, 9]], 3, True), ([], 0, False), ([[], [], []], 3, True)],
)
def test_len_and_truth(data, length, truth):
    a = t.ndarray(data)
    assert len(a) == length and bool(a) is truth


def test_len_of_zero_dimensional_array():
    a = t.ndarray(2.0)
    for probe in (len, bool):
        with pytest.raises(TypeError, match="len\\(\\) of unsized object"):
            probe(a)


def test_len_follows_resize_and_reaches_the_longest_axis():
    a = t.ndarray([[1, 2], [3, 4]])
    a.resize((5,))
    assert len(a) == 5
    a.resize(())
    with pytest.raises(TypeError, match="len\\(\\) of unsized object"):
        len(a)
    assert len(t.zeros((2**63 - 1, 0))) == 2**63 - 1


def test_dtype_real_imag_is_complex():
    r = t.ndarray([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
    c = t.ndarray([1 + 2j, 3 - 4j])
    assert (r.dtype, r.is_complex, c.dtype, c.is_complex) == ("float64", False, "complex128", True)
    assert r.imag.tolist() == [[0.0] * 3] * 2 and r.imag.dtype == "float64"
    assert c.real.tolist() == [1.0, 3.0] and c.real.dtype == "float64"
    assert c.imag.tolist() == [2.0, -4.0]
    assert r.real is not r.real


def test_copies_are_independent():
    a = t.ndarray([[1.0, 2.0], [3.0, 4.0]])
    b = a.copy()
    assert b is not a and b.tolist() == a.tolist()
    c = t.ndarray([1j, 2])
    assert c.copy().tolist() == [1j, 2 + 0j]


class _LowersToInt(str):
    """A name whose own lower() decides the conversion."""

    def lower(self):
        return "int"


@pytest.mark.parametrize(
    "name, dtype, values",
    [
        ("INT32", "float64", [1.0, -1.0, -0.0, math.nan, math.inf]),
        (_LowersToInt("float64"), "float64", [1.0, -1.0, -0.0, math.nan, math.inf]),
        ("\u0130nt", "float64", [1.7, -1.7, -0.5, math.nan, math.inf]),
        ("int", "float64", [1.0, -1.0, -0.0, math.nan, math.inf]),
        ("float32", "float64", [1.7, -1.7, -0.5, math.nan, math.inf]),
        ("bool", "float64", [1.7, -1.7, -0.5, math.nan, math.inf]),
        ("i4", "float64", [1.7, -1.7, -0.5, math.nan, math.inf]),
        (" int32", "float64", [1.7, -1.7, -0.5, math.nan, math.inf]),
        ("", "float64", [1.7, -1.7, -0.5, math.nan, math.inf]),
        ("Complex64", "complex128", [1.7, -1.7, -0.5, math.nan, math.inf]),
    ],
)
def test_astype(name, dtype, values):
    a = t.ndarray([1.7, -1.7, -0.5, math.nan, math.inf])
    b = a.astype(name)
    assert b.dtype == dtype
    got = b.real.tolist()
    assert [math.copysign(1, x) for x in got] == [math.copysign(1, x) for x in values]
    assert [x if x == x else "nan" for x in got] == [x if x == x else "nan" for x in values]
    if dtype == "complex128":
        assert b.imag.tolist() == [0.0] * 5


def test_astype_keeps_and_drops_imaginary_part():
    c = t.ndarray([1.5 + 2j])
    assert c.astype("complex128").tolist() == [1.5 + 2j]
    assert c.astype("float64").tolist() == [1.5]
    assert c.astype("int64").tolist() == [1.0]


@pytest.mark.parametrize("bad, type_name", [(float, "type"), (None, None), (8, "int")])
def test_astype_needs_a_str(bad, type_name):
    with pytest.raises(TypeError) as info:
        t.ndarray([1.0]).astype(bad)
    expected = "'None' is not an instance of 'str'" if bad is None else f"'{type_name}' object is not an instance of 'str'"
    assert str(info.value) == expected
    assert info.value.__notes__ == ["while processing 'dtype'"]


def test_attributes_are_read_only_and_documented():
    a = t.ndarray([1.0])
    with pytest.raises(AttributeError):
        a.shape = (1,)
    assert t.ndarray.real.__doc__ == "实部（复数数组返回实部，实数数组返回自身副本）。"
    assert t.ndarray.is_complex.__doc__ == "是否为复数数组（存在虚部）。"
    assert t.ndarray.imag.__doc__ == "虚部（复数数组返回虚部，实数数组返回全零数组）。"


@pytest.mark.parametrize("shape", [(0, 2**32, 2**32), (3, 0, 2**40, 2**40)], ids=["two", "three"])
@pytest.mark.parametrize("op", [
    lambda b: b + 1.0, lambda b: b * b, lambda b: -b, lambda b: abs(b), lambda b: b.copy(), lambda b: b < b,
], ids=["scalar", "binary", "negate", "abs", "copy", "compare"])
def test_empty_arrays_with_vast_axes_keep_their_shape(shape, op):
    # Nothing is walked, so no product of the other axes' lengths is formed:
    # under the undefined-behaviour checks such a product used to overflow.
    assert op(t.zeros(shape)).shape == shape

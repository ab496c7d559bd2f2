"""Item, slice and selection access: the ndarray subscript slots and item
methods, and the module functions getitem_multi, getitem_scalar,
setitem_multi and masked_select."""

import ctypes
import math

import numpy as np
import pytest

import telo_hub as t
from oracle import assert_same_bits
from together import hammer

NAN = float("nan")


def arr(values):
    return t.ndarray(np.asarray(values, dtype=float).tolist())


def grid(*shape):
    """The array 0, 1, 2, ... of `shape`, ours and numpy's."""
    ours = np.arange(math.prod(shape), dtype=float).reshape(shape)
    return arr(ours) if shape else t.ndarray(0.0), ours


def transposed(values):
    """The transpose of `values`: column-major memory."""
    return arr(values).T


def raises(exc, text, f, *args):
    with pytest.raises(exc) as info:
        f(*args)
    assert str(info.value) == text
    return info.value


def numpy_key(key):
    """Our key for numpy: arrays and float lists become truncated integer indices."""
    def one(k):
        if isinstance(k, t.ndarray):
            k = k.tolist()
        elif not isinstance(k, list):
            return k
        k = np.asarray(k)
        return k if k.dtype == bool else np.trunc(k).astype(np.intp)
    return tuple(one(k) for k in key)


# ---------------------------------------------------------------- a[key]

@pytest.mark.parametrize("key, expected", [(0, 10.0), (-1, 30.0), (True, 20.0), (np.int64(2), 30.0)])
def test_getitem_integer_on_1d(key, expected):
    assert arr([10, 20, 30])[key] == expected


@pytest.mark.parametrize("key", [3, -4, 2**62])
def test_getitem_integer_out_of_bounds(key):
    raises(IndexError, "Index out of bounds", lambda: arr([10, 20, 30])[key])


@pytest.mark.parametrize("key", [2**70, (0, 1), slice(1, 2), 1.0, None, "x"])
def test_getitem_unsupported_key(key):
    raises(TypeError, "Unsupported index type", lambda: arr([[1, 2], [3, 4]])[key])


def test_getitem_zero_d_returns_its_element_for_any_integer():
    assert t.ndarray(5.0)[7] == 5.0
    assert t.ndarray(1 + 2j)[-3] == 1 + 2j


def test_getitem_row_is_a_fresh_copy():
    a = arr([[1, 2, 3], [4, 5, 6]])
    row = a[-1]
    assert row.shape == (3,) and row.tolist() == [4, 5, 6]
    row[0] = 99.0
    assert a.tolist() == [[1, 2, 3], [4, 5, 6]]


def test_getitem_complex_elements_and_rows():
    a = t.ndarray([[1 + 1j, 2], [3, 4 - 2j]])
    assert a[1].tolist() == [3, 4 - 2j] and a[1].dtype == "complex128"
    assert t.ndarray([1j, 2])[0] == 1j


@pytest.mark.parametrize("mask, expected", [
    ([True, False, True, True], [1, 3, 4]),
    ([True], [1]),
    ([False] * 6, []),
    ([True, True, True, True, True, True], [1, 2, 3, 4]),  # entries past the end are ignored
    ([np.bool_(False), np.bool_(True)], [2]),
], ids=["mask", "short", "none", "long", "numpy-bools"])
def test_getitem_boolean_list_masks_flat_elements(mask, expected):
    assert arr([[1, 2], [3, 4]])[mask].tolist() == expected


def test_getitem_list_of_non_booleans_is_refused():
    raises(TypeError, "Boolean index list must contain only booleans", lambda: arr([[1, 2], [3, 4]])[[1, 0]])


def test_getitem_array_mask_selects_nonzero_and_nan():
    a = arr([[1, 2], [3, 4]])
    assert a[t.ndarray([[0, 2.5], [NAN, -0.0]])].tolist() == [2, 3]
    assert a[a].tolist() == [1, 2, 3, 4]  # the array as its own key
    assert t.ndarray([1j, 2, 3])[t.ndarray([1, 0, 1])].tolist() == [1j, 3]


def test_getitem_transposed_reads_logical_positions():
    a = transposed([[1, 2, 3], [4, 5, 6]])  # [[1, 4], [2, 5], [3, 6]]
    assert a[1].tolist() == [2, 5]
    assert a[[False, True, True]].tolist() == [4, 2]


# ---------------------------------------------------------------- a[i] = value

def test_setitem_row_takes_one_value_or_a_full_row():
    a = arr([[1, 2, 3], [4, 5, 6]])
    a[0] = 9.0
    assert a.tolist() == [[9, 9, 9], [4, 5, 6]]
    a[-1] = [7, 8, 9]
    assert a.tolist() == [[9, 9, 9], [7, 8, 9]]
    a[0] = [[1], [2], [3]]  # only the count matters
    assert a.tolist() == [[1, 2, 3], [7, 8, 9]]


@pytest.mark.parametrize("value", [[7, 8, 9, 10], [1, 2], [], [1j, 2]])
def test_setitem_row_with_wrong_count_changes_nothing(value):
    a = arr([[1, 2, 3], [4, 5, 6]])
    raises(ValueError, "Cannot broadcast value to slice shape", a.__setitem__, 0, value)
    assert a.tolist() == [[1, 2, 3], [4, 5, 6]] and a.dtype == "float64"


def test_setitem_on_1d_sets_one_element():
    a = arr([1, 2, 3])
    a[-1] = 7
    a[0] = [5]
    assert a.tolist() == [5, 2, 7]
    raises(ValueError, "Cannot broadcast value to slice shape", a.__setitem__, 0, [1, 2])


@pytest.mark.parametrize("data, key, value, expected, dtype", [
    ([1, 2, 3], 1, 1 + 2j, [1, 1 + 2j, 3], "complex128"),
    ([1j, 2, 3], 0, 5, [5, 2, 3], "complex128"),
    ([1j, 2, 3], -1, [2 - 1j], [1j, 2, 2 - 1j], "complex128"),
    ([1j, 2, 3], 1, 4j, [1j, 4j, 3], "complex128"),
    ([1, 2, 3], 2, [[4.0]], [1, 2, 4], "float64"),
], ids=["complex-into-real", "real-clears-imag", "complex-list", "complex-into-complex", "nested-one-value"])
def test_setitem_one_element_of_1d_keeps_the_parts_paired(data, key, value, expected, dtype):
    a = t.ndarray(data)
    a[key] = value
    assert a.tolist() == expected and a.dtype == dtype


def test_setitem_complex():
    a = t.ndarray([[1, 2, 3], [4j, 5, 6]])
    a[1] = 9.0  # a real value clears the row's imaginary parts
    assert a.tolist() == [[1, 2, 3], [9, 9, 9]]
    b = arr([[1, 2], [3, 4]])
    b[0] = 1 + 2j
    assert b.dtype == "complex128" and b.tolist() == [[1 + 2j, 1 + 2j], [3, 4]]


@pytest.mark.parametrize("make, key, value, exc, text", [
    (lambda: t.ndarray(1.0), 0, 1, IndexError, "Scalar array does not support item assignment"),
    (lambda: arr([1, 2]), 2, 1, IndexError, "Index out of bounds"),
    (lambda: arr([1, 2]), -3, 1, IndexError, "Index out of bounds"),
    (lambda: arr([1, 2]), 5, "x", TypeError, "Unsupported data type"),  # the value is read before the index
    (lambda: arr([1, 2]), 0, [[1], [2, 3]], ValueError, "All sub-arrays must have the same shape"),
])
def test_setitem_errors(make, key, value, exc, text):
    a = make()
    before = a.tolist()
    raises(exc, text, a.__setitem__, key, value)
    assert a.tolist() == before


def test_setitem_key_must_be_an_integer():
    err = raises(TypeError, "'float' object cannot be interpreted as an integer",
                 arr([1, 2]).__setitem__, 1.0, 3)
    assert err.__notes__ == ["while processing 'index'"]


def test_setitem_self_as_value_and_deletion():
    a = arr([[1, 2], [3, 4]])
    raises(TypeError, "Unsupported data type", a.__setitem__, 0, a)
    raises(NotImplementedError, "can't delete item", a.__delitem__, 0)


def test_setitem_refuses_non_row_major_memory():
    a = transposed([[1, 2, 3], [4, 5, 6]])
    raises(ValueError, "Non-contiguous array", a.__setitem__, 0, 1.0)
    raises(ValueError, "Non-contiguous array", a.__setitem__, 0, 1j)
    assert a.tolist() == [[1, 4], [2, 5], [3, 6]] and a.dtype == "float64"


def test_sequence_protocol_goes_through_the_subscript_slots():
    api = ctypes.pythonapi
    api.PySequence_GetItem.restype = ctypes.py_object
    api.PySequence_GetItem.argtypes = [ctypes.py_object, ctypes.c_ssize_t]
    api.PySequence_SetItem.argtypes = [ctypes.py_object, ctypes.c_ssize_t, ctypes.py_object]
    api.PySequence_DelItem.argtypes = [ctypes.py_object, ctypes.c_ssize_t]
    a = arr([10, 20, 30])
    assert api.PySequence_GetItem(a, 1) == 20.0 and api.PySequence_GetItem(a, -1) == 30.0
    assert api.PySequence_SetItem(a, 0, 5.0) == 0 and a.tolist() == [5, 20, 30]
    with pytest.raises(NotImplementedError):
        api.PySequence_DelItem(a, 0)


# ---------------------------------------------------------------- slices

SLICES = [slice(None), slice(None, None, -1), slice(3, 0, -1), slice(0, 3, -1), slice(1, 2),
          slice(-2, None), slice(10, None), slice(None, None, 2), slice(-100, 100, 3),
          slice(2, None, 2**63 - 1), slice(None, None, -(2**63)), slice(2**70, -(2**70), -1)]


@pytest.mark.parametrize("s", SLICES, ids=str)
@pytest.mark.parametrize("shape", [(4,), (4, 2), (0,), (2, 0), (3, 1, 2)], ids=str)
def test_getitem_slice_matches_numpy(s, shape):
    ours, ref = grid(*shape)
    got = ours.__getitem_slice__(s)
    assert got.shape == ref[s].shape and got.tolist() == ref[s].tolist()


def test_getitem_slice_complex_and_transposed():
    c = t.ndarray([[1j, 2], [3, 4j]])
    assert c.__getitem_slice__(slice(None, None, -1)).tolist() == [[3, 4j], [1j, 2]]
    a = transposed([[1, 2, 3], [4, 5, 6]])
    assert a.__getitem_slice__(slice(0, 3, 2)).tolist() == [[1, 4], [3, 6]]


@pytest.mark.parametrize("args, exc, text", [
    ((slice(None, None, 0),), ValueError, "slice step cannot be zero"),
    ((slice("a", None),), TypeError, "slice indices must be integers or None or have an __index__ method"),
    ((1,), TypeError, "'int' object is not an instance of 'slice'"),
])
def test_getitem_slice_errors(args, exc, text):
    raises(exc, text, arr([1, 2, 3]).__getitem_slice__, *args)


def test_slice_access_on_zero_d_array():
    a = t.ndarray(1.0)
    raises(IndexError, "too many indices", a.__getitem_slice__, slice(None))
    raises(IndexError, "too many indices", a.__setitem_slice__, slice(None), 2.0)


@pytest.mark.parametrize("s, value", [
    (slice(0, 2), 7.0), (slice(0, 2), [1, 2]), (slice(None, None, -1), [[1, 2], [3, 4], [5, 6]]),
    (slice(None), [[1], [2], [3]]), (slice(1, 3), [[[9, 8]]][0]), (slice(5, 9), [1, 2]),
    (slice(None, None, 2), [[[1, 2]]][0]),
], ids=str)
def test_setitem_slice_matches_numpy(s, value):
    ours, ref = grid(3, 2)
    ours.__setitem_slice__(s, value)
    ref[s] = value
    assert ours.tolist() == ref.tolist()


@pytest.mark.parametrize("value", [[1, 2, 3], [[[1, 2]]], [[1, 2], [3, 4], [5, 6]], [1j, 2j, 3j]])
def test_setitem_slice_refuses_unbroadcastable_values(value):
    a, _ = grid(3, 2)
    raises(ValueError, "Cannot broadcast value to slice shape", a.__setitem_slice__, slice(0, 2), value)
    assert a.tolist() == [[0, 1], [2, 3], [4, 5]] and a.dtype == "float64"


def test_setitem_slice_complex():
    a, _ = grid(3, 2)
    a.__setitem_slice__(slice(1, 2), 1 + 2j)
    assert a.tolist() == [[0, 1], [1 + 2j, 1 + 2j], [4, 5]]
    a.__setitem_slice__(slice(None), [5, 6])
    assert a.tolist() == [[5, 6]] * 3 and a.dtype == "complex128"


def test_setitem_slice_writes_logical_positions_of_transposed():
    a = transposed([[1, 2, 3], [4, 5, 6]])  # [[1, 4], [2, 5], [3, 6]]
    a.__setitem_slice__(slice(1, None), [7, 8])
    assert a.tolist() == [[1, 4], [7, 8], [7, 8]]


def test_setitem_slice_self_as_value():
    a = arr([1, 2])
    raises(TypeError, "Unsupported data type", a.__setitem_slice__, slice(None), a)


# ---------------------------------------------------------------- item

@pytest.mark.parametrize("args, expected", [((1,), 4.0), ((1, 2, 99), 6.0), ((-1, -1), 11.0), ((True,), 4.0)])
def test_item_with_indices(args, expected):
    assert grid(3, 4)[0].item(*args) == expected


@pytest.mark.parametrize("a, expected", [
    (t.ndarray([[5.0]]), 5.0), (t.ndarray(2.0), 2.0), (t.ndarray([[1 + 2j]]), 1 + 2j)])
def test_item_without_indices(a, expected):
    assert a.item() == expected


def test_item_errors():
    a = arr([1, 2])
    raises(ValueError, "item requires exactly one element array when no indices given", a.item)
    raises(IndexError, "Index out of bounds", a.item, 2)
    raises(IndexError, "Index out of bounds", a.item, -3)
    raises(IndexError, "Index out of bounds", t.ndarray([[], []]).item, 1)  # axis 1 has no index 0
    with pytest.raises(TypeError):
        a.item(0.5)
    assert t.ndarray(3.0).item(99, "ignored") == 3.0


def test_item_complex_and_transposed():
    assert t.ndarray([[1, 2j]]).item(0, 1) == 2j
    assert transposed([[1, 2, 3], [4, 5, 6]]).item(2, 0) == 3.0


# ---------------------------------------------------------------- take, put, fill

@pytest.mark.parametrize("source, indices, axis, expected", [
    ([10, 20, 30], [2, -1, 7], None, [30, 30, 0]),  # out of range reads 0.0 without an axis
    ([10, 20, 30], [0, 5, -1, -9], 0, [10, 30, 30, 30]),  # ... and clamps along one
    ([[1, 2, 3], [4, 5, 6]], [1, 0], 1, [[2, 1], [5, 4]]),
    ([[1, 2, 3], [4, 5, 6]], [5, -1, -9, 0, NAN], -1, [[3, 3, 3, 1, 1], [6, 6, 6, 4, 4]]),
    ([[1, 2, 3], [4, 5, 6]], [1, 1], -2, [[4, 5, 6], [4, 5, 6]]),
    ([[1, 2, 3], [4, 5, 6]], [5, NAN, 1.9], None, [6, 1, 2]),
    ([[1, 2], [3, 4]], [], 0, np.zeros((0, 2))),
    ([], [0], None, [0]),
    ([], [NAN, -0.0], None, [0, 0]),  # an empty array has no position 0 either
    # the edges of the axis seen through truncation, and values beyond any index
    ([10, 20, 30], [-3.9, -4.0, -4.5, 2.9, 3.0, -0.5, -0.0], None, [10, 0, 0, 30, 0, 10, 10]),
    ([10, 20, 30], [math.inf, -math.inf, 2.0**63, -2.0**63, 1e300, -1e300], None, [0] * 6),
    ([10, 20, 30], [NAN, -3.0, 1.0, NAN, 7.0, -1.0, NAN, 2.0, NAN], None, [10, 10, 20, 10, 0, 30, 10, 30, 10]),
])
def test_take(source, indices, axis, expected):
    got = t.ndarray(source).take(t.ndarray(indices), axis)
    assert got.tolist() == np.asarray(expected, dtype=float).tolist()


def test_take_from_a_source_beyond_the_caches():
    n = (1 << 20) + 3
    src = np.arange(n, dtype=float)
    rng = np.random.default_rng(5)
    idx = rng.integers(-n - 2, n + 2, size=1000).astype(float)
    idx[:6] = [NAN, -0.0, -n - 0.5, n - 0.5, math.inf, 2.0**63]
    whole = np.trunc(np.nan_to_num(idx, nan=0.0, posinf=2.0**63, neginf=-2.0**63))
    wrapped = np.where(whole < 0, whole + n, whole)
    inside = (wrapped >= 0) & (wrapped < n)
    expected = np.where(inside, src[np.where(inside, wrapped, 0).astype(np.int64)], 0.0)
    got = t.ndarray(src.tolist()).take(t.ndarray(idx.tolist()), None)
    assert np.array(got.tolist()).tobytes() == expected.tobytes()


def test_take_errors_and_complex():
    a = arr([[1, 2], [3, 4]])
    raises(ValueError, "Axis out of bounds", a.take, t.ndarray([1]), 2)
    raises(ValueError, "Axis out of bounds", t.ndarray(1.0).take, t.ndarray([0]), 0)
    raises(IndexError, "Index out of bounds", t.ndarray(np.zeros((2, 0)).tolist()).take, t.ndarray([0]), 1)
    err = raises(TypeError, "'list' object is not an instance of 'ndarray'", a.take, [0], None)
    assert err.__notes__ == ["while processing 'indices'"]
    got = t.ndarray([1j, 2]).take(t.ndarray([0, 1]), None)
    assert got.dtype == "float64" and got.tolist() == [0, 2]


def test_take_transposed():
    a = transposed([[1, 2, 3], [4, 5, 6]])  # [[1, 4], [2, 5], [3, 6]]
    assert a.take(t.ndarray([1, 2]), None).tolist() == [4, 2]
    assert a.take(t.ndarray([1]), 1).tolist() == [[4], [5], [6]]


@pytest.mark.parametrize("indices, values, expected", [
    ([0, 2, 9], [5, 6], [5, 0, 6]),  # 9 is skipped, its turn of the values used
    ([-1], [4], [0, 0, 4]),
    ([1, 1], [7, 8], [0, 8, 0]),
    ([0, 1, 2], [3], [3, 3, 3]),
    ([5, -7], [], [0, 0, 0]),  # no index inside: nothing to write
    ([NAN, 1e300], [2, 3], [2, 0, 0]),
])
def test_put(indices, values, expected):
    a = arr([0, 0, 0])
    assert a.put(t.ndarray(indices), t.ndarray(values)) is None
    assert a.tolist() == expected


def test_put_errors_leave_the_array_unchanged():
    a = arr([1, 2, 3])
    raises(ValueError, "values must not be empty", a.put, t.ndarray([0]), t.ndarray([]))
    err = raises(RuntimeError, "Already mutably borrowed", a.put, a, t.ndarray([1]))
    assert err.__notes__ == ["while processing 'indices'"]
    err = raises(RuntimeError, "Already mutably borrowed", a.put, t.ndarray([1]), a)
    assert err.__notes__ == ["while processing 'values'"]
    assert a.tolist() == [1, 2, 3]


def test_put_complex():
    a = arr([1, 2, 3])
    a.put(t.ndarray([1]), t.ndarray([2j]))
    assert a.tolist() == [1, 2j, 3]
    a.put(t.ndarray([0]), t.ndarray([5]))  # a real put keeps the imaginary parts
    assert a.tolist() == [5, 2j, 3]


def test_put_refuses_non_row_major_memory():
    a = transposed([[1, 2], [3, 4]])
    raises(ValueError, "put requires contiguous array", a.put, t.ndarray([0]), t.ndarray([9]))
    assert a.tolist() == [[1, 3], [2, 4]]


def test_fill():
    a = t.ndarray([[1j, 2], [3, 4]])
    assert a.fill(2) is None
    assert a.tolist() == [[2 + 1j, 2], [2, 2]]
    err = raises(TypeError, "must be real number, not str", a.fill, "x")
    assert err.__notes__ == ["while processing 'value'"]
    b = transposed([[1, 2], [3, 4]])
    b.fill(-0.0)
    assert [math.copysign(1, v) for v in b.take(t.ndarray([0, 1, 2, 3]), None).tolist()] == [-1] * 4


# ---------------------------------------------------------------- getitem_multi

KEYS_2D = [
    (1, 2), (-1, -1), (1,), (), (slice(None, None, -1), slice(0, 4, 2)), ([0, 2], [1, 3]),
    ([0, 2], slice(None)), (slice(None), [0, 0, 3]), ([True, False, True],), ([1, 2.7],),
    (t.ndarray([[0], [2]]), [0, 1, 3]), (slice(1, None), t.ndarray([[0, 1], [3, 3]])),
    ([-1, -3],), ([],), ([], []), (t.ndarray(np.zeros((0, 2)).tolist()), 1), (slice(2, None, 2**63 - 1), 1),
    (1, [0, 1, 2]),
]
KEYS_3D = [
    ([0, 1], slice(None), [0, 1]), (slice(None), [0, 1], [0, 1]), (0, slice(None), [1, 2]),
    (slice(None), 1, [[0, 1], [2, 3]]), (1, 2), ([1], [[0], [2]], slice(1, 3)), (slice(None, None, -1), -1, 0),
]


@pytest.mark.parametrize("shape, key", [((3, 4), k) for k in KEYS_2D] + [((2, 3, 4), k) for k in KEYS_3D],
                         ids=str)
def test_getitem_multi_matches_numpy(shape, key):
    ours, ref = grid(*shape)
    expected = ref[numpy_key(key)]
    got = t.getitem_multi(ours, key, shape)
    assert got.shape == expected.shape and got.tolist() == expected.tolist()


def test_getitem_multi_whole_mask():
    a, ref = grid(3, 4)
    mask = (ref % 3 == 0).astype(float)
    assert t.getitem_multi(a, (arr(mask),), (3, 4)).tolist() == ref[mask == 1].tolist()

    class Wrapped:  # the package's own array objects carry the array in `_array`
        _array = arr(mask)
    assert t.getitem_multi(a, (Wrapped(),), (3, 4)).tolist() == ref[mask == 1].tolist()
    # 0/1 values of another shape are indices along axis 0
    assert t.getitem_multi(a, (arr([1, 0]),), (3, 4)).tolist() == ref[[1, 0]].tolist()


@pytest.mark.parametrize("key, layout", [
    ([1, 0, 1, 2], "row-major"),   # a value past the ones and zeros makes them indices
    ([1, 1, 0, 1], "row-major"),   # only ones and zeros: a mask
    ([[1, 0], [-1, 1]], "transposed"),
    ([[1, 0], [0, 1]], "transposed"),
], ids=["late-two", "mask", "transposed-late-minus-one", "transposed-mask"])
def test_getitem_multi_index_array_of_the_whole_shape(key, layout):
    values = np.asarray(key, dtype=float)
    shape = values.shape
    a, ref = grid(*shape)
    index = transposed(values.T) if layout == "transposed" else arr(values)
    expected = ref[values == 1] if np.isin(values, (0, 1)).all() else ref[values.astype(int)]
    got = t.getitem_multi(a, (index,), shape)
    assert got.shape == expected.shape and got.tolist() == expected.tolist()


@pytest.mark.parametrize("index, expected", [
    ([-4.5, 3.9, NAN, -0.0, -0.9], [10, 40, 10, 10, 10]),  # truncated, then wrapped once
    ([[-4.0, 0.5], [2.0, -1.0]], [[10, 10], [30, 40]]),
    ([4.0], None), ([-5.0], None), ([-4.99, 0], [10, 10]), ([-5.0, 0], None),
    ([math.inf], None), ([-math.inf], None), ([2.0**63], None), ([-2.0**63], None),
], ids=str)
def test_getitem_multi_index_array_values(index, expected):
    a = arr([10, 20, 30, 40])
    key = (arr(index),)
    if expected is None:
        raises(IndexError, "Index out of bounds", t.getitem_multi, a, key, (4,))
    else:
        assert t.getitem_multi(a, key, (4,)).tolist() == np.asarray(expected, dtype=float).tolist()


# One index array over a one-axis array, on both sides of the length where
# the gather stops checking and copying in one pass, with complex, empty and
# self-indexed operands: every road gives numpy's elements or its refusal.
@pytest.mark.parametrize("length, index", [
    (10, [3, -1, 0, 9, 9, -10]),
    (10, []),
    (0, []),
    (0, [0]),
    (3, [0, 1, 1]),           # of the array's length, only zeros and ones: a mask
    (4, [0, 1, 1]),           # zeros and ones of another length: positions
    (10, [2, 10]),            # one position past the end spoils the whole key
    (9000, [(7 * k) % 9000 - 4500 for k in range(8192)]),
    (9000, [(7 * k) % 9000 - 4500 for k in range(8193)]),
    (9000, [0] * 8192 + [9000]),
], ids=["mixed", "empty", "empty-axis", "into-empty-axis", "mask", "zeros-and-ones", "past-end",
        "longest-direct", "shortest-planned", "late-past-end"])
@pytest.mark.parametrize("complex_source", [False, True], ids=["real", "complex"])
def test_getitem_multi_one_index_array_of_one_axis(length, index, complex_source):
    values = np.arange(length, dtype=float) * 1.5 - 2.0
    if complex_source:
        values = values + 1j * values[::-1]
    source = t.ndarray(values.tolist())
    positions = np.asarray(index, dtype=float)
    key = (arr(positions),)
    if positions.size == length and np.isin(positions, (0, 1)).all():
        expected = values[positions == 1]
    elif positions.size and not ((positions >= -length) & (positions < length)).all():
        raises(IndexError, "Index out of bounds", t.getitem_multi, source, key, (length,))
        return
    else:
        expected = values[positions.astype(int)]
    got = t.getitem_multi(source, key, (length,))
    assert got.shape == expected.shape and got.is_complex == source.is_complex
    assert got.tolist() == expected.tolist()


def test_getitem_multi_index_array_that_is_the_array_itself():
    a = arr([2, 0, 1, 3])
    assert t.getitem_multi(a, (a,), (4,)).tolist() == [1, 2, 0, 3]


def test_getitem_multi_one_index_array_under_a_wrong_shape():
    # the claimed shape is checked before the array is read, on every road
    raises(ValueError, "shape does not match array", t.getitem_multi, arr([1, 2, 3]), (arr([0]),), (4,))
    raises(ValueError, "shape does not match array", t.getitem_multi, arr([1, 2, 3]), (arr([0]),), (3, 1))


class _Two:
    def __index__(self):
        return 2


class _BadIndex:
    def __index__(self):
        raise ArithmeticError("no index here")


@pytest.mark.parametrize("element, expected", [
    (np.int64(2), [8, 9, 10, 11]), (_Two(), [8, 9, 10, 11]), (True, [4, 5, 6, 7]), (-1, [8, 9, 10, 11]),
    (_BadIndex(), "_BadIndex"),  # a failing conversion is passed over, then refused as a type
    (np.float64(1.0), "float64"), (2.0, "float"),
], ids=["numpy-int", "__index__", "bool", "negative", "failing-__index__", "numpy-float", "float"])
def test_getitem_multi_integer_elements(element, expected):
    a, _ = grid(3, 4)
    if isinstance(expected, str):
        raises(TypeError, "Unsupported index type: " + expected, t.getitem_multi, a, (element,), (3, 4))
    else:
        assert t.getitem_multi(a, (element,), (3, 4)).tolist() == expected


def test_getitem_multi_zero_d_and_complex():
    assert t.getitem_multi(t.ndarray(4.0), (), ()).tolist() == 4.0
    # a zero-dimensional index array is a one-element list: its axis stays
    assert t.getitem_multi(grid(3, 4)[0], (t.ndarray(1.0),), (3, 4)).tolist() == [[4, 5, 6, 7]]
    c = t.ndarray([[1, 2j], [3j, 4]])
    got = t.getitem_multi(c, ([1, 0], [0, 1]), (2, 2))
    assert got.dtype == "complex128" and got.tolist() == [3j, 2j]


def test_getitem_multi_reads_logical_positions_of_transposed():
    a = transposed([[1, 2, 3], [4, 5, 6]])  # [[1, 4], [2, 5], [3, 6]]
    assert t.getitem_multi(a, ([2, 0], 1), (3, 2)).tolist() == [6, 4]
    assert t.getitem_multi(a, (slice(None, None, -1),), (3, 2)).tolist() == [[3, 6], [2, 5], [1, 4]]
    assert t.getitem_multi(a, (arr([[0, 1], [0, 0], [1, 0]]),), (3, 2)).tolist() == [4, 3]


@pytest.mark.parametrize("key, shape, exc, text", [
    (([0, 1], [0, 1, 2]), (3, 4), ValueError, "shape mismatch in advanced index"),
    ((0, 1), (4, 3), ValueError, "shape does not match array"),
    ((), (3, 4, 1), ValueError, "shape does not match array"),
    ((0, 1, 2), (3, 4), IndexError, "too many indices"),
    ((0, 4), (3, 4), IndexError, "Index out of bounds"),
    ((-4, 0), (3, 4), IndexError, "Index out of bounds"),
    (([0, -5],), (3, 4), IndexError, "Index out of bounds"),
    ((slice(None), [4]), (3, 4), IndexError, "Index out of bounds"),
    ((t.ndarray([[0, -2**63]]),), (3, 4), IndexError, "Index out of bounds"),
    ((t.ndarray([NAN, 1e300]),), (3, 4), IndexError, "Index out of bounds"),
    ([0, 1], (3, 4), TypeError, "'list' object is not an instance of 'tuple'"),
    ((None,), (3, 4), TypeError, "Unsupported index type: NoneType"),
    ((Ellipsis,), (3, 4), TypeError, "Unsupported index type: ellipsis"),
    ((1.5,), (3, 4), TypeError, "Unsupported index type: float"),
    ((slice(None, None, 0),), (3, 4), ValueError, "slice step cannot be zero"),
    (([0, "x"],), (3, 4), TypeError, "Unsupported data type"),
    (([[0], [1, 2]],), (3, 4), ValueError, "All sub-arrays must have the same shape"),
], ids=str)
def test_getitem_multi_errors(key, shape, exc, text):
    a, _ = grid(3, 4)
    raises(exc, text, t.getitem_multi, a, key, shape)


def test_getitem_multi_argument_errors_carry_notes():
    a, _ = grid(3, 4)
    for args, name in [((a, (), "ab"), "shape"), ((a, (), (3, -4)), "shape"), (([1], (), (1,)), "a")]:
        with pytest.raises((TypeError, OverflowError)) as info:
            t.getitem_multi(*args)
        assert info.value.__notes__ == [f"while processing '{name}'"]


@pytest.mark.parametrize("arrays", [1, 2], ids=["one index array", "two index arrays"])
def test_getitem_multi_error_inside_the_parallel_gather(arrays):
    shape = (10,) * arrays
    src = t.zeros(shape)
    bad = np.zeros(200_000)
    bad[150_000] = 10
    key = (t.ndarray(bad.tolist()),) + (t.ndarray(np.zeros(200_000).tolist()),) * (arrays - 1)
    raises(IndexError, "Index out of bounds", t.getitem_multi, src, key, shape)


def test_getitem_multi_index_array_may_be_the_array_itself():
    a = arr([2, 0, 1])
    assert t.getitem_multi(a, (a,), (3,)).tolist() == [1, 2, 0]
    assert a.tolist() == [2, 0, 1]


# ---------------------------------------------------------------- setitem_multi

ROW_ZERO_TWICE = [0, 0]
SET_CASES = [
    ((slice(None), 1), 5.0), ((slice(None), 1), [1, 2, 3]), ((slice(None), 1), [[1], [2], [3]]),
    (([0, 2], [1, 3]), [7, 8]), ((ROW_ZERO_TWICE,), [[1, 1, 1, 1], [2, 2, 2, 2]]), ((-1, -1), 9),
    ((), 4.0), ((slice(None, None, -1), slice(0, 4, 2)), list(range(6))), ((t.ndarray([[0], [2]]), [0, 3]), 1),
]


@pytest.mark.parametrize("key, value", SET_CASES, ids=str)
def test_setitem_multi_matches_numpy(key, value):
    ours, ref = grid(3, 4)
    assert t.setitem_multi(ours, key, (3, 4), value) is None
    if key and key[0] is ROW_ZERO_TWICE:
        ref[0] = value[1]  # the later of two writes to one row wins
    else:
        nk = numpy_key(key)
        ref[nk] = np.reshape(value, ref[nk].shape) if np.size(value) > 1 else value
    assert ours.tolist() == ref.tolist()


def test_setitem_multi_whole_mask():
    a, ref = grid(3, 4)
    mask = (ref % 5 == 0).astype(float)
    t.setitem_multi(a, (arr(mask),), (3, 4), [-1, -2, -3])
    ref[mask == 1] = [-1, -2, -3]
    assert a.tolist() == ref.tolist()


def test_setitem_multi_complex():
    a, _ = grid(2, 2)
    t.setitem_multi(a, (0, 1), (2, 2), 1j)
    assert a.tolist() == [[0, 1j], [2, 3]]
    t.setitem_multi(a, (0,), (2, 2), 5.0)  # a real value clears the selected imaginary parts
    assert a.tolist() == [[5, 5], [2, 3]] and a.dtype == "complex128"
    # a value whose memory is column-major is written in its logical order
    b, _ = grid(3, 2)
    t.setitem_multi(b, (), (3, 2), t.transpose(t.ndarray([[1, 2j, 3], [4, 5, 6j]])))
    assert b.tolist() == [[1, 4], [2j, 5], [3, 6j]]


@pytest.mark.parametrize("key, shape, value, exc, text", [
    ((slice(None), 1), (3, 4), [1, 2], ValueError,
     "could not broadcast input array of size 2 into selection of size 3"),
    (([0, 5],), (3, 4), 1j, IndexError, "Index out of bounds"),
    ((slice(None), [1, -5]), (3, 4), [1j] * 6, IndexError, "Index out of bounds"),
    (([0, 1], [0, 1, 2]), (3, 4), 1j, ValueError, "shape mismatch in advanced index"),
    ((0,), (4, 3), 1j, ValueError, "shape does not match array"),
    ((0, 0, 0), (3, 4), 1j, IndexError, "too many indices"),
    ((0,), (3, 4), "x", TypeError, "Unsupported data type"),
    ((0,), (3, 4), [[1], [2, 3]], ValueError, "All sub-arrays must have the same shape"),
], ids=str)
def test_setitem_multi_failures_write_nothing(key, shape, value, exc, text):
    a, ref = grid(3, 4)
    raises(exc, text, t.setitem_multi, a, key, shape, value)
    assert a.tolist() == ref.tolist() and a.dtype == "float64"


def test_setitem_multi_value_may_be_the_array_itself():
    a, _ = grid(2, 2)
    t.setitem_multi(a, (slice(None, None, -1),), (2, 2), a)
    assert a.tolist() == [[2, 3], [0, 1]]


def test_setitem_multi_argument_errors():
    err = raises(TypeError, "'list' object is not an instance of 'ndarray'", t.setitem_multi, [1], (), (1,), 1)
    assert err.__notes__ == ["while processing 'a'"]


def test_setitem_multi_writes_logical_positions_of_transposed():
    a = transposed([[1, 2, 3], [4, 5, 6]])  # [[1, 4], [2, 5], [3, 6]]
    t.setitem_multi(a, (slice(0, 2), 1), (3, 2), [7, 8])
    assert a.tolist() == [[1, 7], [2, 8], [3, 6]]
    t.setitem_multi(a, ([2], 0), (3, 2), 2j)
    assert a.tolist() == [[1, 7], [2, 8], [2j, 6]]


# ---------------------------------------------------------------- getitem_scalar

@pytest.mark.parametrize("indices, expected", [([1, -1], 7.0), ([1], 4.0), ((2, 0), 8.0), ([], 0.0)])
def test_getitem_scalar(indices, expected):
    assert t.getitem_scalar(grid(3, 4)[0], indices) == expected


def test_getitem_scalar_reads_real_part_and_logical_positions():
    assert t.getitem_scalar(t.ndarray([[1 + 5j, 2]]), [0, 0]) == 1.0
    assert t.getitem_scalar(transposed([[1, 2, 3], [4, 5, 6]]), [2, 1]) == 6.0


@pytest.mark.parametrize("a, indices, exc, text", [
    (grid(3, 4)[0], [3, 0], IndexError, "Index out of bounds"),
    (grid(3, 4)[0], [0, -5], IndexError, "Index out of bounds"),
    (grid(3, 4)[0], [0, 0, 0], IndexError, "too many indices"),
    (t.ndarray(1.0), [0], IndexError, "too many indices"),
    (t.ndarray([[], []]), [1], IndexError, "Index out of bounds"),
])
def test_getitem_scalar_errors(a, indices, exc, text):
    raises(exc, text, t.getitem_scalar, a, indices)


def test_getitem_scalar_indices_argument():
    err = raises(TypeError, "a str cannot be taken as a sequence of elements", t.getitem_scalar, t.ndarray([1]), "0")
    assert err.__notes__ == ["while processing 'indices'"]


# ---------------------------------------------------------------- masked_select

@pytest.mark.parametrize("data, mask, block, expected", [
    (np.arange(12).reshape(3, 4), [1, 0, 1], 4, [0, 1, 2, 3, 8, 9, 10, 11]),
    ([5, 6, 7], [0, NAN, 1], 1, [6, 7]),
    ([5, 6, 7], [1, 1, 1, 1, 1], 1, [5, 6, 7]),  # mask entries past the data are ignored
    (np.arange(12).reshape(3, 4), [1, 1], 0, []),
    (np.arange(6).reshape(3, 2), [[0], [-0.0], [2]], 2, [4, 5]),
    ([1, 2], [], 2, []),
])
def test_masked_select(data, mask, block, expected):
    got = t.masked_select(arr(data), arr(mask), block)
    assert got.shape == (len(expected),) and got.tolist() == expected


def test_masked_select_complex_and_transposed():
    assert t.masked_select(t.ndarray([1j, 2]), t.ndarray([1, 1]), 1).tolist() == [0, 2]
    a = transposed([[1, 2, 3], [4, 5, 6]])  # [[1, 4], [2, 5], [3, 6]]
    assert t.masked_select(a, t.ndarray([0, 1, 1]), 2).tolist() == [2, 5, 3, 6]


# Masks long enough to be counted and copied in pieces on the pool (2**16
# positions each, from 2**18 on), with their trues in every kind of place.
LONG = 2**18 + 70_001


@pytest.mark.parametrize("where", ["random", "none", "all", "last", "first", "one_piece", "longer_mask",
                                   "transposed"])
def test_masked_select_long_masks_agree_with_numpy(where):
    rng = np.random.default_rng(12)
    data = rng.standard_normal(LONG)
    mask = rng.random(LONG) < 0.5
    if where in ("none", "last", "first", "one_piece"):
        mask[:] = False
    mask[{"all": slice(None), "last": slice(-1, None), "first": slice(0, 1),
          "one_piece": slice(2**16, 2**17 - 3)}.get(where, slice(0, 0))] = True
    ours_data, ours_mask = arr(data), arr(mask.astype(float))
    if where == "longer_mask":
        ours_mask = arr(np.concatenate([mask, np.ones(1000, bool)]).astype(float))
    if where == "transposed":  # read in row-major order of the transpose
        columns = data[:LONG - 1].reshape(8, -1)
        ours_data, data = arr(columns).T, columns.T.ravel()
        mask = mask[:LONG - 1]
        ours_mask = arr(mask.astype(float))
    got = t.masked_select(ours_data, ours_mask, 1)
    assert_same_bits(got, data[mask])


@pytest.mark.parametrize("mask, block", [([0, 0, 0, 1], 4), ([1], 13), ([0, 1], 2**63), ([1], 2**64 - 1)])
def test_masked_select_block_out_of_range(mask, block):
    raises(ValueError, "mask block out of range", t.masked_select, grid(3, 4)[0], arr(mask), block)


def test_masked_select_block_argument():
    with pytest.raises(OverflowError) as info:
        t.masked_select(t.ndarray([1]), t.ndarray([1]), -1)
    assert info.value.__notes__ == ["while processing 'block'"]


# ---------------------------------------------------------------- threads

def test_many_threads_on_one_array():
    a = arr(np.zeros((8, 16)))
    conflicts = {"Already borrowed", "Already mutably borrowed"}

    def work(k):
        for n in range(300):
            try:
                if n % 4 == 0:
                    a[k] = float(k)
                elif n % 4 == 1:
                    t.setitem_multi(a, (k, slice(None)), (8, 16), float(k))
                elif n % 4 == 2:
                    row = t.getitem_multi(a, ([k], slice(None)), (8, 16)).tolist()[0]
                    assert set(row) <= {0.0, float(k)}
                else:
                    assert a.__getitem_slice__(slice(k, k + 1)).shape == (1, 16)
            except RuntimeError as e:
                if str(e) not in conflicts:
                    raise

    hammer(work)
    assert all(set(row) <= {0.0, float(k)} for k, row in enumerate(a.tolist()))

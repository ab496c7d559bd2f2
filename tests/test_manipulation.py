"""Shape members of ndarray and the manipulation group."""
import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import telo_hub as t
from together import hammer

A = t.array
LAYOUT = "ShapeError/IncompatibleLayout: incompatible memory layout"
OVERFLOW = "ShapeError/Overflow: arithmetic overflow"
OUT_OF_BOUNDS = "ShapeError/OutOfBounds: out of bounds indexing"
INCOMPATIBLE = "ShapeError/IncompatibleShape: incompatible shapes"
X23 = [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]


def notes(excinfo):
    return getattr(excinfo.value, "__notes__", [])


def arange(*shape):
    """Row-major 0, 1, 2, ... of a shape, with numpy's twin."""
    n = int(np.prod(shape)) if shape else 1
    ours = t.arange(0, n).reshape(shape) if n else t.zeros(shape)
    return ours, np.arange(n, dtype=float).reshape(shape)


def column_major(n):
    """The values of numpy array n in an array with column-major memory."""
    return t.transpose(t.array(n.T.tolist())) if n.ndim > 1 and n.size else arange(*n.shape)[0]


shapes = st.lists(st.integers(0, 4), min_size=1, max_size=4).map(tuple)


class Probe:
    """An index that runs a callback while the caller holds its borrow."""

    def __init__(self, value, during):
        self.value, self.during = value, during

    def __index__(self):
        self.during()
        return self.value


# ------------------------------------------------------------------ T, flatten, reshape, squeeze

def test_transpose_keeps_column_major_memory():
    x = A(X23)
    assert x.T.shape == (3, 2) and x.T.tolist() == np.array(X23).T.tolist()
    assert x.T.flatten().tolist() == [1, 4, 2, 5, 3, 6]
    assert x.T.ravel().tolist() == [1, 4, 2, 5, 3, 6]
    for refuse in (lambda: x.T.reshape(6), lambda: x.T.squeeze(), lambda: t.reshape(x.T, 6),
                   lambda: t.stack([x.T], 0), lambda: t.expand_dims(x.T, 0), lambda: t.tile(x.T, [1, 1, 2])):
        with pytest.raises(ValueError, match=LAYOUT):
            refuse()
    assert x.T.T.reshape(6).tolist() == [1, 2, 3, 4, 5, 6]
    assert A([[1.0, 2.0, 3.0]]).T.reshape(3).tolist() == [1, 2, 3]
    # A plain copy of the transpose keeps its memory order.
    with pytest.raises(ValueError, match=LAYOUT):
        t.swapaxes(x.T, 0, 0).reshape(6)
    with pytest.raises(ValueError, match=LAYOUT):
        t.broadcast_to(x.T, (3, 2)).reshape(6)
    assert t.broadcast_to(x.T, (2, 3, 2)).reshape(12).tolist() == np.broadcast_to(np.array(X23).T, (2, 3, 2)).ravel().tolist()


def test_transpose_of_complex_and_small_arrays():
    c = A([[1 + 1j, 2], [3, 4 - 2j], [5j, 6]])
    assert c.T.tolist() == np.array(c.tolist()).T.tolist()
    assert c.flatten().tolist() == np.array(c.tolist()).ravel().tolist()
    assert A(5.0).T.tolist() == 5.0 and A([1.0, 2.0]).T.tolist() == [1, 2]
    assert A(5.0).flatten().tolist() == [5.0] and A(5.0).squeeze().shape == ()


@given(shapes)
@settings(max_examples=60, deadline=None)
def test_transpose_and_flatten_match_numpy(shape):
    a, n = arange(*shape)
    assert a.T.shape == n.T.shape and a.T.tolist() == n.T.tolist()
    assert a.T.flatten().tolist() == n.T.ravel().tolist()
    assert t.transpose(a.T).reshape(-1).tolist() == n.ravel().tolist()


@pytest.mark.parametrize("shape", [(16, 16), (37, 53), (3, 70, 41), (100, 1, 17), (517, 263), (3, 211, 241),
                                   (380, 3, 370), (130, 2, 2, 1030)])
def test_transposing_copies_of_larger_arrays(shape):
    # Sizes past the tile of the transposing copy, with ragged edges, and
    # past 1 MiB, where its vector blocks give way to element-wise tiles; the
    # last two put other axes between a transposed pair of more than 1 MiB.
    a, n = arange(*shape)
    assert a.T.flatten().tolist() == n.T.ravel().tolist()
    assert t.rot90(a, 1).tolist() == np.rot90(n, 1).tolist()
    assert t.flatten_full(a, "F").tolist() == n.ravel(order="F").tolist()
    assert t.hstack([a, a]).tolist() == np.concatenate([n, n], axis=1).tolist()
    assert t.concatenate([a.T, a.T], 0).tolist() == np.concatenate([n.T, n.T], 0).tolist()


@pytest.mark.parametrize("target, shape", [
    ((2, 3), (2, 3)), ([3, 2], (3, 2)), (6, (6,)), ((-1, 2), (3, 2)), ((1, -1, 1), (1, 6, 1)), ([-1], (6,)),
])
def test_reshape(target, shape):
    a, n = arange(6)
    got = a.reshape(target)
    assert got.shape == shape and got.tolist() == n.reshape(shape).tolist()
    assert t.reshape(a, target).tolist() == got.tolist()


@pytest.mark.parametrize("target, exc, text", [
    ((-1, -1), ValueError, "can only specify one unknown dimension"),
    ((4, -1), ValueError, r"cannot reshape array of size 6 into shape \[4, -1\]"),
    ((2, 4), ValueError, r"cannot reshape array of size 6 into shape \[2, 4\]"),
    ((0, -1), ValueError, "0 is not a valid dimension size"),
    ((-2, 3), ValueError, "-2 is not a valid dimension size"),
    ((2, 0), ValueError, "0 is not a valid dimension size"),
    (2.0, TypeError, "Shape must be a tuple, list, or integer"),
    ("6", TypeError, "Shape must be a tuple, list, or integer"),
    (2**70, TypeError, "Shape must be a tuple, list, or integer"),
    ((2.0, 3), TypeError, "integer"),
    ((2**70,), OverflowError, ""),
    # Products that wrap around 2**64 must never pass for 6.
    ((2**32, 2**32, 6), ValueError, r"cannot reshape array of size 6 into shape \[4294967296, 4294967296, 6\]"),
    ((2**62, 4, -1), ValueError, r"cannot reshape array of size 6 into shape \[4611686018427387904, 4, -1\]"),
    ((3, 2**63 - 1, 2**63 - 1, 2), ValueError, "cannot reshape array of size 6"),
    # Every entry is judged before the lengths are multiplied.
    ((2**62, 2**62, 0), ValueError, "0 is not a valid dimension size"),
    ((2**62, 2**62, -3), ValueError, "-3 is not a valid dimension size"),
])
def test_reshape_errors(target, exc, text):
    a, _ = arange(6)
    with pytest.raises(exc, match=text or None) as info:
        a.reshape(target)
    assert notes(info) == []


def test_reshape_of_empty_and_single_arrays():
    assert A([]).reshape(-1).shape == (0,)
    with pytest.raises(ValueError, match="0 is not a valid dimension size"):
        A([]).reshape(0)
    assert A([4.0]).reshape(()).shape == () and A([4.0]).reshape(()).tolist() == 4.0
    c = A([1 + 2j, 3, 4, 5j]).reshape((2, 2))
    assert c.tolist() == [[1 + 2j, 3], [4, 5j]]


@pytest.mark.parametrize("shape, squeezed", [((1, 3, 1), (3,)), ((1, 1), ()), ((2, 0, 1), (2, 0)), ((3,), (3,))])
def test_squeeze(shape, squeezed):
    a, n = arange(*shape)
    assert a.squeeze().shape == squeezed and t.squeeze(a).tolist() == n.squeeze().tolist()


# ------------------------------------------------------------------ repeat and resize

@pytest.mark.parametrize("data, args, want", [
    ([1, 2], (2,), [1, 1, 2, 2]),
    ([[1, 2], [3, 4]], (2, 0), [[1, 2], [3, 4], [1, 2], [3, 4]]),
    ([[1, 2], [3, 4]], (2, 1), [[1, 2, 1, 2], [3, 4, 3, 4]]),
    ([[1, 2], [3, 4]], (2, -1), [[1, 2, 1, 2], [3, 4, 3, 4]]),
    ([1, 2], (2, 0), [1, 2, 1, 2]),  # the whole run, unlike the form without an axis
    ([1, 2], (0,), []),
    (5, (3,), [5, 5, 5]),
    ([[1, 2], [3, 4]], (3,), [1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4]),
])
def test_repeat(data, args, want):
    assert A(data).repeat(*args).tolist() == want


def test_repeat_reads_logical_order_and_drops_imag():
    x = A(X23)
    assert x.T.repeat(2).tolist() == np.repeat(np.array(X23).T, 2).tolist()
    assert x.T.repeat(2, 1).tolist() == np.tile(np.array(X23).T, (1, 2)).tolist()
    c = A([1j, 2]).repeat(2)
    assert not c.is_complex and c.tolist() == [0, 0, 2, 2]


@pytest.mark.parametrize("transposed", [False, True], ids=["row-major", "transposed"])
@pytest.mark.parametrize("args", [(3,), (1,), (3, 0), (3, 1)], ids=str)
def test_repeat_past_1_mib(args, transposed):
    # Results past 1 MiB, where the storage is a mapping of its own, from
    # either memory order.
    a, n = arange(401, 331)
    if transposed:
        a, n = a.T, n.T
    want = np.repeat(n, args[0]) if len(args) == 1 else np.concatenate([n] * args[0], args[1])
    assert a.repeat(*args).tolist() == want.tolist()


@pytest.mark.parametrize("call, exc, text, note", [
    (lambda: A([1.0, 2.0]).repeat([1, 2]), TypeError, "", "repeats"),
    (lambda: A([1.0, 2.0]).repeat(-1), OverflowError, "", "repeats"),
    (lambda: A([1.0, 2.0]).repeat(2, 1.0), TypeError, "", "axis"),
    (lambda: A([1.0, 2.0]).repeat(2, 1), ValueError, "Axis out of bounds", None),
    (lambda: A([1.0, 2.0]).repeat(2, -2), ValueError, "Axis out of bounds", None),
    (lambda: A(1.0).repeat(2, 0), ValueError, "Axis out of bounds", None),
    (lambda: A([1.0, 2.0]).repeat(2**63), ValueError, OVERFLOW, None),
    (lambda: A([[1.0], [2.0]]).repeat(2**62, 0), ValueError, OVERFLOW, None),
])
def test_repeat_errors(call, exc, text, note):
    with pytest.raises(exc, match=text or None) as info:
        call()
    assert notes(info) == ([f"while processing '{note}'"] if note else [])


@pytest.mark.parametrize("new_shape, want", [
    ((2, 3), [[1, 2, 3], [1, 2, 3]]),
    (2, [1, 2]),
    ((2, 2), [[1, 2], [3, 1]]),
    ((), 1.0),
    ([7], [1, 2, 3, 1, 2, 3, 1]),
    ((0, 5), []),
])
def test_resize(new_shape, want):
    a = A([1.0, 2.0, 3.0])
    assert a.resize(new_shape) is None
    assert a.tolist() == want


def test_resize_of_empty_complex_and_transposed_arrays():
    e = A([])
    e.resize((0, 3))
    assert e.shape == (0, 3)
    with pytest.raises(ValueError, match=OUT_OF_BOUNDS):
        e.resize((2,))
    assert e.shape == (0, 3)
    c = A([1j, 2])
    c.resize(3)
    assert not c.is_complex and c.tolist() == [0, 2, 0]
    x = A(X23).T
    x.resize(7)
    assert x.tolist() == [1, 4, 2, 5, 3, 6, 1]


@pytest.mark.parametrize("new_shape, exc, text", [
    ((2**40, 2**40), ValueError, OVERFLOW),
    ((2**62,), ValueError, OVERFLOW),
    ("x", TypeError, "Shape must be a tuple or integer"),
    ((1.5,), TypeError, "integer"),
])
def test_resize_errors_leave_the_array(new_shape, exc, text):
    a = A([1.0, 2.0])
    with pytest.raises(exc, match=text):
        a.resize(new_shape)
    assert a.tolist() == [1.0, 2.0]


def test_resize_refuses_while_borrowed():
    a = A([1.0, 2.0, 3.0])
    seen = []

    def during():
        with pytest.raises(RuntimeError, match="Already borrowed"):
            a.resize(1)
        seen.append(True)

    assert t.broadcast_to(a, (Probe(2, during), 3)).shape == (2, 3)
    assert seen and a.tolist() == [1.0, 2.0, 3.0]


def test_resize_refuses_an_exported_array():
    a = A([1.0, 2.0, 3.0])
    view = memoryview(a)
    with pytest.raises(BufferError, match="cannot resize an array that is exported"):
        a.resize(2)
    view.release()
    a.resize(2)
    assert a.tolist() == [1.0, 2.0]


# ------------------------------------------------------------------ reorientation

@pytest.mark.parametrize("axis, want", [
    (None, [[6, 5, 4], [3, 2, 1]]),
    (0, [[4, 5, 6], [1, 2, 3]]),
    (-1, [[3, 2, 1], [6, 5, 4]]),
    (2, X23),
    (-3, X23),
])
def test_flip(axis, want):
    assert t.flip(A(X23), axis).tolist() == want


@pytest.mark.parametrize("left_out, given", [
    (lambda a: t.flip(a), lambda a: t.flip(a, None)),
    (lambda a: a.repeat(2), lambda a: a.repeat(2, None)),
    (lambda a: t.flatten_full(a), lambda a: t.flatten_full(a, "C")),
    (lambda a: t.delete_rs(a, [1, -1]), lambda a: t.delete_rs(a, [1, -1], None)),
    (lambda a: t.insert_rs(a, [1], [7.0, 8.0]), lambda a: t.insert_rs(a, [1], [7.0, 8.0], None)),
    (lambda a: t.split_rs(a, 2), lambda a: t.split_rs(a, 2, 0)),
], ids=["flip", "repeat", "flatten_full", "delete_rs", "insert_rs", "split_rs"])
def test_a_left_out_argument_is_its_default(left_out, given):
    for a in (A(X23), t.transpose(A(X23))):
        got, want = left_out(a), given(a)
        if isinstance(want, list):
            assert [p.tolist() for p in got] == [p.tolist() for p in want]
        else:
            assert got.shape == want.shape and got.tolist() == want.tolist()


def test_flip_keeps_imag():
    c = t.flip(A([1 + 1j, 2, 3 - 3j]))
    assert c.tolist() == [3 - 3j, 2, 1 + 1j]
    assert t.flip(A(X23)).tolist() == t.flip(A(X23), axis=None).tolist()


@pytest.mark.parametrize("shift, axis, want", [
    (2, None, [4, 5, 1, 2, 3]),
    (-1, None, [2, 3, 4, 5, 1]),
    (7, None, [4, 5, 1, 2, 3]),
    (-2**63, 0, np.roll([1, 2, 3, 4, 5], -2**63 % 5).tolist()),
    (2**63 - 1, -1, np.roll([1, 2, 3, 4, 5], (2**63 - 1) % 5).tolist()),
])
def test_roll_1d(shift, axis, want):
    assert t.roll(A([1.0, 2, 3, 4, 5]), shift, axis).tolist() == want


@given(shapes, st.integers(-10, 10), st.data())
@settings(max_examples=60, deadline=None)
def test_roll_and_flip_match_numpy(shape, shift, data):
    a, n = arange(*shape)
    axis = data.draw(st.integers(-len(shape), len(shape) - 1))
    assert t.roll(a, shift, axis).tolist() == np.roll(n, shift, axis).tolist()
    assert t.roll(a.T, shift, axis).tolist() == np.roll(n.T, shift, axis).tolist()
    assert t.flip(a, axis).tolist() == np.flip(n, axis).tolist()
    assert t.flip(a.T).tolist() == np.flip(n.T).tolist()


def test_roll_corners():
    x = A(X23)
    assert t.roll(x, 1, None).tolist() == [X23[1], X23[0]]  # axis 0, not the flattened values
    assert t.roll(t.zeros((0, 3)), 1, 0).shape == (0, 3)
    assert t.roll(A(4.0), 3, 9).tolist() == 4.0
    assert t.roll(A([1j, 2, 3]), 1, 0).tolist() == [3, 1j, 2]
    with pytest.raises(ValueError, match="Axis out of bounds"):
        t.roll(x, 1, 2)
    with pytest.raises(ValueError, match="Axis out of bounds"):
        t.roll(x, 1, -3)
    with pytest.raises(TypeError) as info:
        t.roll(x, 1.5, 0)
    assert notes(info) == ["while processing 'shift'"]
    with pytest.raises(TypeError):
        t.roll(x, 1)  # axis is required


@pytest.mark.parametrize("data, reps, want", [
    ([1, 2], [3], [1, 2, 1, 2, 1, 2]),
    ([1, 2], [2, 2], [[1, 2, 1, 2], [1, 2, 1, 2]]),
    ([1, 2], [0], [1, 2]),
    ([1, 2], [1], [1, 2]),
    ([1, 2], [], [1, 2]),
    ([1, 2], (1, 1), [[1, 2]]),
    (X23, [2], X23 + X23),  # reps apply to the leading axes
    (X23, [1, 2], np.tile(X23, (1, 2)).tolist()),
    (X23, [2, 1, 2], np.tile(X23, (2, 1, 2)).tolist()),
    (3, [2, 2], [[3, 3], [3, 3]]),
])
def test_tile(data, reps, want):
    assert t.tile(A(data), reps).tolist() == want


@pytest.mark.parametrize("reps, exc, text", [
    ("ab", TypeError, "str"),
    (2, TypeError, "'int' object is not an instance of 'Sequence'"),
    ([-1], OverflowError, ""),
    ([2**40, 2**40], ValueError, OVERFLOW),
    ([1, 1, 2**62], ValueError, OVERFLOW),
])
def test_tile_errors(reps, exc, text):
    with pytest.raises(exc, match=text or None) as info:
        t.tile(A([[1.0, 2.0]]), reps)
    if exc is not ValueError:
        assert notes(info) == ["while processing 'reps'"]


def test_tile_memory_order_and_vast_reps():
    x = A(X23)
    # The memory order is that of joining along the last repeated axis.
    assert t.tile(x, [2, 1]).reshape(12).tolist() == np.tile(X23, (2, 1)).ravel().tolist()
    with pytest.raises(ValueError, match=LAYOUT):
        t.tile(x, [1, 2]).reshape(12)
    # The copies are written in one pass, with no bookkeeping per copy.
    assert t.tile(t.zeros(0), [2**62]).shape == (0,)
    assert t.tile(t.zeros((2, 0)), [3, 2**40]).shape == (6, 0)
    assert t.tile(A([7.0]), [10**6]).tolist() == [7.0] * 10**6


@pytest.mark.parametrize("value", [-0.0, float("nan"), -float("inf"), 5e-324])
@pytest.mark.parametrize("reps", [[5], [3, 40], [2, 1, 17], [2**17 + 3]], ids=str)
def test_tile_of_one_value_keeps_its_bits(value, reps):
    # One value tiled is a fill of the whole result, in either memory order.
    got, want = t.tile(A([value]), reps), np.tile(np.array([value]), reps)
    assert got.shape == want.shape
    assert np.array(got.tolist()).tobytes() == want.tobytes()


@pytest.mark.parametrize("transposed", [False, True], ids=["row-major", "transposed"])
@pytest.mark.parametrize("shape, reps", [
    ((16, 16), [2, 2]),
    ((37, 53), [3, 2]),
    ((40, 17), [1, 2]),
    ((17, 40), [2, 1]),
    ((2, 33, 18), [2, 1, 3]),
    ((158, 158), [2, 2]),
    ((401, 331), [2, 2]),  # a block past 1 MiB
    ((16, 32), [1, 3]),  # the shortest block copied whole, 512 values
    ((16, 31), [1, 3]),  # one value short of it: the copies are walked
    ((600,), [3]),
    ((1, 600), [4, 2]),
    ((600,), [3, 2]),  # a gained axis repeated outside the others
], ids=str)
def test_tile_of_blocks_past_the_copy_tile(shape, reps, transposed):
    # Blocks repeated along the last axis land in column-major memory: the
    # block is a transposing copy, with the repeat between its axes. The
    # copies outermost in memory are then copied whole. Odd sides leave
    # ragged edges.
    a, n = arange(*shape)
    if transposed:
        a, n = a.T, n.T
    assert t.tile(a, reps).tolist() == np.tile(n, reps).tolist()


def test_tile_drops_imag_and_reads_transposes():
    assert not t.tile(A([1j]), [2]).is_complex
    assert t.tile(A(X23).T, [2, 3]).tolist() == np.tile(np.array(X23).T, (2, 3)).tolist()


@pytest.mark.parametrize("k, want", [
    (1, [[2, 4], [1, 3]]), (2, [[4, 3], [2, 1]]), (-1, [[3, 1], [4, 2]]), (3, [[3, 1], [4, 2]]),
    (4, [[1, 2], [3, 4]]), (0, [[1, 2], [3, 4]]), (-2**63, [[1, 2], [3, 4]]),
])
def test_rot90(k, want):
    assert t.rot90(A([[1.0, 2], [3, 4]]), k).tolist() == want


@pytest.mark.parametrize("shape", [(2, 3), (3, 2, 4), (2, 3, 1, 2), (0, 3), (3, 0, 2)])
@pytest.mark.parametrize("k", [1, 2, 3, 5])
def test_rot90_turns_every_plane_of_the_first_two_axes(shape, k):
    a, n = arange(*shape)
    got = t.rot90(a, k)
    assert got.shape == np.rot90(n, k).shape and got.tolist() == np.rot90(n, k).tolist()
    assert t.rot90(a.T, k).tolist() == np.rot90(n.T, k).tolist()


def test_rot90_errors_and_imag():
    with pytest.raises(ValueError, match="rot90 requires at least 2D array"):
        t.rot90(A([1.0, 2.0]), 4)
    assert not t.rot90(A([[1j, 2], [3, 4]]), 1).is_complex


def test_swapaxes():
    a, n = arange(2, 3, 4)
    assert t.swapaxes(a, 0, 2).tolist() == np.swapaxes(n, 0, 2).tolist()
    assert t.swapaxes(a, 1, 1).tolist() == n.tolist()
    c = A([[1j, 2], [3, 4]])
    assert t.swapaxes(c, 0, 1).tolist() == [[1j, 3], [2, 4]]
    with pytest.raises(ValueError, match=r"axis out of bounds: arr.ndim=2, axis1=0, axis2=2"):
        t.swapaxes(A(X23), 0, 2)
    with pytest.raises(OverflowError) as info:
        t.swapaxes(A(X23), -1, 0)
    assert notes(info) == ["while processing 'axis1'"]


@pytest.mark.parametrize("axis, shape", [(0, (1, 2, 3)), (2, (2, 3, 1)), (-1, (2, 3, 1)), (-3, (1, 2, 3)), (1, (2, 1, 3))])
def test_expand_dims(axis, shape):
    got = t.expand_dims(A(X23), axis)
    assert got.shape == shape and got.tolist() == np.expand_dims(X23, axis).tolist()


def test_expand_dims_corners():
    assert t.expand_dims(A(2.0), 0).shape == (1,)
    assert t.expand_dims(A(2.0), -1).shape == (1,)
    assert not t.expand_dims(A([1j]), 0).is_complex
    for axis in (3, -4):
        with pytest.raises(ValueError, match="Axis out of bounds"):
            t.expand_dims(A(X23), axis)


def test_broadcast_to():
    assert t.broadcast_to(A([1.0, 2, 3]), (2, 3)).tolist() == [[1, 2, 3], [1, 2, 3]]
    assert t.broadcast_to(A([[1.0], [2.0]]), [2, 0]).shape == (2, 0)
    assert t.broadcast_to(A(5.0), 3).tolist() == [5, 5, 5]
    assert not t.broadcast_to(A([1j]), (2,)).is_complex
    with pytest.raises(ValueError, match=r"Cannot broadcast shape \[3\] to \[3, 2\]"):
        t.broadcast_to(A([1.0, 2, 3]), (3, 2))
    with pytest.raises(ValueError, match=r"Cannot broadcast shape \[2, 3\] to \[3\]"):
        t.broadcast_to(A(X23), (3,))
    with pytest.raises(ValueError, match=OVERFLOW):
        t.broadcast_to(A([1.0]), (2**40, 2**40))
    with pytest.raises(TypeError, match="Shape must be a tuple or integer"):
        t.broadcast_to(A([1.0]), "x")


@pytest.mark.parametrize("order, want", [("F", [1, 3, 2, 4]), ("C", [1, 2, 3, 4]), ("f", [1, 2, 3, 4]), ("", [1, 2, 3, 4])])
def test_flatten_full(order, want):
    assert t.flatten_full(A([[1.0, 2], [3, 4]]), order).tolist() == want


def test_flatten_full_corners():
    a, n = arange(2, 3, 4)
    assert t.flatten_full(a, "F").tolist() == n.ravel(order="F").tolist()
    assert t.flatten_full(a.T, "F").tolist() == n.T.ravel(order="F").tolist()
    assert t.flatten_full(A([1.0, 2]), "F").tolist() == [1, 2]
    assert t.flatten_full(A([[1j, 2]])).tolist() == [1j, 2]
    assert not t.flatten_full(A([[1j, 2]]), "F").is_complex
    with pytest.raises(TypeError) as info:
        t.flatten_full(A([1.0]), 1)
    assert notes(info) == ["while processing 'order'"]


# ------------------------------------------------------------------ joining

def test_concatenate():
    a, b = A([[1.0, 2]]), A([[3.0, 4]])
    assert t.concatenate([a, b], 0).tolist() == [[1, 2], [3, 4]]
    assert t.concatenate([a, b], 1).tolist() == [[1, 2, 3, 4]]
    assert t.concatenate([t.zeros((2, 3)), t.ones((2, 2))], 1).shape == (2, 5)
    assert t.concatenate([a], 0).tolist() == [[1, 2]]
    c = t.concatenate([A([1 + 2j]), A([3.0])], 0)
    assert c.tolist() == [1 + 2j, 3]
    assert t.concatenate([A(X23).T, A(X23).T], 0).tolist() == np.concatenate([np.array(X23).T] * 2).tolist()


@pytest.mark.parametrize("arrays, axis, exc, text", [
    ([A([[1.0, 2]]), A([[3.0, 4]])], 2, ValueError, OUT_OF_BOUNDS),
    ([t.zeros((2, 3)), t.ones((2, 2))], 0, ValueError, INCOMPATIBLE),
    ([A([1.0]), A([[1.0]])], 0, ValueError, INCOMPATIBLE),
    ([A(1.0)], 0, ValueError, OUT_OF_BOUNDS),
    ([], 0, ValueError, "Need at least one array"),
    ((A([1.0]),), 0, TypeError, "'tuple' object is not an instance of 'list'"),
    ([A([1.0]), [2.0]], 0, TypeError, "'list' object is not an instance of 'ndarray'"),
])
def test_concatenate_errors(arrays, axis, exc, text):
    with pytest.raises(exc, match=text or None) as info:
        t.concatenate(arrays, axis)
    assert notes(info) == []


def test_concatenate_axis_is_unsigned_and_converted_first():
    with pytest.raises(OverflowError) as info:
        t.concatenate((1, 2), -1)
    assert notes(info) == ["while processing 'axis'"]
    with pytest.raises(OverflowError):
        t.stack([A([1.0])], -1)


@given(st.lists(st.integers(0, 3), min_size=1, max_size=3), st.data())
@settings(max_examples=50, deadline=None)
def test_joining_matches_numpy(base, data):
    axis = data.draw(st.integers(0, len(base) - 1))
    lengths = data.draw(st.lists(st.integers(0, 3), min_size=1, max_size=4))
    ours, theirs = [], []
    for i, length in enumerate(lengths):
        shape = list(base)
        shape[axis] = length
        a, n = arange(*shape)
        ours.append(column_major(n) if i % 2 else a)  # memory orders mixed
        theirs.append(n)
    got = t.concatenate(ours, axis)
    want = np.concatenate(theirs, axis)
    assert got.shape == want.shape and got.tolist() == want.tolist()
    same = [ours[0]] * 3
    assert t.stack(same, axis).tolist() == np.stack([theirs[0]] * 3, axis).tolist()


def test_stack():
    a, b = A([1.0, 2]), A([3.0, 4])
    assert t.stack([a, b], 0).tolist() == [[1, 2], [3, 4]]
    assert t.stack([a, b], 1).tolist() == [[1, 3], [2, 4]]
    assert t.stack([A(1.0), A(2.0)], 0).tolist() == [1, 2]
    assert not t.stack([A([1j])], 0).is_complex
    with pytest.raises(ValueError, match="All arrays must have the same shape"):
        t.stack([a, A([1.0, 2, 3])], 0)
    with pytest.raises(ValueError, match=OUT_OF_BOUNDS):
        t.stack([a, b], 2)
    with pytest.raises(ValueError, match=LAYOUT):
        t.stack([A(X23).T], 0)


def test_hstack_vstack_column_stack():
    assert t.hstack([A([1.0, 2]), A([3.0])]).tolist() == [1, 2, 3]
    assert t.hstack([t.ones((2, 1)), t.zeros((2, 2))]).tolist() == [[1, 0, 0], [1, 0, 0]]
    # Joining along the last axis leaves column-major memory.
    with pytest.raises(ValueError, match=LAYOUT):
        t.hstack([A(X23), A(X23)]).reshape(12)
    assert t.column_stack([A([1.0, 2]), A([3.0, 4])]).tolist() == [[1, 3], [2, 4]]
    assert t.column_stack([A([1.0, 2]), A([[3.0], [4.0]])]).tolist() == [[1, 3], [2, 4]]
    assert t.vstack([A([1.0, 2]), A([3.0, 4])]).tolist() == [[1, 2], [3, 4]]
    assert t.vstack([A([1.0, 2]), A([3.0, 4])]).reshape(4).tolist() == [1, 2, 3, 4]
    assert t.vstack([A(X23), A([[7.0, 8, 9]])]).tolist() == X23 + [[7, 8, 9]]
    assert t.concatenate([A(X23), A(X23)], 0).reshape(12).tolist() == sum(X23 + X23, [])


@pytest.mark.parametrize("call, text", [
    (lambda: t.vstack([A([1.0, 2]), A([3.0])]), "All arrays must have the same length"),
    (lambda: t.vstack([t.ones((2, 2)), t.ones((2, 3))]), "All arrays must have the same number of columns"),
    (lambda: t.vstack([A([1.0, 2]), A([[3.0, 4]])]), INCOMPATIBLE),
    (lambda: t.hstack([A(1.0)]), OUT_OF_BOUNDS),
    (lambda: t.column_stack([A(1.0)]), OUT_OF_BOUNDS),
    (lambda: t.column_stack([A([1.0, 2]), A([1.0])]), INCOMPATIBLE),
    (lambda: t.hstack([]), "Need at least one array"),
    (lambda: t.vstack([]), "Need at least one array"),
    (lambda: t.column_stack([]), "Need at least one array"),
])
def test_stacking_errors(call, text):
    with pytest.raises(ValueError, match=text):
        call()


def test_joining_reports_a_borrowed_item():
    a = A([1.0, 2.0])

    def during():
        with pytest.raises(RuntimeError, match="Already mutably borrowed"):
            t.concatenate([A([0.0]), a], 0)

    a.resize(Probe(2, during))


# ------------------------------------------------------------------ split, delete, insert, resize_rs

@pytest.mark.parametrize("n, spec, want", [
    (6, 3, [[0, 1], [2, 3], [4, 5]]),
    (5, 3, [[0], [1, 2], [3, 4]]),
    (6, [2, 2, 4], [[0, 1], [2, 3], [4, 5]]),
    (6, [4, 2], [[0, 1, 2, 3], [], [2, 3, 4, 5]]),
    (6, [-2], [[0, 1, 2, 3], [4, 5]]),
    (6, [6], [[0, 1, 2, 3, 4, 5]]),
    (6, [7], [[0, 1, 2, 3, 4, 5]]),
    (6, [-7, 0], [[0, 1, 2, 3, 4, 5]]),
    (6, 2.5, [[0, 1, 2, 3, 4, 5]]),
    (6, -2, [[0, 1, 2, 3, 4, 5]]),
    (6, "ab", [[0, 1, 2, 3, 4, 5]]),
    (6, [1, 2.5], [[0, 1, 2, 3, 4, 5]]),
    (6, 0, [[0, 1, 2, 3, 4, 5]]),
    (6, True, [[0, 1, 2, 3, 4, 5]]),
    (6, (1, 3), [[0], [1, 2], [3, 4, 5]]),
    (4, 10, [[0], [1], [2], [3]]),
    (3, 2**64 - 1, [[0], [1], [2]]),  # min(S, n) sections: no loop over S
    (0, 3, []),
])
def test_split(n, spec, want):
    assert [p.tolist() for p in t.split_rs(t.arange(0, n), spec)] == want


def test_split_along_an_axis():
    a, n = arange(3, 4)
    got = t.split_rs(a, 2, 1)
    assert [p.tolist() for p in got] == [p.tolist() for p in np.array_split(n, 2, axis=1)]
    got = t.split_rs(a.T, [1], axis=-1)
    assert [p.tolist() for p in got] == [n.T[:, :1].tolist(), n.T[:, 1:].tolist()]
    assert [p.shape for p in t.split_rs(a, [3, 1], 1)] == [(3, 3), (3, 0), (3, 3)]
    assert not t.split_rs(A([1j, 2]), 2)[0].is_complex


def test_split_errors():
    with pytest.raises(ValueError, match="axis 1 out of bounds"):
        t.split_rs(A([1.0, 2]), 2, 1)
    with pytest.raises(ValueError, match="axis -2 out of bounds"):
        t.split_rs(A([1.0, 2]), 2, -2)
    with pytest.raises(ValueError, match="axis 0 out of bounds"):
        t.split_rs(A(1.0), 2)
    with pytest.raises(TypeError) as info:
        t.split_rs(A([1.0]), 2, None)
    assert notes(info) == ["while processing 'axis'"]


@pytest.mark.parametrize("data, indices, axis, want", [
    ([10, 20, 30, 40], [1, -1], None, [10, 30]),
    ([10, 20, 30, 40], [9], None, [10, 20, 30]),
    ([10, 20, 30, 40], [-9], None, [10, 20, 30]),
    ([10, 20, 30, 40], [1, 1], None, [10, 30, 40]),
    ([10, 20, 30, 40], [], None, [10, 20, 30, 40]),
    ([[1, 2], [3, 4]], [0], None, [2, 3, 4]),
    ([[1, 2], [3, 4]], [0], 1, [[2], [4]]),
    ([[1, 2], [3, 4]], [0], -2, [[3, 4]]),
    ([[1, 2], [3, 4]], (0, 1), 0, []),
    ([[1, 2, 3], [4, 5, 6]], [0, 2], 1, [[2], [5]]),
])
def test_delete(data, indices, axis, want):
    assert t.delete_rs(A(data), indices, axis).tolist() == want


def test_delete_on_transposed_and_3d_arrays():
    a, n = arange(2, 3, 4)
    assert t.delete_rs(a, [0, 2], 2).tolist() == np.delete(n, [0, 2], 2).tolist()
    assert t.delete_rs(a.T, [1], 1).tolist() == np.delete(n.T, [1], 1).tolist()
    assert t.delete_rs(a.T, [5], None).tolist() == np.delete(n.T.ravel(), [5]).tolist()


@pytest.mark.parametrize("call, exc, text, note", [
    (lambda: t.delete_rs(t.zeros((0, 2)), [0], 0), ValueError, "axis of length 0", None),
    (lambda: t.delete_rs(A([]), [0]), ValueError, "axis of length 0", None),
    (lambda: t.delete_rs(A([1.0]), [0], 1), ValueError, "Axis out of bounds", None),
    (lambda: t.delete_rs(A(1.0), [0], 0), ValueError, "Axis out of bounds", None),
    (lambda: t.delete_rs(A([1.0]), "0"), TypeError, "str", "indices"),
    (lambda: t.delete_rs(A([1.0]), 0), TypeError, "Sequence", "indices"),
    (lambda: t.delete_rs(A([1.0]), [0.5]), TypeError, "", "indices"),
    (lambda: t.delete_rs(A([1.0]), [0], 0.5), TypeError, "", "axis"),
])
def test_delete_errors(call, exc, text, note):
    with pytest.raises(exc, match=text or None) as info:
        call()
    assert notes(info) == ([f"while processing '{note}'"] if note else [])


def test_delete_of_nothing_from_an_empty_axis():
    assert t.delete_rs(t.zeros((0, 2)), [], 0).shape == (0, 2)


@pytest.mark.parametrize("data, indices, values, axis, want", [
    ([1, 2, 3], [1], [9], None, [1, 9, 2, 3]),
    ([1, 2, 3], [1, 1], [9], None, [1, 9, 9, 2, 3]),
    ([1, 2, 3], [-1], [8, 9], None, [1, 2, 8, 9, 3]),
    ([1, 2, 3], [5], [9], None, [1, 2, 3, 9]),
    ([1, 2, 3], [-9], [9], None, [1, 2, 3, 9]),
    ([1, 2, 3], [1, -1], [9], None, [1, 9, 2, 9, 3]),
    ([1, 2, 3], [2, 0], [9], None, [9, 1, 2, 9, 3]),
    ([1, 2, 3], [1], [], None, [1, 2, 3]),
    ([[1, 2], [3, 4]], [1], [9], None, [1, 9, 2, 3, 4]),
    ([[1, 2], [3, 4]], [1], [9], 0, [[1, 2], [9, 9], [3, 4]]),
    ([[1, 2], [3, 4]], [1], [9], 1, [[1, 9, 2], [3, 9, 4]]),
    ([[1, 2], [3, 4]], [1], [7, 8], 1, [[1, 7, 2], [3, 8, 4]]),
    ([[1, 2], [3, 4]], [1], [5, 6, 7], 0, [[1, 2], [5, 6], [3, 4]]),
    ([10, 11, 12], [1, 2], [0], 0, [10, 0, 0, 11, 12]),
    ([10, 11, 12], [1, 1], [0], 0, [10, 0, 11, 12]),
    ([10, 11, 12], [0, 1, 2], [0], 0, [0, 0, 0, 10, 11, 12]),
    ([10, 11, 12], [99, -99], [0], -1, [10, 11, 12, 0]),
])
def test_insert(data, indices, values, axis, want):
    assert t.insert_rs(A(data), indices, values, axis).tolist() == want


def test_insert_along_an_inner_axis_of_a_transpose():
    a, n = arange(3, 2)
    got = t.insert_rs(a.T, [1], [7.0, 8.0], 1)
    assert got.tolist() == [[0, 7, 2, 4], [1, 8, 3, 5]]
    assert not t.insert_rs(A([1j]), [0], [2.0]).is_complex


@pytest.mark.parametrize("call, exc, text, note", [
    (lambda: t.insert_rs(A([1.0, 2]), [1], [], 0), ValueError, "empty", None),
    (lambda: t.insert_rs(A([1.0, 2]), [], [], 0), ValueError, "empty", None),
    (lambda: t.insert_rs(A([1.0]), [0], [1.0], 1), ValueError, "Axis out of bounds", None),
    (lambda: t.insert_rs(A(1.0), [0], [1.0], 0), ValueError, "Axis out of bounds", None),
    (lambda: t.insert_rs(A([1.0]), [0], "12"), TypeError, "str", "values"),
    (lambda: t.insert_rs(A([1.0]), [0], [1j]), TypeError, "", "values"),
    (lambda: t.insert_rs(A([1.0]), [0.5], [1.0]), TypeError, "", "indices"),
    (lambda: t.insert_rs(A([1.0]), [0] * 10**6, [0.0] * 10**6), MemoryError, "", None),
])
def test_insert_errors(call, exc, text, note):
    with pytest.raises(exc, match=text or None) as info:
        call()
    assert notes(info) == ([f"while processing '{note}'"] if note else [])


def test_insert_into_an_empty_axis_with_no_block():
    assert t.insert_rs(t.zeros((0, 2)), [0], [], 1).shape == (0, 3)


@pytest.mark.parametrize("new_shape, want", [
    ([2, 4], [[1, 2, 3, 1], [2, 3, 1, 2]]),
    ([2], [1, 2]),
    ([], 1.0),
    ((3, 1), [[1], [2], [3]]),
])
def test_resize_rs(new_shape, want):
    assert t.resize_rs(A([1.0, 2, 3]), new_shape).tolist() == want


@pytest.mark.parametrize("source", [(1,), (7,), (401, 331), (200_000,)], ids=str)
def test_resize_rs_past_1_mib(source):
    # Results past 1 MiB, the cycle cut short at the end.
    a, n = arange(*source)
    for ours, theirs in [(a, n), (a.T, n.T)]:
        assert t.resize_rs(ours, [150_001]).tolist() == np.resize(theirs, 150_001).tolist()


def test_resize_rs_corners():
    assert t.resize_rs(A([]), [0, 3]).shape == (0, 3)
    assert t.resize_rs(A(X23).T, [4]).tolist() == [1, 4, 2, 5]
    with pytest.raises(ValueError, match=OUT_OF_BOUNDS):
        t.resize_rs(A([]), [2])
    with pytest.raises(ValueError, match=OVERFLOW):
        t.resize_rs(A([1.0]), [2**40, 2**40])
    for bad, exc in ((3, TypeError), ("3", TypeError), ([-1], OverflowError)):
        with pytest.raises(exc) as info:
            t.resize_rs(A([1.0]), bad)
        assert notes(info) == ["while processing 'new_shape'"]


def test_threads_reading_and_resizing_one_array():
    # Readers see the array before or after a resize, never half-way; a
    # conflict is reported as a borrow error, never as wrong values.
    a = t.arange(0, 64)
    resized = []

    def consistent(values):
        return any(values == [float(i % p) for i in range(len(values))] for p in (32, 64))

    def reader(_):
        try:
            joined = t.concatenate([a, a], 0).tolist()
            flat = a.reshape((-1, 1)).T.flatten().tolist()
        except RuntimeError as e:
            assert "borrowed" in str(e), e
            return
        half = joined[: len(joined) // 2]
        assert half == joined[len(joined) // 2:] and consistent(half), joined
        assert consistent(flat), flat

    def resizer(done):
        k = 0
        while not done.is_set():
            try:
                a.resize(32 if k % 2 else 64)
                resized.append(k)
            except RuntimeError as e:
                assert "Already borrowed" in str(e), e
            k += 1

    hammer(reader, threads=4, rounds=150, beside=resizer)
    assert resized

"""The searching group: non-zero positions, the choice functions and the
index grids. An element is non-zero when x != 0.0, so NaN counts as
non-zero and both zeros as zero; only the real part is read."""
import math

import numpy as np
import pytest

import telo_hub as t
from oracle import assert_same_bits, to_numpy, to_ours

NAN = math.nan

ARRAYS = {
    "vector": np.array([0.0, -0.0, NAN, 1.0, 0.0, -math.inf, 5e-324]),
    "matrix": np.array([[0.0, 1.0], [2.0, 0.0]]),
    "cube": np.array([[[0.0, 1.0, 0.0], [3.0, 0.0, -0.0]], [[NAN, 0.0, 0.0], [0.0, 0.0, 4.0]]]),
    "transposed": np.array([[0.0, 1.0, 2.0], [3.0, 0.0, 5.0]]).T,
    "empty": np.zeros((2, 0)),
    "zero_d_true": np.array(3.0),
    "zero_d_false": np.array(0.0),
}


@pytest.mark.parametrize("name", ARRAYS)
def test_nonzero_family_matches_numpy(name):
    x = ARRAYS[name]
    a = to_ours(x) if name != "transposed" else to_ours(x.T).T
    expected = np.nonzero(np.atleast_1d(x)) if x.ndim == 0 else np.nonzero(x)
    lists = [idx.tolist() for idx in expected]
    assert t.nonzero(a) == lists and a.nonzero() == lists
    assert all(type(i) is int for row in t.nonzero(a) for i in row)
    arrs = t.nonzero_arrs(a)
    assert type(arrs) is list and [v.tolist() for v in arrs] == lists
    where = t.where(a)
    assert type(where) is tuple and [v.tolist() for v in where] == lists
    assert t.flatnonzero(a).tolist() == np.flatnonzero(x).astype(float).tolist()
    count = t.count_nonzero(a)
    assert type(count) is int and count == np.count_nonzero(x)
    assert_same_bits(t.argwhere(a), np.argwhere(x).astype(float))


# Views whose axes merge in part, or not at all, and whose last axis is not
# the longest: the positions must still come in row-major order of the view.
LAYOUTS = {
    "swapped outer axes": lambda m, a: m.swapaxes(a, 0, 2),
    "swapped inner axes": lambda m, a: m.swapaxes(a, 1, 2),
    "flipped middle axis": lambda m, a: m.flip(a, 1),
    "reversed axes": lambda m, a: a.T,
    "length-1 axes reversed": lambda m, a: m.transpose(m.reshape(a, (2, 1, 3, 1, 4))),
}


@pytest.mark.parametrize("layout", LAYOUTS)
def test_nonzero_family_follows_the_view_in_row_major_order(layout):
    base = np.array([0.0, 1.0, -0.0, NAN, 0.0, 0.0, 2.0, 0.0, 5e-324, 0.0, 0.0, 3.0] * 2).reshape(2, 3, 4)
    x = LAYOUTS[layout](np, base)
    a = LAYOUTS[layout](t, to_ours(base))
    assert t.nonzero(a) == [idx.tolist() for idx in np.nonzero(x)]
    assert t.flatnonzero(a).tolist() == np.flatnonzero(x).astype(float).tolist()
    assert t.count_nonzero(a) == np.count_nonzero(x)
    assert_same_bits(t.argwhere(a), np.argwhere(x).astype(float))


def test_complex_counts_by_its_real_part():
    z = t.ndarray([0.0, 1.0]) + t.ndarray([2.0, 0.0]) * 1j
    assert t.count_nonzero(z) == 1 and t.nonzero(z) == [[1]]


def test_where_chooses_flat_without_broadcasting():
    cond = t.ndarray([[1.0, 0.0], [NAN, -0.0]])
    x, y = t.ndarray([1.0, 2.0, 3.0, 4.0, 99.0]), t.ndarray([[5.0, 6.0], [7.0, 8.0]])
    assert t.where(cond, x, y).tolist() == [[1.0, 6.0], [3.0, 8.0]]
    assert t.where(cond, x=None, y=None)[0].tolist() == [0.0, 1.0]
    with pytest.raises(ValueError, match=r"^ShapeError/OutOfBounds: out of bounds indexing$"):
        t.where(cond, t.ndarray([1.0, 2.0, 3.0]), y)


def test_where_matches_numpy_across_pool_pieces():
    rng = np.random.default_rng(4)
    c = rng.integers(0, 2, (300, 700)).astype(float)
    x, y = rng.standard_normal((300, 700)), rng.standard_normal((300, 700))
    assert_same_bits(t.where(to_ours(c), to_ours(x), to_ours(y)), np.where(c != 0, x, y))


@pytest.mark.parametrize("x, y", [(t.ndarray([1.0]), None), (None, t.ndarray([1.0]))])
def test_where_needs_both_x_and_y(x, y):
    with pytest.raises(TypeError, match="^Both x and y must be provided together$"):
        t.where(t.ndarray([1.0]), x, y)


def test_where_reports_a_wrong_x_before_the_pairing():
    with pytest.raises(TypeError, match="not an instance of 'ndarray'"):
        t.where(t.ndarray([1.0]), [1.0])


def test_extract_reads_both_flat_up_to_the_shorter():
    cond = t.ndarray([1.0, 0.0, 1.0, 1.0, 1.0])
    assert t.extract(cond, t.ndarray([[7.0], [8.0], [9.0]])).tolist() == [7.0, 9.0]
    assert t.extract(t.ndarray([NAN]), t.ndarray([2.0, 3.0])).tolist() == [2.0]


def test_select_takes_the_last_true_condition():
    conds = [t.ndarray([1.0, 0.0, 1.0]), t.ndarray([0.0, 0.0, 1.0])]
    choices = [t.ndarray([1.0, 2.0, 3.0]), t.ndarray([10.0, 20.0, 30.0])]
    assert t.select_rs(conds, choices).tolist() == [1.0, 0.0, 30.0]
    assert t.select_rs(conds, choices, default=-1).tolist() == [1.0, -1.0, 30.0]
    # shorter conditions and choices are read up to their own length
    assert t.select_rs([t.ndarray([0.0, 0.0]), t.ndarray([1.0])], [t.ndarray([1.0, 1.0]), t.ndarray([5.0, 6.0, 7.0])]
                       ).tolist() == [5.0, 0.0]


@pytest.mark.parametrize("condlist, choicelist, default, error, text", [
    ([], [], 0.0, ValueError, "condlist must not be empty"),
    ([t.ndarray([1.0])], [], 0.0, ValueError, "condlist and choicelist must have the same length"),
    ((t.ndarray([1.0]),), [t.ndarray([1.0])], 0.0, TypeError, None),
    ([t.ndarray([1.0])], [t.ndarray([1.0])], "x", TypeError, None),
    ([[1.0]], [t.ndarray([1.0])], 0.0, TypeError, None),
    ([t.ndarray([[1.0, 0.0], [0.0, 1.0]]).T], [t.ndarray([1.0])], 0.0, ValueError, "Non-contiguous condition array"),
    ([t.ndarray([1.0])], [t.ndarray([[1.0, 0.0], [0.0, 1.0]]).T], 0.0, ValueError, "Non-contiguous choice array"),
])
def test_select_errors(condlist, choicelist, default, error, text):
    with pytest.raises(error) as info:
        t.select_rs(condlist, choicelist, default)
    if text:
        assert str(info.value) == text


def test_select_accepts_a_row_major_copy_of_a_transposed_condition():
    m = t.ndarray([[1.0, 0.0], [0.0, 0.0]]).T
    assert t.select_rs([t.ndarray(m.tolist())], [t.ones((2, 2))]).tolist() == [[1.0, 0.0], [0.0, 0.0]]


def test_ix_rs_makes_an_open_mesh():
    a, b = t.ix_rs(([1, 2, 3], [10.0, 20.0]))
    assert a.shape == (3, 1) and b.shape == (1, 2)
    assert a.tolist() == [[1.0], [2.0], [3.0]] and b.tolist() == [[10.0, 20.0]]
    (only,) = t.ix_rs((t.ndarray([[1.0, 2.0], [3.0, 4.0]]),))
    assert only.shape == (4,) and only.tolist() == [1.0, 2.0, 3.0, 4.0]
    assert t.ix_rs((5.0,))[0].tolist() == [5.0] and t.ix_rs(()) == ()


@pytest.mark.parametrize("args, error", [([1, 2], TypeError), (([1, [2]],), ValueError), (("ab",), TypeError)])
def test_ix_rs_errors(args, error):
    with pytest.raises(error):
        t.ix_rs(args)


@pytest.mark.parametrize("shape, expected", [
    ((2, 3), [[0.0, 1.0], [0.0, 1.0, 2.0]]), (4, [[0.0, 1.0, 2.0, 3.0]]), ((0,), [[]]), ((), []),
])
def test_arange_arrays(shape, expected):
    got = t._arange_arrays(shape)
    assert type(got) is tuple and [v.tolist() for v in got] == expected


def test_arange_arrays_bounds_lengths_before_allocating():
    with pytest.raises(ValueError, match=r"^ShapeError/Overflow: arithmetic overflow$"):
        t._arange_arrays((2, 1 << 62))
    with pytest.raises(MemoryError):
        t._arange_arrays(1 << 58)
    with pytest.raises(TypeError):
        t._arange_arrays("ab")

"""The creation group: filled arrays, ranges, eye, meshgrid, array and build_array."""
import math

import numpy as np
import pytest

import telo_hub as t

A = t.array
OVERFLOW = "ShapeError/Overflow: arithmetic overflow"


def notes(excinfo):
    return getattr(excinfo.value, "__notes__", [])


@pytest.mark.parametrize("make, shape, value", [
    (lambda: t.zeros(()), (), 0.0),
    (lambda: t.zeros((2, 0)), (2, 0), None),
    (lambda: t.zeros(True), (1,), 0.0),
    (lambda: t.zeros([2, 3]), (2, 3), 0.0),
    (lambda: t.ones(3), (3,), 1.0),
    (lambda: t.empty((2, 3)), (2, 3), 0.0),
    (lambda: t.full((2,), -0.0), (2,), -0.0),
    (lambda: t.full((2, 2), math.inf), (2, 2), math.inf),
    (lambda: t.full(3, 7), (3,), 7.0),
], ids=["0d", "empty", "bool", "list", "ones", "empty_is_zeroed", "negzero", "inf", "int_fill"])
def test_filled_arrays(make, shape, value):
    a = make()
    assert a.shape == shape and a.dtype == "float64"
    got = np.array(a.tolist())
    if value is not None:
        assert np.array_equal(got, np.full(shape, value))
        assert all(math.copysign(1, v) == math.copysign(1, value) for v in got.ravel())


@pytest.mark.parametrize("call, exc, text", [
    (lambda: t.zeros(3.0), TypeError, "Shape must be a tuple or integer"),
    (lambda: t.zeros(None), TypeError, "Shape must be a tuple or integer"),
    (lambda: t.zeros(-1), TypeError, "Shape must be a tuple or integer"),
    (lambda: t.zeros((3.0,)), TypeError, "integer"),
    (lambda: t.zeros((2**40, 2**40)), ValueError, OVERFLOW),
    (lambda: t.ones((2**62,)), ValueError, OVERFLOW),
    (lambda: t.empty((2**31, 2**31, 4)), ValueError, OVERFLOW),
    (lambda: t.full((2**63, 2), 1.0), ValueError, OVERFLOW),
    # No element, but a length past any index
    (lambda: t.zeros((2**64 - 1, 0)), ValueError, OVERFLOW),
    (lambda: t.zeros((0, 2**63)), ValueError, OVERFLOW),
    (lambda: t.full((2**63, 0, 2), 1.0), ValueError, OVERFLOW),
    (lambda: t.eye(2**32, 2**32), ValueError, OVERFLOW),
    (lambda: t.linspace(0, 1, 2**62), ValueError, OVERFLOW),
    (lambda: t.logspace(0, 1, 2**63, 10.0), ValueError, OVERFLOW),
    (lambda: t.geomspace(1, 2, 2**64 - 1), ValueError, OVERFLOW),
    (lambda: t.arange(0, math.inf), ValueError, OVERFLOW),
    (lambda: t.arange(0, -math.inf, -1), ValueError, OVERFLOW),
    (lambda: t.arange(0, 1, 0), ValueError, "Step cannot be zero"),
    (lambda: t.arange(0, 1, -0.0), ValueError, "Step cannot be zero"),
    (lambda: t.linspace(0, 1, 0), ValueError, "Number of samples must be positive"),
    (lambda: t.logspace(0, 1, 0, 2.0), ValueError, "Number of samples must be positive"),
    (lambda: t.geomspace(1, 2, 0), ValueError, "Number of samples must be positive"),
], ids=lambda v: v if isinstance(v, str) else None)
def test_bad_shapes_and_counts(call, exc, text):
    with pytest.raises(exc, match=text.replace("(", r"\(").replace(")", r"\)")):
        call()


@pytest.mark.parametrize("call, text", [
    (lambda: t.zeros((10**6, 10**6)), "7.28 TiB for an array with shape (1000000, 1000000)"),
    (lambda: t.ones((10**5, 10**5)), "74.5 GiB for an array with shape (100000, 100000)"),
    (lambda: t.empty((1023, 2**40)), "7.99 PiB for an array with shape (1023, 1099511627776)"),
    (lambda: t.zeros(2**58), "2.00 EiB for an array with shape (288230376151711744,)"),
    (lambda: t.arange(0, 1e13), "72.8 TiB for an array with shape (10000000000000,)"),
    (lambda: t.random.rand(10**6, 10**6), "7.28 TiB for an array with shape (1000000, 1000000)"),
], ids=["zeros", "ones", "petabytes", "one axis", "arange", "random"])
def test_unallocatable_sizes_say_how_much_and_what_shape(call, text):
    with pytest.raises(MemoryError) as info:
        call()
    assert str(info.value) == f"Unable to allocate {text} and data type float64"


@pytest.mark.parametrize("call, param, exc", [
    (lambda: t.full((2,), "x"), "fill_value", TypeError),
    (lambda: t.full("bad shape", "x"), "fill_value", TypeError),  # fill_value first
    (lambda: t.eye(-1), "n", OverflowError),
    (lambda: t.eye(2, 2.5), "m", TypeError),
    (lambda: t.eye(2, k=2**31), "k", OverflowError),
    (lambda: t.eye(2, k=-2**31 - 1), "k", OverflowError),
    (lambda: t.arange(None, 3), "start", TypeError),
    (lambda: t.arange(0, 1j), "stop", TypeError),
    (lambda: t.arange(0, 3, None), "step", TypeError),
    (lambda: t.linspace(0, 1, 5, 1), "endpoint", TypeError),
    (lambda: t.linspace(0, 1, 2.0), "num", TypeError),
    (lambda: t.logspace(0, 1, 3, "x"), "base", TypeError),
    (lambda: t.meshgrid(A([1.0]), indexing=1), "indexing", TypeError),
    (lambda: t.full_like([1.0], 2), "a", TypeError),
])
def test_argument_errors_name_the_parameter(call, param, exc):
    with pytest.raises(exc) as info:
        call()
    assert notes(info) == [f"while processing '{param}'"]


@pytest.mark.parametrize("left_out, stated", [
    (lambda: t.eye(3), lambda: t.eye(3, None, 0)),
    (lambda: t.arange(-1.5, 2), lambda: t.arange(-1.5, 2, 1.0)),
    (lambda: t.linspace(0, 1), lambda: t.linspace(0, 1, 50, True)),
    (lambda: t.meshgrid(A([1.0, 2.0]), A([3.0, 4.0, 5.0])),
     lambda: t.meshgrid(A([1.0, 2.0]), A([3.0, 4.0, 5.0]), indexing="xy")),
], ids=["eye", "arange", "linspace", "meshgrid"])
def test_a_left_out_argument_takes_its_signature_default(left_out, stated):
    def values(result):
        return [r.tolist() for r in result] if isinstance(result, tuple) else result.tolist()
    assert values(left_out()) == values(stated())


def test_eye_k_out_of_range_message():
    with pytest.raises(OverflowError, match="out of range integral type conversion attempted"):
        t.eye(2, k=2**40)


@pytest.mark.parametrize("args, kwargs", [
    ((3,), {}), ((2, 3), {"k": 1}), ((3,), {"k": -1}), ((2,), {"k": 5}), ((2,), {"k": -2}),
    ((0,), {}), ((4, 2), {"k": -3}), ((3, None), {}), ((1, 5), {"k": 4}),
])
def test_eye_matches_numpy(args, kwargs):
    got = t.eye(*args, **kwargs)
    want = np.eye(*args, **kwargs)
    assert got.shape == want.shape and got.tolist() == want.tolist()


def test_eye_with_a_huge_side_and_no_columns_is_quick():
    assert t.eye(2**62, 0).shape == (2**62, 0)


@pytest.mark.parametrize("args, want", [
    ((0, 5), [0, 1, 2, 3, 4]),
    ((5, 0, -1), [5, 4, 3, 2, 1]),
    ((5, 0), []),
    ((0, 5, -1), []),
    ((1, 1.3, 0.1), [1.0, 1.1, 1.2]),
    ((math.nan, 5), []),
    ((0, math.nan), []),
    ((0, 5, math.nan), []),
    ((-1.5, 1.5, 0.5), [-1.5, -1.0, -0.5, 0.0, 0.5, 1.0]),
])
def test_arange(args, want):
    assert t.arange(*args).tolist() == want


@pytest.mark.parametrize("start, stop, step", [
    (0, 1, 0.1), (0.3, 7.1, 0.7), (-2, 3, 1 / 3), (1e16, 1e16 + 40, 3), (10, -10, -0.37), (0, 1e5, 0.013),
])
def test_arange_values_are_start_plus_step_times_i(start, stop, step):
    got = t.arange(start, stop, step).tolist()
    n = len(got)
    assert got == [start + step * i for i in range(n)]
    # The next candidate is past the stop: nothing is dropped or added.
    nxt = start + step * n
    assert (nxt >= stop) if step > 0 else (nxt <= stop)


@pytest.mark.parametrize("args, want", [
    ((0, 1, 5), [0, 0.25, 0.5, 0.75, 1.0]),
    ((0, 1, 4, False), [0, 0.25, 0.5, 0.75]),
    ((2, 3, 1), [2.0]),
    ((2, 3, 1, False), [2.0]),
    ((5, -5, 3), [5.0, 0.0, -5.0]),
])
def test_linspace(args, want):
    assert t.linspace(*args).tolist() == want


def test_linspace_default_num_and_formula():
    got = t.linspace(0.1, 0.9).tolist()
    step = (0.9 - 0.1) / 49
    assert got == [0.1 + i * step for i in range(50)]


def test_logspace_and_geomspace():
    assert t.logspace(0, 2, 3, 10.0).tolist() == [1.0, 10.0, 100.0]
    assert t.logspace(0, 1, 1, 2.0).tolist() == [1.0]
    assert t.geomspace(1, 1000, 4).tolist() == [math.exp(i * (math.log(1000) / 3)) for i in range(4)]
    assert t.geomspace(-1, 5, 1).tolist() == [-1.0]
    assert all(math.isnan(v) for v in t.geomspace(-1, -100, 3).tolist())
    # No handling of zeros: the first value is computed, not copied.
    got = t.geomspace(1, 0, 3).tolist()
    assert math.isnan(got[0]) and got[1:] == [0.0, 0.0]


def test_like_functions_are_real_with_the_shape():
    c = A([[1 + 2j, 3], [4, 5j]])
    assert t.zeros_like(c).tolist() == [[0, 0], [0, 0]] and not t.zeros_like(c).is_complex
    assert t.ones_like(c).tolist() == [[1, 1], [1, 1]] and t.ones_like(c).dtype == "float64"
    assert t.empty_like(A(3.0)).shape == ()
    assert t.full_like(c.T, 2).tolist() == [[2, 2], [2, 2]]


def test_like_functions_fail_on_an_exclusively_borrowed_array():
    # resize holds the exclusive borrow while it reads its shape argument.
    a = A([1.0, 2.0])

    class Shape:
        def __index__(self):
            with pytest.raises(RuntimeError, match="Already mutably borrowed"):
                t.zeros_like(a)
            return 2

    a.resize(Shape())
    assert a.tolist() == [1.0, 2.0]


def test_meshgrid():
    x, y = A([1.0, 2.0, 3.0]), A([4.0, 5.0])
    gx, gy = t.meshgrid(x, y)
    nx, ny = np.meshgrid([1.0, 2, 3], [4.0, 5])
    assert gx.tolist() == nx.tolist() and gy.tolist() == ny.tolist()
    gx, gy = t.meshgrid(x, y, indexing="ij")
    nx, ny = np.meshgrid([1.0, 2, 3], [4.0, 5], indexing="ij")
    assert gx.tolist() == nx.tolist() and gy.tolist() == ny.tolist()
    assert [g.tolist() for g in t.meshgrid(x, y, indexing="abc")] == [g.tolist() for g in t.meshgrid(x, y)]
    (only,) = t.meshgrid(x)
    assert only.tolist() == [1.0, 2.0, 3.0]
    z = A([7.0, 8.0, 9.0, 10.0])
    got = t.meshgrid(x, y, z)
    want = np.meshgrid([1.0, 2, 3], [4.0, 5], [7.0, 8, 9, 10])
    assert [g.tolist() for g in got] == [w.tolist() for w in want]
    assert [g.shape for g in t.meshgrid(A([]), y)] == [(2, 0), (2, 0)]


@pytest.mark.parametrize("call, exc, text", [
    (lambda: t.meshgrid(), ValueError, "Need at least one array"),
    (lambda: t.meshgrid(A([[1.0]])), ValueError, "All inputs must be 1-D arrays"),
    (lambda: t.meshgrid(A([1.0]), A(2.0)), ValueError, "All inputs must be 1-D arrays"),
    (lambda: t.meshgrid([1.0]), TypeError, "'list' object is not an instance of 'ndarray'"),
    (lambda: t.meshgrid(*[t.ones(2**16)] * 4), ValueError, OVERFLOW),
])
def test_meshgrid_errors(call, exc, text):
    with pytest.raises(exc, match=text):
        call()


def test_array_keeps_complex_values():
    a = t.array([[1, 2j], [3.5, True]])
    assert a.is_complex and a.tolist() == [[1, 2j], [3.5, 1]]
    assert t.array(3).shape == () and t.array([]).shape == (0,)


@pytest.mark.parametrize("data, code, shape", [
    ([1, 2], 1, (2,)),
    ([1.5, 2], 0, (2,)),
    ([True, False], 2, (2,)),
    ([True, 2], 1, (2,)),
    ([], 1, (0,)),
    (3.5, 0, ()),
    ([[True], [False]], 2, (2, 1)),
    ([[1, 2], (3, 4.0)], 0, (2, 2)),
])
def test_build_array(data, code, shape):
    array, got = t.build_array(data)
    assert got == code and array.shape == shape
    assert array.tolist() == np.array(data, dtype=float).tolist()


@pytest.mark.parametrize("data, exc, text", [
    ([1, "x"], TypeError, "non-numeric element"),
    ([1j], TypeError, "non-numeric element"),
    ([[1, 2], [3]], ValueError, "All sub-arrays must have the same shape"),
])
def test_build_array_errors(data, exc, text):
    with pytest.raises(exc, match=text):
        t.build_array(data)

"""Python objects into arrays and back, and the argument road."""
import math
import subprocess
import sys
import warnings

import numpy as np
import pytest

import telo_hub as t
from together import hammer


class HasTolist:
    def __init__(self, value):
        self.value = value

    def tolist(self):
        return self.value

    # A stable repr keeps the test ids alike in every process that collects them.
    def __repr__(self):
        return f"HasTolist({self.value!r})"


class FloatLike:
    def __float__(self):
        return 2.5


class IndexLike:
    def __index__(self):
        return 7


@pytest.mark.parametrize(
    "data, expected, shape",
    [
        (5, 5.0, ()),
        (True, 1.0, ()),
        (-1.0, -1.0, ()),
        ([], [], (0,)),
        ([[]], [[]], (1, 0)),
        ([1, 2.5, True], [1.0, 2.5, 1.0], (3,)),
        ((1, 2), [1.0, 2.0], (2,)),
        ([(1, 2), (3, 4)], [[1.0, 2.0], [3.0, 4.0]], (2, 2)),
        ([FloatLike(), IndexLike()], [2.5, 7.0], (2,)),
        (HasTolist([[1, 2]]), [[1.0, 2.0]], (1, 2)),
        ([HasTolist([1, 2]), HasTolist([3, 4])], [[1.0, 2.0], [3.0, 4.0]], (2, 2)),
        (np.arange(6.0).reshape(2, 3), [[0.0, 1.0, 2.0], [3.0, 4.0, 5.0]], (2, 3)),
        ([math.nan, -math.inf], [math.nan, -math.inf], (2,)),
    ],
    ids=lambda v: type(v).__name__,
)
def test_real_conversion(data, expected, shape):
    a = t.ndarray(data)
    assert a.shape == shape and a.dtype == "float64"
    np.testing.assert_array_equal(np.array(a.tolist()), np.array(expected))


@pytest.mark.parametrize(
    "data, real, imag, shape",
    [
        ([1, 2j], [1.0, 0.0], [0.0, 2.0], (2,)),
        ([1.0, complex(2, 0)], [1.0, 2.0], [0.0, 0.0], (2,)),
        (3 + 4j, 3.0, 4.0, ()),
        ([(1j,), (2,)], [[0.0], [2.0]], [[1.0], [0.0]], (2, 1)),
        (HasTolist([1j]), [0.0], [1.0], (1,)),
    ],
)
def test_complex_conversion(data, real, imag, shape):
    a = t.ndarray(data)
    assert a.shape == shape and a.dtype == "complex128"
    assert a.real.tolist() == real and a.imag.tolist() == imag


class ComplexWithFloat(complex):
    """A complex number that the float conversion takes as well, as numpy's
    complex scalars do (with a warning)."""

    def __float__(self):
        return self.real


def assigned(key, value):
    a = t.ndarray([1.0, 2.0, 3.0])
    if isinstance(key, slice):
        a.__setitem_slice__(key, value)
    else:
        a[key] = value
    return a


def assigned_multi(value):
    a = t.ndarray([[1.0, 2.0], [3.0, 4.0]])
    t.setitem_multi(a, (0, slice(None)), (2, 2), value)
    return a


# Every road that converts values reads a complex number, of a subclass of
# complex too, as complex, never as its real part.
@pytest.mark.parametrize("kind", [np.complex128, ComplexWithFloat], ids=["numpy", "subclass"])
@pytest.mark.parametrize("convert, expected", [
    (lambda z: t.ndarray(z(1 + 2j)), 1 + 2j),
    (lambda z: t.ndarray([z(1 + 2j), 3.0]), [1 + 2j, 3]),
    (lambda z: t.ndarray([[3.0], [z(1 + 0j)]]), [[3], [1 + 0j]]),
    (lambda z: t.array([3.0, z(1 + 2j)]), [3, 1 + 2j]),
    (lambda z: assigned(0, z(5 + 6j)), [5 + 6j, 2, 3]),
    (lambda z: assigned(slice(0, 2), z(5 + 6j)), [5 + 6j, 5 + 6j, 3]),
    (lambda z: assigned(slice(1, 3), [z(5 + 6j), 7.0]), [1, 5 + 6j, 7]),
    (lambda z: assigned_multi(z(5 + 6j)), [[5 + 6j, 5 + 6j], [3, 4]]),
    (lambda z: assigned_multi([1.0, z(-1j)]), [[1, -1j], [3, 4]]),
    (lambda z: t.ndarray([1j]) + [z(1 + 2j)], [1 + 3j]),
    (lambda z: [z(1 + 2j)] - t.ndarray([1j]), [1 + 1j]),
    (lambda z: t.ndarray([2j]) * [[z(1 + 2j)]], [[-4 + 2j]]),
], ids=["bare", "list", "nested", "array", "item", "slice", "slice-list", "multi", "multi-list",
        "operand", "reflected-operand", "nested-operand"])
def test_complex_subclasses_are_complex(kind, convert, expected):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")  # numpy warns when its complex value is cast to float
        got = convert(kind)
    assert got.dtype == "complex128" and got.tolist() == expected
    assert not caught


# A real parameter or a list of real values refuses such a number as it
# refuses complex itself, never taking its real part.
@pytest.mark.parametrize("kind, name", [(np.complex128, "numpy.complex128"), (ComplexWithFloat, "ComplexWithFloat")],
                         ids=["numpy", "subclass"])
@pytest.mark.parametrize("call", [
    lambda z: t.ndarray([1.0]).fill(z(3 + 1j)),
    lambda z: t.isclose(A1, A1, rtol=z(1 + 1j)),
    lambda z: t.random.Generator(1).choice([1.0, z(1 + 2j)], 2),
], ids=["fill", "isclose", "choice"])
def test_complex_subclasses_are_no_real_numbers(kind, name, call):
    with pytest.raises(TypeError) as info:
        call(kind)
    assert str(info.value) == f"must be real number, not {name}"


@pytest.mark.parametrize(
    "data, error, message",
    [
        ([[1, 2], [3]], ValueError, "All sub-arrays must have the same shape"),
        ([1, [2]], ValueError, "All sub-arrays must have the same shape"),
        ([[1, 2], [3], "x"], TypeError, "Unsupported data type"),
        (None, TypeError, "Unsupported data type"),
        ("3", TypeError, "Unsupported data type"),
        (b"12", TypeError, "Unsupported data type"),
        (range(3), TypeError, "Unsupported data type"),
        (10**400, TypeError, "Unsupported data type"),
        ({1: 2}, TypeError, "Unsupported data type"),
        (HasTolist([[1], [2, 3]]), ValueError, "All sub-arrays must have the same shape"),
    ],
    ids=repr,
)
def test_conversion_errors(data, error, message):
    with pytest.raises(error) as info:
        t.ndarray(data)
    assert str(info.value) == message


def test_raising_tolist_is_unsupported():
    class Broken:
        def tolist(self):
            raise KeyError("boom")

    with pytest.raises(TypeError, match="Unsupported data type"):
        t.ndarray(Broken())


@pytest.mark.parametrize("make", [lambda: (lambda l: (l.append(l), l)[1])([]), lambda: HasSelfTolist()])
def test_self_reference_raises_recursion_error(make):
    with pytest.raises(RecursionError):
        t.ndarray(make())


class HasSelfTolist:
    def tolist(self):
        return self


def test_deep_nesting_raises_recursion_error():
    deep = 1.0
    for _ in range(100_000):
        deep = [deep]
    with pytest.raises(RecursionError):
        t.ndarray(deep)


@pytest.mark.parametrize("wrap", ["[x]", "(x,)", "Chain(x)"], ids=["list", "tuple", "tolist"])
def test_deep_nesting_is_bounded_whatever_the_recursion_limit(wrap):
    """A program may raise the interpreter's limit past what the native stack
    holds; the conversion keeps its own bound (a crash shows as a signal)."""
    code = f"""
import sys
import telo_hub as t
class Chain:
    def __init__(self, v): self.v = v
    def tolist(self): return self.v
sys.setrecursionlimit(10**7)
x = 1.0
for _ in range(100_000): x = {wrap}
try:
    t.ndarray(x)
except RecursionError:
    print("RecursionError")
"""
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
    assert (run.returncode, run.stdout.strip()) == (0, "RecursionError"), run.stderr[-2000:]


def test_array_argument_is_copied_with_its_shape():
    a = t.ndarray([[1.0, 2.0], [3.0, 4.0]])
    b = t.ndarray(a)
    assert b is not a and b.tolist() == a.tolist()
    assert t.ndarray(t.ndarray([1 + 1j])).tolist() == [1 + 1j]
    assert t.ndarray(t.ndarray(2.0)).shape == ()
    assert t.ndarray(t.ndarray([[], []])).shape == (2, 0)
    assert t.ndarray(t.zeros((2, 0, 3))).shape == (2, 0, 3)
    transposed = t.ndarray([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]).T
    assert t.ndarray(transposed).tolist() == [[1.0, 4.0], [2.0, 5.0], [3.0, 6.0]]


@pytest.mark.parametrize(
    "change, message",
    [
        (lambda a, peek: a.__setitem__(0, peek), "Unsupported data type"),  # the value read through __float__
        (lambda a, peek: a.__setitem__(0, [peek]), "Unsupported data type"),
        (lambda a, peek: a.resize(peek), "Shape must be a tuple or integer"),  # the shape read through __index__
    ],
    ids=["assign", "assign-list", "resize"],
)
def test_borrow_conflict_inside_a_callback_is_an_ordinary_error(change, message):
    """A callback that reads the array being changed (here its `shape`) gets
    the borrow RuntimeError, an ordinary error of the callback: the
    conversion that discards its callbacks' errors reports the value as it
    reports any value it cannot read, and the array is left as it was."""
    a = t.ndarray([1.0, 2.0])

    class Peek:
        def __float__(self):
            return float(a.shape[0])

        def __index__(self):
            return a.shape[0]

    with pytest.raises(TypeError, match=f"^{message}$"):
        change(a, Peek())
    assert a.tolist() == [1.0, 2.0]


@pytest.mark.parametrize(
    "data, expected",
    [
        (2.5, 2.5),
        ([1, 2], [1.0, 2.0]),
        ([[1, 2], [3, 4]], [[1.0, 2.0], [3.0, 4.0]]),
        ([[], []], [[], []]),
        ([1 + 2j, 3], [1 + 2j, 3 + 0j]),
        (1j, 1j),
    ],
)
def test_tolist(data, expected):
    got = t.ndarray(data).tolist()
    assert got == expected
    flat = got if isinstance(got, list) else [got]
    while flat and isinstance(flat[0], list):
        flat = [x for row in flat for x in row]
    assert all(type(x) in (float, complex) for x in flat)


@pytest.mark.parametrize("value", [2.5, 2.5j])
def test_tolist_of_a_high_rank_array(value):
    """The nested lists are built without a native frame or a shape copy per
    axis: a rank of 100,000 neither overflows the stack nor eats memory."""
    got = t.ndarray([value]).reshape((1,) * 100_000).tolist()
    depth = 0
    while isinstance(got, list):
        assert len(got) == 1
        got, depth = got[0], depth + 1
    assert (depth, got, type(got)) == (100_000, value, type(value))


def test_tolist_pairs_parts_of_different_layouts_by_index():
    # a complex copy of a transposed array: column-major real part, row-major imaginary part
    c = t.ndarray([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]).T.astype("complex")
    assert c.tolist() == [[1 + 0j, 4 + 0j], [2 + 0j, 5 + 0j], [3 + 0j, 6 + 0j]]


def test_list_resized_during_conversion_stays_consistent():
    """Another thread resizing the list gives an array or a ValueError, never garbage."""
    shared = [1.0] * 1000

    def churn(done):
        while not done.is_set():
            shared.append(2.0)
            del shared[-1]
            if len(shared) > 10:
                del shared[:5]
                shared.extend([3.0] * 5)

    def convert(_):
        try:
            a = t.ndarray(shared)
        except ValueError as e:
            assert str(e).startswith("ShapeError/")
            return
        assert a.size == a.shape[0] and all(v in (1.0, 2.0, 3.0) for v in a.tolist())

    hammer(convert, threads=1, rounds=300, beside=churn)


class Resizing:
    """A number whose first float conversion runs `action`, which resizes a list being converted."""

    def __init__(self, value, action=None):
        self.value, self.action = value, action

    def __float__(self):
        if self.action:
            action, self.action = self.action, None
            action()
        return self.value


def test_lists_resized_during_conversion_never_shift_values_between_rows():
    # One level ends with a surplus row (a row removed after it was read),
    # its sibling with a shortfall of two values: the totals agree, so only
    # a count per level keeps the values from sliding across rows.
    upper = [[Resizing(1.0), Resizing(2.0)], [Resizing(3.0), Resizing(4.0)], [Resizing(5.0)]]
    upper[2].append(Resizing(6.0, lambda: upper.pop(0)))
    lower = [[Resizing(7.0), Resizing(8.0)], [Resizing(9.0), Resizing(10.0)]]
    lower[0][0].action = lambda: lower[0].pop()
    lower[1][0].action = lambda: lower[1].pop()
    a = t.ndarray([upper, lower])
    # the second parser reads the rows as they stand once the first gave up
    assert a.tolist() == [[[3.0, 4.0], [5.0, 6.0]], [[7.0, 8.0], [9.0, 10.0]]]


class ShrinkingNumber:
    """A number whose float conversion first runs `action`, which takes items
    out of a list being converted; with `fails` it then raises."""

    def __init__(self, action, fails=False):
        self.action, self.fails = action, fails

    def __float__(self):
        self.action()
        if self.fails:
            raise ArithmeticError("no number")
        return 1.0


class ShrinkingTolist:
    """The same from a `tolist`, which then gives [1.0]."""

    def __init__(self, action):
        self.action = action

    def tolist(self):
        self.action()
        return [1.0]


# Lists that lose items the conversion has still to read: each case gives
# the items of the list `row` that shrinks, and optionally what holds it.
SHRINKING = {
    "cleared-by-the-first-number": (lambda row: [ShrinkingNumber(row.clear), 2.0, 3.0], None),
    "last-taken-by-a-number": (lambda row: [1.0, ShrinkingNumber(row.pop), 3.0], None),
    "emptied-by-a-failing-item": (lambda row: [ShrinkingNumber(row.clear, fails=True), 2.0], None),
    "cut-by-a-tolist": (lambda row: [ShrinkingTolist(row.pop), [2.0]], None),
    "outer-list": (lambda row: [[ShrinkingNumber(row.pop)], [2.0], [3.0]], None),
    "inner-row": (lambda row: [1.0, ShrinkingNumber(row.pop), 3.0], lambda row: [row, [4.0, 5.0, 6.0]]),
    "behind-a-tolist": (lambda row: [ShrinkingNumber(row.pop), 2.0], HasTolist),
}


@pytest.mark.parametrize("convert", [t.ndarray, t.array], ids=["ndarray", "array"])
@pytest.mark.parametrize("case", sorted(SHRINKING))
def test_a_list_that_shrinks_while_read_fails_the_conversion(case, convert):
    """The values read before the list lost its items are no answer, and
    neither is the list as it is left: the conversion fails."""
    items, holder = SHRINKING[case]
    row = []
    row.extend(items(row))
    with pytest.raises(ValueError) as info:
        convert(holder(row) if holder else row)
    assert str(info.value) == "ShapeError/IncompatibleShape: incompatible shapes"


@pytest.mark.parametrize(
    "data, expected",
    [
        ([1, 2j, 3 + 0j, 1e-13j, complex(0, math.nan)], [0.0, 1.0, 0.0, 0.0, 0.0]),
        ([], []),
        ((1j,), [1.0]),
    ],
)
def test_iscomplex_cpx(data, expected):
    got = t.iscomplex_cpx(data)
    assert got.tolist() == expected and got.shape == (len(expected),)


@pytest.mark.parametrize("bad", ["abc", 5, None])
def test_iscomplex_cpx_refuses_non_sequences(bad):
    with pytest.raises(TypeError) as info:
        t.iscomplex_cpx(bad)
    assert info.value.__notes__ == ["while processing 'data'"]


A1 = t.ndarray([1.0])


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: t.ndarray(), "ndarray.__new__() missing 1 required positional argument: 'data'"),
        (lambda: t.ndarray([1], [2]), "ndarray.__new__() takes 1 positional arguments but 2 were given"),
        (lambda: t.ndarray(data=[1], other=2), "ndarray.__new__() got an unexpected keyword argument 'other'"),
        (lambda: t.ndarray([1], data=[2]), "ndarray.__new__() got multiple values for argument 'data'"),
        (lambda: t.iscomplex_cpx(), "iscomplex_cpx() missing 1 required positional argument: 'data'"),
        (lambda: t.iscomplex_cpx([1], [2]), "iscomplex_cpx() takes 1 positional arguments but 2 were given"),
        (lambda: t.iscomplex_cpx(datum=[1]), "iscomplex_cpx() got an unexpected keyword argument 'datum'"),
        (lambda: t.ndarray([1.0]).astype(), "ndarray.astype() missing 1 required positional argument: 'dtype'"),
        (lambda: t.ndarray([1.0]).astype("a", "b"), "ndarray.astype() takes 1 positional arguments but 2 were given"),
        (lambda: t.ndarray([1.0]).copy(1), None),
        (lambda: t.getitem_multi(), "getitem_multi() missing 3 required positional arguments: 'a', 'key', and 'shape'"),
        (lambda: t.setitem_multi(A1, [0]), "setitem_multi() missing 2 required positional arguments: 'shape' and 'value'"),
        (lambda: A1.repeat(1, 0, 2), "ndarray.repeat() takes from 1 to 2 positional arguments but 3 were given"),
        (lambda: A1.repeat(axis=0), "ndarray.repeat() missing 1 required positional argument: 'repeats'"),
        (lambda: t.add(A1, x1=A1), "add() got multiple values for argument 'x1'"),
        (lambda: t.meshgrid(A1, A1, index="ij"), "meshgrid() got an unexpected keyword argument 'index'"),
        # a name is shown whole, an embedded NUL or a lone surrogate included, on every sorting road
        (lambda: t.add(A1, **{"x2\x00": A1}), "add() got an unexpected keyword argument 'x2\x00'"),
        (lambda: t.add(A1, A1, **{"\udc80": A1}), "add() got an unexpected keyword argument '\udc80'"),
        (lambda: t.ndarray(**{"data\x00": [1]}), "ndarray.__new__() got an unexpected keyword argument 'data\x00'"),
        (lambda: t.meshgrid(A1, **{"indexing\x00x": "ij"}),
         "meshgrid() got an unexpected keyword argument 'indexing\x00x'"),
    ],
)
def test_argument_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    if message is not None:
        assert str(info.value) == message


def test_keyword_arguments_fill_parameters():
    assert t.ndarray(data=[1, 2]).tolist() == [1.0, 2.0]
    assert t.subtract(x2=t.ndarray([1.0]), x1=t.ndarray([3.0])).tolist() == [2.0]
    assert [g.shape for g in t.meshgrid(A1, t.ndarray([1.0, 2.0]), indexing="ij")] == [(1, 2), (1, 2)]
    assert t.iscomplex_cpx(data=[1j]).tolist() == [1.0]
    assert t.ndarray([1.5]).astype(dtype="int").tolist() == [1.0]

"""The `flags` attribute with its class ArrayFlags, and iteration through ndarray_iter."""

import numpy as np
import pytest

import telo_hub as t
from together import THREADS, hammer

FLAGS_TEXT = (
    "  C_CONTIGUOUS : true\n"
    "  F_CONTIGUOUS : true\n"
    "  OWNDATA : true\n"
    "  WRITEABLE : true\n"
    "  ALIGNED : true\n"
    "  WRITEBACKIFCOPY : false\n"
    "  UPDATEIFCOPY : false"
)

LAYOUTS = [5.0, [1.0, 2.0], [[1.0, 2.0], [3.0, 4.0]], [1 + 2j], []]


# ------------------------------------------------------------------ ArrayFlags

@pytest.mark.parametrize("data", LAYOUTS, ids=["0d", "1d", "2d", "complex", "empty"])
def test_flags_text_is_the_same_for_every_array(data):
    flags = t.ndarray(data).flags
    assert repr(flags) == FLAGS_TEXT
    assert str(flags) == FLAGS_TEXT


def test_flags_of_a_transposed_array():
    a = t.ndarray([[1.0, 2.0], [3.0, 4.0]])
    assert repr(a.T.flags) == FLAGS_TEXT
    assert a.T.flags.C_CONTIGUOUS is True


@pytest.mark.parametrize("name, value", [
    ("C_CONTIGUOUS", True), ("F_CONTIGUOUS", True), ("OWNDATA", True), ("WRITEABLE", True),
    ("ALIGNED", True), ("WRITEBACKIFCOPY", False), ("UPDATEIFCOPY", False),
])
def test_flag_values_are_constants(name, value):
    assert getattr(t.ndarray([[1.0, 2.0], [3.0, 4.0]]).flags, name) is value


def test_flags_cannot_be_changed_or_subclassed():
    a = t.ndarray([1.0])
    flags = a.flags
    with pytest.raises(AttributeError):
        flags.WRITEABLE = False
    with pytest.raises(AttributeError):
        flags.extra = 1
    cls = type(flags)
    assert cls.__name__ == "ArrayFlags" and cls.__module__ == "builtins"
    assert cls.__doc__.startswith("ArrayFlags - ")
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


def test_every_read_of_flags_is_a_new_object_of_one_class():
    a = t.ndarray([1.0])
    first, second = a.flags, a.flags
    assert first is not second
    assert type(first) is type(second) is type(t.ndarray(2.0).flags)


def test_first_reads_of_flags_from_many_threads_agree_on_the_class():
    # The class object is built on first use; racing builders must settle on one.
    arrays = [t.ndarray([float(i)]) for i in range(THREADS)]
    classes = [c for per_thread in hammer(lambda k: type(arrays[k].flags)) for c in per_thread]
    assert len(classes) == THREADS and len(set(map(id, classes))) == 1


# ------------------------------------------------------------------ ndarray_iter

def items_of(data):
    a = data if isinstance(data, t.ndarray) else t.ndarray(data)
    return [(item.shape, item.tolist(), item.dtype) for item in a]


ITEMS = [
    (5.0, [((), 5.0, "float64")], "0d-one-item"),
    (2 - 3j, [((), 2 - 3j, "complex128")], "complex-0d"),
    ([1.0, 2.0, 3.0], [((), 1.0, "float64"), ((), 2.0, "float64"), ((), 3.0, "float64")], "1d-zero-d-items"),
    ([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]],
     [((3,), [1.0, 2.0, 3.0], "float64"), ((3,), [4.0, 5.0, 6.0], "float64")], "2d-rows"),
    ([[[1.0], [2.0]], [[3.0], [4.0]]],
     [((2, 1), [[1.0], [2.0]], "float64"), ((2, 1), [[3.0], [4.0]], "float64")], "3d-blocks"),
    ([[], []], [((0,), [], "float64"), ((0,), [], "float64")], "empty-rows"),
    ([], [], "empty-1d"),
    # Lists cannot spell an empty first axis.
    (t.zeros((0, 3)), [], "empty-first-axis"),
    (t.zeros((2, 0, 3)), [((0, 3), [], "float64"), ((0, 3), [], "float64")], "empty-blocks"),
]


@pytest.mark.parametrize("data, expected", [c[:2] for c in ITEMS], ids=[c[2] for c in ITEMS])
def test_iteration_items(data, expected):
    assert items_of(data) == expected


@pytest.mark.parametrize("data, expected_imag", [
    ([1 + 2j, 3 - 4j], [2.0, -4.0]),
    ([[1 + 1j, 2], [3, 4 - 1j]], [[1.0, 0.0], [0.0, -1.0]]),
], ids=["1d", "2d"])
def test_complex_items_keep_their_imaginary_part(data, expected_imag):
    items = list(t.ndarray(data))
    assert all(item.dtype == "complex128" for item in items)
    assert [item.imag.tolist() for item in items] == expected_imag


def test_items_of_a_transposed_array():
    cube = np.arange(24.0).reshape(2, 3, 4)
    a = t.ndarray(cube.tolist())
    assert [item.tolist() for item in a.T] == [item.tolist() for item in cube.T]


def test_items_are_arrays_never_floats():
    items = list(t.ndarray([1.5, 2.5]))
    assert all(type(item) is t.ndarray for item in items)
    assert [item.ndim for item in items] == [0, 0]


def test_exhausted_iterator_stays_exhausted():
    it = iter(t.ndarray([1.0]))
    assert iter(it) is it
    assert type(it) is t.ndarray_iter
    assert next(it).tolist() == 1.0
    for _ in range(3):
        with pytest.raises(StopIteration):
            next(it)


def test_ndarray_iter_class():
    assert t.ndarray_iter.__module__ == "builtins"
    assert t.ndarray_iter.__doc__.startswith("ndarray ")
    with pytest.raises(TypeError):
        type("Sub", (t.ndarray_iter,), {})
    assert not hasattr(iter(t.ndarray([1.0])), "__len__")


def test_the_iterator_holds_a_snapshot():
    a = t.ndarray([[1.0, 2.0], [3.0, 4.0]])
    it = iter(a)
    a[1] = t.ndarray([9.0, 9.0])
    assert [item.tolist() for item in it] == [[1.0, 2.0], [3.0, 4.0]]


def test_items_handed_out_are_independent_copies():
    a = t.ndarray([[1.0, 2.0], [3.0, 4.0]])
    first = next(iter(a))
    first[0] = 9.0
    assert a.tolist() == [[1.0, 2.0], [3.0, 4.0]]
    assert next(iter(a)).tolist() == [1.0, 2.0]


def test_next_from_many_threads_hands_out_each_item_once():
    n = 20_000
    it = iter(t.ndarray([float(i) for i in range(n)]))
    conflicts = []

    def drain(_):
        got = []
        while True:
            try:
                item = next(it)
            except StopIteration:
                return got
            except RuntimeError as e:
                # A concurrent next() on the same iterator loses, it never waits.
                conflicts.append(str(e))
                continue
            got.append(item.tolist())

    seen = [v for per_thread in hammer(drain) for got in per_thread for v in got]
    assert sorted(seen) == [float(i) for i in range(n)]
    assert set(conflicts) <= {"Already borrowed"}

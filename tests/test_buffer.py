"""The buffer export of ndarray, __array_interface__ and the buffer group."""
import ctypes
import struct
import sys
import threading

import numpy as np
import pytest

import telo_hub as t
from oracle import to_ours

MUTABLY_BORROWED = "Already mutably borrowed"


# ---------------------------------------------------------------- raw requests

class PyBuffer(ctypes.Structure):
    _fields_ = [("buf", ctypes.c_void_p), ("obj", ctypes.py_object), ("len", ctypes.c_ssize_t),
                ("itemsize", ctypes.c_ssize_t), ("readonly", ctypes.c_int), ("ndim", ctypes.c_int),
                ("format", ctypes.c_char_p), ("shape", ctypes.POINTER(ctypes.c_ssize_t)),
                ("strides", ctypes.POINTER(ctypes.c_ssize_t)), ("suboffsets", ctypes.c_void_p),
                ("internal", ctypes.c_void_p)]


SIMPLE, WRITABLE, FORMAT, ND, STRIDES = 0, 0x1, 0x4, 0x8, 0x18
C_CONTIGUOUS, F_CONTIGUOUS, ANY_CONTIGUOUS = 0x38, 0x58, 0x98
_get = ctypes.pythonapi.PyObject_GetBuffer
_get.argtypes = [ctypes.py_object, ctypes.POINTER(PyBuffer), ctypes.c_int]
_release = ctypes.pythonapi.PyBuffer_Release
_release.argtypes = [ctypes.POINTER(PyBuffer)]


def request(a, flags):
    """The fields of a view made with these request flags, read and released."""
    view = PyBuffer()
    _get(a, ctypes.byref(view), flags)  # ctypes raises the exception set by the slot
    try:
        fields = {"buf": view.buf, "len": view.len, "itemsize": view.itemsize, "readonly": view.readonly,
                  "ndim": view.ndim, "format": view.format}
        fields["shape"] = None if not view.shape else tuple(view.shape[i] for i in range(view.ndim))
        fields["strides"] = None if not view.strides else tuple(view.strides[i] for i in range(view.ndim))
        return fields
    finally:
        _release(ctypes.byref(view))


def grid():
    return t.ndarray([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])


# ---------------------------------------------------------------- export

def test_memoryview_of_a_row_major_array():
    m = memoryview(grid())
    assert (m.format, m.itemsize, m.ndim, m.shape, m.strides) == ("d", 8, 2, (2, 3), (24, 8))
    assert m.readonly and m.nbytes == 48 and m.c_contiguous
    assert m.tolist() == [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]


def test_a_transpose_exports_its_true_strides_only_to_strided_requests():
    a = grid().T
    m = memoryview(a)
    assert m.shape == (3, 2) and m.strides == (8, 24)
    assert m.tobytes() == np.arange(1.0, 7.0).reshape(2, 3).T.tobytes()
    for flags in (SIMPLE, ND, C_CONTIGUOUS, ND | FORMAT):
        with pytest.raises(BufferError, match="^underlying buffer is not C-contiguous$"):
            request(a, flags)
    assert request(a, F_CONTIGUOUS)["strides"] == (8, 24)
    assert request(a, ANY_CONTIGUOUS)["strides"] == (8, 24)
    with pytest.raises(BufferError):
        request(grid(), F_CONTIGUOUS)
    # A layout that is neither order: every second column of a transpose.
    picked = t.tuple_getitem(grid(), [(0, 2, 1), (0, 3, 1)]).T
    assert request(picked, ANY_CONTIGUOUS)["strides"] == (8, 24)


@pytest.mark.parametrize(
    "flags, ndim, shape, strides, fmt",
    [
        (SIMPLE, 1, None, None, None),  # a flat run: ndim 1 and no shape to read
        (ND, 2, (2, 3), None, None),
        (STRIDES | FORMAT, 2, (2, 3), (24, 8), b"d"),
    ],
    ids=["simple", "nd", "strided"],
)
def test_requests_get_the_fields_they_ask_for(flags, ndim, shape, strides, fmt):
    view = request(grid(), flags)
    assert (view["ndim"], view["shape"], view["strides"], view["format"]) == (ndim, shape, strides, fmt)
    assert view["len"] == 48 and view["itemsize"] == 8 and view["readonly"] == 1


@pytest.mark.parametrize(
    "make, length, shape",
    [(lambda: t.ndarray(5.0), 8, ()), (lambda: t.zeros((0, 4)), 0, (0, 4)), (lambda: t.zeros(0), 0, (0,))],
    ids=["0-d", "empty-2d", "empty"],
)
def test_zero_dimensional_and_empty_exports(make, length, shape):
    view = request(make(), STRIDES | FORMAT)
    assert view["len"] == length and view["buf"]  # never a null address
    assert (view["shape"] or ()) == shape
    m = memoryview(make())
    assert m.shape == shape and m.nbytes == length


def test_an_empty_array_with_vast_axes_is_not_exported():
    with pytest.raises(BufferError, match="^array too large to export$"):
        memoryview(t.zeros((0, 2**62, 4)))
    assert memoryview(t.zeros((2**63 - 1, 0))).shape == (2**63 - 1, 0)
    assert t.tuple_getitem(t.zeros((2, 2**63 - 1, 0)), [(1, 2, 2**62), (0, 5, 1), (0, 0, 1)]).shape == (1, 5, 0)


def test_writable_requests_are_refused():
    with pytest.raises(BufferError, match="^Object is not writable$"):
        request(grid(), WRITABLE | ND)
    with pytest.raises((BufferError, TypeError)):
        import io
        io.BytesIO(b"\0" * 48).readinto(grid())


def test_views_are_live_and_show_the_real_part():
    a = t.ndarray([1.0, 2.0, 3.0])
    m, x = memoryview(a), np.asarray(a)
    a[0] = 9.0
    assert m[0] == 9.0 and x[0] == 9.0
    assert not x.flags.writeable and x.base is not None
    c = t.ndarray([1 + 2j, 3 - 4j])
    assert memoryview(c).tolist() == [1.0, 3.0]
    assert np.asarray(c).tolist() == [1.0, 3.0]


def test_an_exported_array_cannot_be_resized_until_every_view_is_released():
    a = t.ndarray([1.0, 2.0])
    before = sys.getrefcount(a)
    m = memoryview(a)
    x = np.asarray(a)
    with pytest.raises(BufferError, match="^cannot resize an array that is exported$"):
        a.resize(3)
    m.release()
    with pytest.raises(BufferError):
        a.resize(3)
    del x
    # A refused request leaves no count and no reference behind.
    with pytest.raises(BufferError):
        request(t.ndarray([[1.0, 2.0], [3.0, 4.0]]).T, C_CONTIGUOUS)
    with pytest.raises(BufferError):
        request(a, WRITABLE)
    assert sys.getrefcount(a) == before
    a.resize(3)
    assert a.tolist() == [1.0, 2.0, 1.0]


class Gate:
    """An __index__ that waits until released, holding whatever borrow the
    call that reads it holds."""

    def __init__(self, value):
        self.value, self.entered, self.release = value, threading.Event(), threading.Event()

    def __index__(self):
        self.entered.set()
        assert self.release.wait(30)
        return self.value


def test_exports_meet_an_exclusive_borrow_with_a_runtime_error_and_releases_go_through():
    a = t.ndarray([1.0, 2.0])
    m = memoryview(a)
    m.release()
    m = memoryview(a)
    gate = Gate(3)
    errors = []

    def resize():
        try:
            a.resize([gate])
        except BaseException as e:
            errors.append(e)

    worker = threading.Thread(target=resize)
    worker.start()
    assert gate.entered.wait(30)
    try:
        for call in (memoryview, np.asarray, lambda x: x.__array_interface__,
                     lambda x: t.array_interface(x, "<f8")):
            with pytest.raises(RuntimeError, match=f"^{MUTABLY_BORROWED}$"):
                call(a)
        # The release needs no borrow: it lowers the count while resize waits.
        m.release()
    finally:
        gate.release.set()
        worker.join()
    assert not errors and a.tolist() == [1.0, 2.0, 1.0]


# ---------------------------------------------------------------- array interface

def test_array_interface_attribute():
    d = t.ndarray([[1.0, 2.0], [3.0, 4.0]]).__array_interface__
    assert list(d) == ["shape", "typestr", "data", "version"]
    assert d["shape"] == (2, 2) and d["typestr"] == "<f8" and d["version"] == 3
    assert d["data"] == np.array([[1.0, 2.0], [3.0, 4.0]]).tobytes()
    assert d["data"][:8] == bytes.fromhex("000000000000F03F")
    # Logical order whatever the layout; the real part only.
    assert grid().T.__array_interface__["data"] == np.arange(1.0, 7.0).reshape(2, 3).T.tobytes("C")
    assert t.ndarray([1 + 2j]).__array_interface__["data"] == struct.pack("<d", 1.0)
    assert t.ndarray(2.5).__array_interface__["shape"] == ()


@pytest.mark.parametrize(
    "typestr, value, expected",
    [
        (">i2", 40000.7, "7FFF"),
        ("<i1", -200.9, "80"),
        ("<u1", -3.5, "00"),
        ("<u1", 300.0, "FF"),
        ("<u8", 1e20, "FF" * 8),
        ("<i4", float("nan"), "00000000"),
        ("|b1", float("nan"), "01"),
        ("|b1", -0.0, "00"),
        ("<f4", 0.1, "CDCCCC3D"),
        ("<f8", -0.0, "0000000000000080"),
        (">f8", 1.0, "3FF0000000000000"),
        ("=u2", 258.9, "0201"),
        ("<+8f", 1.0, None),  # only the size may carry the sign
        ("<i+2", -1.5, "FFFF"),
        ("<u4", float("inf"), "FFFFFFFF"),
        ("<i8", -1e300, "0000000000000080"),
    ],
)
def test_element_conversions(typestr, value, expected):
    if expected is None:
        with pytest.raises(ValueError, match="^invalid array interface typestr$"):
            t.array_interface(t.ndarray([value]), typestr)
        return
    d = t.array_interface(t.ndarray([value]), typestr)
    assert d["data"] == bytes.fromhex(expected) and d["typestr"] == typestr


@pytest.mark.parametrize("typestr", ["<f-8", "<f", "<f8x", "<", "", "<f+", "<f18446744073709551616"])
def test_malformed_typestrs(typestr):
    with pytest.raises(ValueError, match="^invalid array interface typestr$"):
        t.array_interface(t.ndarray([1.0]), typestr)
    # Malformed even without elements.
    with pytest.raises(ValueError, match="^invalid array interface typestr$"):
        t.array_interface(t.zeros(0), typestr)


@pytest.mark.parametrize("typestr", ["<f2", "<c16", "<i3", "|V8", "<u0", "<i18446744073709551615", "<é8"])
def test_unsupported_typestrs_matter_only_with_elements(typestr):
    with pytest.raises(ValueError, match="^unsupported array interface typestr$"):
        t.array_interface(t.ndarray([1.0]), typestr)
    assert t.array_interface(t.zeros((0, 3)), typestr)["data"] == b""


@pytest.mark.parametrize("typestr", ["<f4", ">f4", "<i1", "<i2", ">i4", "<i8", "<u1", ">u2", "<u4", "<u8", "|b1", ">f8"])
def test_conversions_agree_with_numpy(typestr):
    x = np.array([0.0, -0.0, 1.5, -1.5, 2.5e9, -2.5e9, 127.9, -128.9, 65535.2, 1e-300, 3.4e38])
    ours = t.array_interface(to_ours(x), typestr)["data"]
    dtype = np.dtype(typestr)
    if dtype.kind in "iu":  # numpy's casts of out-of-range values are undefined; ours saturate
        info = np.iinfo(dtype)
        x = [min(max(int(v), info.min), info.max) for v in x]
    assert ours == np.array(x, dtype=dtype).tobytes()


def test_array_interface_arguments():
    with pytest.raises(TypeError) as info:
        t.array_interface([1.0], "<f8")
    assert info.value.__notes__ == ["while processing 'arr'"]
    with pytest.raises(TypeError) as info:
        t.array_interface(t.zeros(1), b"<f8")
    assert info.value.__notes__ == ["while processing 'typestr'"]


# ---------------------------------------------------------------- bytes in

@pytest.mark.parametrize(
    "count, length", [(None, 2), (1, 2 - 1), (5, 2), (-1, 2), (0, 0), (2**63 - 1, 2)],
)
def test_bytes_to_floats(count, length):
    data = struct.pack("<2d", 1.5, -0.0) + b"\x01\x02\x03\x04"
    a = t.bytes_to_floats(data) if count is None else t.bytes_to_floats(data, count)
    assert a.shape == (length,)
    assert struct.pack(f"<{length}d", *a.tolist()) == data[: 8 * length]


@pytest.mark.parametrize(
    "call, error, note",
    [
        (lambda: t.bytes_to_floats(b"", None), TypeError, "count"),
        (lambda: t.bytes_to_floats(b"", 2**63), OverflowError, "count"),
        (lambda: t.bytes_to_floats(bytearray(8)), TypeError, "bytes"),
        (lambda: t.from_buffer_typed(memoryview(b"1"), "|u1", [1]), TypeError, "bytes"),
        (lambda: t.from_buffer_typed(b"1", "|u1", "1"), TypeError, "shape"),
        (lambda: t.from_buffer_typed(b"1", "|u1", [-1]), OverflowError, "shape"),
        (lambda: t.isum("12"), TypeError, "values"),
        (lambda: t.isum([1.0]), TypeError, "values"),
        (lambda: t.imax([2**63]), OverflowError, "values"),
    ],
)
def test_argument_errors_carry_their_note(call, error, note):
    with pytest.raises(error) as info:
        call()
    assert info.value.__notes__ == [f"while processing '{note}'"]
    assert t.bytes_to_floats(b"").shape == (0,)


@pytest.mark.parametrize(
    "data, typestr, shape, expected",
    [
        ("0100020003000400", "<i2", [2, 2], [[1.0, 2.0], [3.0, 4.0]]),
        ("0100020003000400", ">i2", [2, 2], [[256.0, 512.0], [768.0, 1024.0]]),
        ("FF", "|u1", [1], [255.0]),
        ("FF", "|i1", [1], [-1.0]),
        ("FF", "|b1", [1], [1.0]),
        ("FFFFFFFFFFFFFFFF", "<u8", [1], [2.0**64]),
        ("000000000000F03F", "<f8", [], 1.0),
        ("", "<c16", [0, 5], []),
        ("0000803F" + "00", "<f4", (1,), [1.0]),  # bytes past the elements are ignored
    ],
)
def test_from_buffer_typed(data, typestr, shape, expected):
    a = t.from_buffer_typed(bytes.fromhex(data), typestr, shape)
    assert a.shape == tuple(shape) and a.tolist() == expected


@pytest.mark.parametrize(
    "data, typestr, shape, message",
    [
        (b"\0" * 7, "<f8", [1], "buffer smaller than shape requires"),
        (b"\0" * 8, "<f0", [1], "invalid array interface typestr"),
        (b"\0" * 8, "<f0", [0], "invalid array interface typestr"),
        (b"\0" * 8, "<c8", [1], "unsupported array interface typestr"),
        (b"\0" * 8, "<u1", [2**63, 3], "buffer smaller than shape requires"),
        # 2^32 · 2^32 is 0 modulo 2^64: the bytes suffice, the count overflows.
        (b"", "<f8", [2**32, 2**32], "ShapeError/Overflow: arithmetic overflow"),
        (b"\0" * 16, "<u8", [2**63, 2], "ShapeError/Overflow: arithmetic overflow"),
        (b"", "<f8", [2**63, 0], "ShapeError/Overflow: arithmetic overflow"),
        (b"", "<u1", [0, 2**64 - 1], "ShapeError/Overflow: arithmetic overflow"),
    ],
)
def test_from_buffer_typed_refusals(data, typestr, shape, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        t.from_buffer_typed(data, typestr, shape)


@pytest.mark.parametrize("typestr", ["<f4", ">f8", "<i1", ">i2", "<i4", ">i8", "<u1", "<u2", ">u4", "<u8"])
def test_from_buffer_typed_agrees_with_numpy(typestr):
    raw = np.random.default_rng(5).integers(0, 256, 96, dtype=np.uint8).tobytes()
    n = len(raw) // np.dtype(typestr).itemsize
    expected = np.frombuffer(raw, dtype=typestr, count=n).astype(np.float64)
    got = t.from_buffer_typed(raw, typestr, [n])
    assert np.asarray(got).tobytes() == expected.tobytes()


# ---------------------------------------------------------------- integers

@pytest.mark.parametrize(
    "values, total, largest",
    [
        ([2**62, 2**62], 2**63, 2**62),  # exact, not wrapped
        ([2**63 - 1] * 3, 3 * (2**63 - 1), 2**63 - 1),
        ([-(2**63)] * 2, -(2**64), -(2**63)),
        ((1, 2, 3), 6, 3),
        ([-5, -2, -9], -16, -2),
        ([True, np.int64(4)], 5, 4),
    ],
)
def test_isum_and_imax(values, total, largest):
    assert t.isum(values) == total and type(t.isum(values)) is int
    assert t.imax(values) == largest


def test_empty_sequences():
    assert t.isum([]) == 0
    with pytest.raises(ValueError, match=r"^max\(\) arg is an empty sequence$"):
        t.imax([])


# ---------------------------------------------------------------- ranges

def twelve():
    return np.arange(12.0).reshape(3, 4)


@pytest.mark.parametrize(
    "ranges, expected",
    [
        ([(0, 3, 2), (1, 4, 1)], twelve()[0:3:2, 1:4]),
        ([(2, 1, 1), (0, 4, 1)], np.zeros((0, 4))),
        ([(1, 3, 1), (3, 4, 5)], twelve()[1:3, 3:4]),
        ([(0, 2, 0), (0, 2, -3)], twelve()[0:2, 0:2]),  # a forward range with no step runs with step 1
        ([(-5, -9, 1), (2**63 - 1, -(2**63), 1)], np.zeros((0, 0))),  # empty ranges anywhere
    ],
)
def test_tuple_getitem(ranges, expected):
    got = t.tuple_getitem(to_ours(twelve()), ranges)
    assert got.shape == expected.shape and got.tolist() == expected.tolist()
    assert t.tuple_getitem(to_ours(twelve()).T, [(r[1], r[0], 1) for r in [(0, 4), (0, 3)]]).shape == (0, 0)


@pytest.mark.parametrize(
    "ranges",
    [[(0, 3, 1), (0, 5, 1)], [(0, 3, 1), (-1, 2, 1)], [(3, 4, 1), (0, 1, 1)], [(0, 3, 1), (0, 2**63 - 1, 2**62)],
     [(-(2**63), 2**63 - 1, 1), (0, 1, 1)], [(0, 3, 1), (2**63 - 2, 2**63 - 1, -1)]],
)
def test_ranges_outside_an_axis_are_refused(ranges):
    with pytest.raises(ValueError, match="^ShapeError/OutOfBounds: out of bounds indexing$"):
        t.tuple_getitem(to_ours(twelve()), ranges)


def test_tuple_getitem_layouts_and_errors():
    a = to_ours(twelve())
    assert t.tuple_getitem(a.T, [(1, 4, 2), (0, 3, 2)]).tolist() == twelve().T[1:4:2, 0:3:2].tolist()
    assert t.tuple_getitem(t.ndarray(7.0), []).tolist() == 7.0
    with pytest.raises(ValueError, match="^tuple length must match ndim$"):
        t.tuple_getitem(a, [(0, 1, 1)])
    with pytest.raises(ValueError, match="^expected tuple of length 3, but got tuple of length 2$"):
        t.tuple_getitem(a, [(0, 1), (0, 1, 1)])
    with pytest.raises(TypeError):
        t.tuple_getitem(a, [[0, 1, 1], (0, 1, 1)])
    with pytest.raises(TypeError) as info:
        t.tuple_getitem(a, ((0, 1, 1), (0, 1, 1)))
    assert not getattr(info.value, "__notes__", None)
    with pytest.raises(OverflowError):
        t.tuple_getitem(a, [(0, 2**63, 1), (0, 1, 1)])

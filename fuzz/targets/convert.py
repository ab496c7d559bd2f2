"""Fuzz target: Python objects into arrays.

The bytes are decoded into a nested structure of numbers, complex numbers,
lists, tuples, and objects that answer the conversion protocols in
surprising ways (a `__float__` that raises, a `tolist` that returns its own
object, a list that empties itself while it is read). Converting it must end
in an array that survives its own round trip, or in one of the documented
exceptions; anything else fails the target.
"""
import math
import struct
import sys

import telo_hub as t

# The errors a conversion may raise on bad input, and the one our own probe
# objects raise on purpose.
class ProbeError(Exception):
    pass


EXPECTED = (TypeError, ValueError, OverflowError, RecursionError, ProbeError)
MAX_DEPTH = 12
MAX_ITEMS = 6


class Bytes:
    """Reads the input front to back; an exhausted input reads as zeros."""

    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, n):
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk.ljust(n, b"\0")

    def byte(self):
        return self.take(1)[0]

    def double(self):
        return struct.unpack("<d", self.take(8))[0]

    def more(self):
        return self.pos < len(self.data)


class WithTolist:
    def __init__(self, value):
        self.value = value

    def tolist(self):
        return self.value


class RaisingTolist:
    def tolist(self):
        raise ProbeError("tolist")


class SelfTolist:
    def tolist(self):
        return self


class FloatLike:
    def __init__(self, value):
        self.value = value

    def __float__(self):
        if self.value is None:
            raise ProbeError("__float__")
        return self.value


class IndexLike:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class ComplexLike:
    def __init__(self, value):
        self.value = value

    def __complex__(self):
        return self.value


class Shrinking:
    """A number that empties the list holding it while it is read."""

    def __init__(self, owner, value):
        self.owner = owner
        self.value = value

    def __float__(self):
        del self.owner[:]
        return self.value


class FloatSub(float):
    pass


class IntSub(int):
    pass


class ListSub(list):
    pass


def decode(src, depth=0):
    kind = src.byte() % 22
    if depth >= MAX_DEPTH and kind in (5, 6, 9, 20, 21):
        kind = 0
    if kind == 0:
        return src.double()
    if kind == 1:
        return struct.unpack("<b", src.take(1))[0]
    if kind == 2:
        # Integers of up to 200 bytes: beyond the int64 and the double range.
        return int.from_bytes(src.take(src.byte() % 201), "little", signed=True)
    if kind == 3:
        return bool(src.byte() & 1)
    if kind == 4:
        return complex(src.double(), src.double())
    if kind in (5, 6, 20):
        items = [decode(src, depth + 1) for _ in range(src.byte() % MAX_ITEMS)]
        return tuple(items) if kind == 6 else ListSub(items) if kind == 20 else items
    if kind == 7:
        return None
    if kind == 8:
        return (src.take(src.byte() % 8).decode("latin-1"), b"\x01", bytearray(b"1"), {1: 2}, object())[src.byte() % 5]
    if kind == 9:
        return WithTolist(decode(src, depth + 1))
    if kind == 10:
        return FloatLike(None if src.byte() & 1 else src.double())
    if kind == 11:
        return IndexLike(int.from_bytes(src.take(9), "little", signed=True))
    if kind == 12:
        return (RaisingTolist(), SelfTolist())[src.byte() & 1]
    if kind == 13:
        try:
            return t.ndarray(decode(src, depth + 1))
        except EXPECTED:
            return 1.0
    if kind == 14:
        cycle = [src.double()]
        cycle.append(cycle)
        return cycle
    if kind == 15:
        # Deeper than any stack allows: must end in RecursionError.
        deep = src.double()
        for _ in range(src.byte() * 64):
            deep = [deep]
        return deep
    if kind == 16:
        return FloatSub(src.double()) if src.byte() & 1 else IntSub(src.byte())
    if kind == 17:
        return ComplexLike(complex(src.double(), src.double()))
    if kind == 18:
        return (math.nan, -0.0, math.inf, -math.inf, 5e-324, 1.7976931348623157e308)[src.byte() % 6]
    if kind == 19:
        return [[src.double()] * (src.byte() % 4) for _ in range(src.byte() % 4)]
    # kind 21: a list that shrinks while it is read
    owner = [src.double() for _ in range(src.byte() % MAX_ITEMS)]
    owner.insert(src.byte() % (len(owner) + 1), Shrinking(owner, src.double()))
    return owner


def bits(x):
    """A float to the bit, every NaN alike."""
    return "nan" if math.isnan(x) else struct.pack("<d", x)


def tokens(value):
    """A nested list as a flat sequence of structure marks and leaves, read
    without recursion: arrays may nest deeper than Python frames can."""
    out, stack = [], [value]
    while stack:
        x = stack.pop()
        if isinstance(x, list):
            out.append(("list", len(x)))
            stack.extend(reversed(x))
        elif isinstance(x, complex):
            out.append(("complex", bits(x.real), bits(x.imag)))
        else:
            out.append((type(x).__name__, bits(x)))
    return out


def same(x, y):
    return tokens(x) == tokens(y)


def check_array(a):
    assert a.dtype in ("float64", "complex128"), a.dtype
    assert a.is_complex == (a.dtype == "complex128")
    assert math.prod(a.shape) == a.size and len(a.shape) == a.ndim
    if a.size == 0 and max(a.shape) > 4096:
        return  # an empty array with a vast axis: its list alone would fill memory
    listed = a.tolist()
    again = t.ndarray(listed)
    if a.size:
        assert again.shape == a.shape and again.dtype == a.dtype
    else:
        # Nested lists cannot spell the axes after an empty one, nor the
        # type of no element.
        assert again.size == 0
    assert same(again.tolist(), listed)
    assert same(a.copy().tolist(), listed)
    if a.ndim:
        assert len(a) == a.shape[0]
        assert all(same(item.tolist(), row) for item, row in zip(a, listed))


def test_one_input(data):
    src = Bytes(data)
    try:
        obj = decode(src)
    except RecursionError:
        return
    try:
        a = t.ndarray(obj)
    except EXPECTED:
        pass
    else:
        check_array(a)
    try:
        flags = t.iscomplex_cpx(obj)
    except EXPECTED + (AttributeError,):  # an item without `imag`
        pass
    else:
        assert flags.ndim == 1 and set(flags.tolist()) <= {0.0, 1.0}

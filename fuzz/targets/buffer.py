"""Fuzz target: the buffer group and the buffer export. Bytes, typestrs,
shapes and ranges come from the input; each call gives a sound result that
agrees with a plain-Python model, or a documented exception."""
import struct

import numpy as np

import telo_hub as t
from convert import Bytes

TYPESTRS = ["<f8", ">f8", "<f4", ">f4", "|b1", "<i1", "<i2", ">i2", "<i4", ">i8", "<u1", ">u2", "<u4", "<u8",
            "<f2", "<c16", "<f0", "<f", "", "<+8", "<i-4", "=f8", "<é8", "<f18446744073709551616"]
LENGTHS = [0, 1, 2, 3, 5, 2**32, 2**63, 2**64 - 1]
EXPECTED = (ValueError, TypeError, OverflowError)


def model_decode(raw, typestr, n):
    dtype = np.dtype(typestr)
    with np.errstate(invalid="ignore"):  # signalling NaNs of binary32 read quietly
        return np.frombuffer(raw, dtype=dtype, count=n).astype(np.float64)


def test_one_input(data):
    src = Bytes(data)
    typestr = TYPESTRS[src.byte() % len(TYPESTRS)]
    shape = [LENGTHS[src.byte() % len(LENGTHS)] if src.byte() % 4 == 0 else src.byte() % 6
             for _ in range(src.byte() % 4)]
    raw = src.take(src.byte())
    try:
        a = t.from_buffer_typed(raw, typestr, shape)
    except EXPECTED:
        a = None
    if a is not None:
        assert a.shape == tuple(shape)
        if a.size and typestr[1:] in ("f8", "f4", "i1", "i2", "i4", "i8", "u1", "u2", "u4", "u8"):
            expected = model_decode(raw, typestr, a.size)
            assert np.asarray(a).tobytes() == expected.tobytes()
        try:
            d = t.array_interface(a, typestr)
        except EXPECTED:
            pass
        else:
            assert d["shape"] == a.shape and d["version"] == 3
            if typestr in ("<f8", ">f8", "=f8"):
                assert d["data"] == raw[: 8 * a.size]
        try:
            m = memoryview(a)
        except BufferError as e:
            # Only an empty array whose axes or strides pass the signed range.
            assert a.size == 0 and str(e) == "array too large to export"
        else:
            assert m.nbytes == 8 * a.size and m.readonly and m.shape == a.shape
            m.release()
    count = struct.unpack("<q", src.take(8))[0] if src.byte() & 1 else None
    f = t.bytes_to_floats(raw) if count is None else t.bytes_to_floats(raw, count)
    assert f.size == (len(raw) // 8 if count is None or count < 0 else min(count, len(raw) // 8))
    # Ranges over a small array, against slicing.
    base = np.arange(24.0).reshape(2, 3, 4)[: 1 + src.byte() % 2]
    ranges = [tuple(struct.unpack("<b", src.take(1))[0] for _ in range(3)) for _ in range(base.ndim)]
    ours = t.from_buffer_typed(base.tobytes(), "<f8", list(base.shape))
    try:
        got = t.tuple_getitem(ours, ranges)
    except ValueError:
        for (start, stop, step), length in zip(ranges, base.shape):
            step = max(step, 1)
            if start < stop:
                last = start + (stop - start - 1) // step * step
                if start < 0 or last >= length:
                    return
        raise
    expected = base[tuple(slice(s, e, max(st, 1)) if s < e else slice(0, 0) for s, e, st in ranges)]
    assert got.shape == expected.shape and np.asarray(got).tobytes() == expected.tobytes()

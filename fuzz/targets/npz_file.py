"""Fuzz target: load_npz on any bytes. An archive must give named arrays
within what its members can hold (DEFLATE expands at most 1032-fold), or a
ValueError; never a crash, another exception, or memory the archive cannot
account for. What loads must save and load again unchanged."""
import telo_hub as t
import io
import warnings
import zipfile

from _files import as_file, check_result, npy_image
from convert import Bytes

MAX_INFLATE = 1032
NAMES = ["a.npy", "b.npy", "a.npy.npy", ".npy", "c.NPY", "readme.txt", "größe.npy"]


def archive(src):
    """A ZIP archive of one or two built images, stored or deflated, with
    one byte of it changed where the input says."""
    buffer = io.BytesIO()
    with warnings.catch_warnings(), zipfile.ZipFile(buffer, "w") as z:
        warnings.simplefilter("ignore")  # a repeated name is part of the game
        for _ in range(1 + src.byte() % 2):
            method = zipfile.ZIP_DEFLATED if src.byte() & 1 else zipfile.ZIP_STORED
            z.writestr(NAMES[src.byte() % len(NAMES)], npy_image(Bytes(src.take(src.byte()))), compress_type=method)
    data = bytearray(buffer.getvalue())
    if src.byte() & 1:
        data[int.from_bytes(src.take(2), "little") % len(data)] = src.byte()
    return bytes(data)


def test_one_input(data):
    if data and data[0] & 1:
        data = archive(Bytes(data[1:]))
    path = as_file(data)
    try:
        members = t.load_npz(path)
    except ValueError:
        return
    limit = MAX_INFLATE * len(data) + 1024
    total = 0
    for name, a in members:
        assert isinstance(name, str)
        check_result(a, limit)
        total += 8 * a.size
    assert total <= limit
    # Keys never end in ".npy"; two members may share one, and a key may
    # hold a NUL, both of which a save refuses.
    names = [n for n, _ in members]
    if len(set(names)) == len(names) and not any("\0" in n for n in names):
        again = as_file(b"", "again.npz")
        t.savez_npz(again, [a for _, a in members], names)
        back = t.load_npz(again)
        assert [n for n, _ in back] == names
        for (_, a), (_, b) in zip(members, back):
            assert a.shape == b.shape and a.__array_interface__["data"] == b.__array_interface__["data"]

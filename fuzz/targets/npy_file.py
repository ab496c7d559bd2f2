"""Fuzz target: load_npy on any bytes. A file must give an array whose
values the file holds, or a ValueError; never a crash, another exception or
an allocation the file cannot fill. What loads must save and load again to
the same bits."""
import telo_hub as t
from _files import as_file, check_result, npy_image
from convert import Bytes


def test_one_input(data):
    # Odd first bytes build a likely image; even ones take the bytes as they are.
    if data and data[0] & 1:
        data = npy_image(Bytes(data[1:]))
    path = as_file(data)
    try:
        a = t.load_npy(path)
    except ValueError:
        return
    check_result(a, len(data))
    again = as_file(b"", "again.npy")
    t.save_npy(again, a)
    b = t.load_npy(again)
    assert b.shape == a.shape and a.__array_interface__["data"] == b.__array_interface__["data"]

"""Fuzz target: load_text on any bytes, with the delimiter and skiprows
taken from the first two bytes. A file gives an array of no more values
than it has characters, or a ValueError."""
import telo_hub as t
from _files import as_file, check_result

DELIMITERS = [None, None, None, ",", ";", ", ", "", "\t", "é", "  "]


def test_one_input(data):
    delimiter = DELIMITERS[data[0] % len(DELIMITERS)] if data else None
    skiprows = data[1] % 4 if len(data) > 1 else 0
    path = as_file(data[2:])
    try:
        a = t.load_text(path, delimiter, skiprows)
    except ValueError:
        return
    check_result(a, 8 * len(data))
    assert a.ndim in (1, 2)
    # What loads writes back in the shortest form and reads back the same.
    again = as_file(b"", "again.txt")
    t.save_text(again, a)
    b = t.load_text(again)
    if a.ndim == 2 and a.shape[0] == 1:
        assert b.shape in (a.shape, (a.shape[1],))
    same = [x == y or (x != x and y != y) for x, y in zip(a.flatten().tolist(), b.flatten().tolist())]
    assert all(same) and a.size == b.size

"""What the file-reader targets share: a scratch folder, and the bound on
what a reader may build from an input of n bytes."""
import atexit
import os
import shutil
import tempfile

import telo_hub as t

FOLDER = tempfile.mkdtemp(prefix="telo_hub_fuzz_")
atexit.register(shutil.rmtree, FOLDER, True)


def as_file(data, name="input"):
    path = os.path.join(FOLDER, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def check_result(a, limit_bytes):
    """A sound real array holding no more values than the input can carry."""
    assert isinstance(a, t.ndarray) and a.dtype == "float64"
    assert 8 * a.size <= limit_bytes, (a.shape, limit_bytes)
    try:
        view = memoryview(a)
    except BufferError as e:
        # Only an empty array whose axes or strides pass the signed range.
        assert a.size == 0 and str(e) == "array too large to export"
        return
    assert view.nbytes == 8 * a.size and view.shape == a.shape
    view.release()


DESCRS = ["'<f8'", "'<f8'", "'<i8'", "'>f8'", "'|b1'", "[('a', '<f8')]", "'<f8"]
ORDERS = ["False", "False", "True", "0"]
DIMS = ["0", "1", "2", "3", "+3", " 4 ", "x", "-1", "", "4294967296", "18446744073709551615",
        "18446744073709551616", "\u2003", "é"]


def npy_image(src):
    """An NPY image built from the input: a header of likely and unlikely
    pieces, any version, and the rest of the input as its data."""
    version = [(1, 0), (1, 0), (2, 0), (3, 0), (1, 1), (0, 0)][src.byte() % 6]
    dims = ", ".join(DIMS[src.byte() % len(DIMS)] for _ in range(src.byte() % 4))
    cut = src.byte() % 8
    text = (f"{{'descr': {DESCRS[src.byte() % len(DESCRS)]}, 'fortran_order': {ORDERS[src.byte() % len(ORDERS)]}, "
            f"'shape': ({dims}), }}")
    if cut == 0:
        text = text[: src.byte() % (len(text) + 1)]
    raw = text.encode("utf-8")
    field = len(raw).to_bytes(2 if version[0] == 1 else 4, "little")
    if cut == 1:
        field = bytes(src.take(len(field)))
    return b"\x93NUMPY" + bytes(version) + field + raw + src.data[src.pos:]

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
    view = memoryview(a)
    assert view.nbytes == 8 * a.size
    view.release()

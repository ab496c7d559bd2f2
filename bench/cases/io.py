"""Files and buffers: NPY, NPZ and text round trips, typed bytes in and out,
and the views the buffer protocol gives (which copy nothing, so they cost the
same at every size)."""

import atexit
import os
import shutil
import tempfile

import numpy as np
import telo_hub as t

from bench.harness import Case, ours_array

SIZES = (10, 100_000, 10_000_000)
TEXT_SIZES = (10, 10_000, 1_000_000)
DOUBLE = 8
# One folder for every file the cases write, removed with the process
# (the peak rows' files reach 800 MB each).
_FOLDER = tempfile.mkdtemp(prefix="telo_hub_bench_")
atexit.register(shutil.rmtree, _FOLDER, True)
# The peak rows: one save of 10^7 and of 10^8 values (800 MB), whose bytes
# stream into the file. Text at 10^7 only: numpy's savetxt of 10^8 values
# takes minutes.
PEAK_SIZES = (10_000_000, 100_000_000)
TEXT_PEAK_SIZES = (10_000_000,)


# Why the save rows stay behind numpy where they do.
_DURABLE = ("each save waits for the disk to take its bytes, then the folder's new name, so that it outlasts a "
            "power cut: two flushes of about 0.25 ms each on this machine's disk, and at 10^7 about 30 ms more for "
            "80 MB to reach it; numpy's save returns before its bytes reach the disk")


def _operand(n, seed=3):
    x = np.random.default_rng(seed).standard_normal(n)
    return x, ours_array(x)


def _paths(stem):
    return os.path.join(_FOLDER, stem + "_ours"), os.path.join(_FOLDER, stem + "_numpy")


def _npy(n):
    x, a = _operand(n)
    mine, theirs = _paths("npy")

    def ours():
        t.save_npy(mine + ".npy", a)
        return t.load_npy(mine + ".npy")

    def numpy_side():
        np.save(theirs + ".npy", x)
        return np.load(theirs + ".npy")

    return ours, numpy_side


def _npz(n):
    x, a = _operand(n)
    y, b = _operand(n // 2 + 1, seed=4)
    mine, theirs = _paths("npz")

    def ours():
        t.savez_npz(mine + ".npz", [a, b], ["x", "y"])
        return t.load_npz(mine + ".npz")

    def numpy_side():
        np.savez(theirs + ".npz", x=x, y=y)
        with np.load(theirs + ".npz") as archive:
            return [(k, archive[k]) for k in archive.files]

    return ours, numpy_side


def _text(n):
    x, a = _operand(n)
    x, a = x.reshape(-1, 10) if n >= 10 else x, (ours_array(x.reshape(-1, 10)) if n >= 10 else a)
    mine, theirs = _paths("text")

    def ours():
        t.save_text(mine + ".txt", a)
        return t.load_text(mine + ".txt")

    def numpy_side():
        np.savetxt(theirs + ".txt", x)
        return np.loadtxt(theirs + ".txt")

    return ours, numpy_side


def _save(kind, linked=False):
    """One save of n values, ours and numpy's, for the peak rows; with
    `linked`, over a file with a second name, which ours writes in place."""
    def setup(n):
        x, a = _operand(n)
        suffix = {"npy": ".npy", "npz": ".npz", "text": ".txt"}[kind]
        mine, theirs = (path + suffix for path in _paths(f"peak_{kind}_{int(linked)}"))
        if linked:
            for path in (mine, theirs):
                if not os.path.exists(path):
                    with open(path, "wb") as f:
                        f.write(b"old")
                    os.link(path, path + ".link")
        if kind == "npy":
            return (lambda: t.save_npy(mine, a)), (lambda: np.save(theirs, x))
        if kind == "npz":
            return (lambda: t.savez_npz(mine, [a], ["x"])), (lambda: np.savez(theirs, x=x))
        x = x.reshape(-1, 10)
        a = ours_array(x)
        return (lambda: t.save_text(mine, a)), (lambda: np.savetxt(theirs, x))

    return setup


def _from_i4(n):
    raw = np.random.default_rng(5).integers(-(2**31), 2**31, n, dtype=np.int32).tobytes()
    shape = (n,)
    return (lambda: t.from_buffer_typed(raw, "<i4", shape)), (lambda: np.frombuffer(raw, "<i4").astype(np.float64))


def _to_f4(n):
    x, a = _operand(n)
    return (lambda: t.array_interface(a, "<f4")), (lambda: x.astype(np.float32).tobytes())


def _memoryview(n):
    x, a = _operand(n)
    return (lambda: memoryview(a)), (lambda: memoryview(x))


def _asarray(n):
    x, a = _operand(n)
    return (lambda: np.asarray(a)), (lambda: np.asarray(memoryview(x)))


CASES = [
    Case(name="save_npy + load_npy | np.save + np.load", sizes=SIZES, setup=_npy,
         traffic=lambda n: 2 * DOUBLE * n, cause=_DURABLE),
    Case(name="savez_npz + load_npz | np.savez + np.load", sizes=SIZES, setup=_npz, target=1.0,
         traffic=lambda n: 3 * DOUBLE * n, cause=_DURABLE),
    Case(name="save_text + load_text | np.savetxt + np.loadtxt", sizes=TEXT_SIZES, setup=_text, target=1.0,
         cause=_DURABLE),
    Case(name="peak of save_npy | np.save", sizes=(), setup=_save("npy"), memory_sizes=PEAK_SIZES),
    Case(name="peak of savez_npz | np.savez", sizes=(), setup=_save("npz"), memory_sizes=PEAK_SIZES),
    Case(name="peak of save_text | np.savetxt", sizes=(), setup=_save("text"), memory_sizes=TEXT_PEAK_SIZES),
    Case(name="peak of save_npy | np.save, two-link file", sizes=(), setup=_save("npy", linked=True),
         memory_sizes=PEAK_SIZES),
    Case(name="peak of savez_npz | np.savez, two-link file", sizes=(), setup=_save("npz", linked=True),
         memory_sizes=PEAK_SIZES),
    Case(name="peak of save_text | np.savetxt, two-link file", sizes=(), setup=_save("text", linked=True),
         memory_sizes=TEXT_PEAK_SIZES),
    Case(name="from_buffer_typed <i4 | np.frombuffer(raw, '<i4').astype(float)", sizes=SIZES, setup=_from_i4,
         target=1.0, traffic=lambda n: 12 * n),
    Case(name="array_interface <f4 | x.astype(np.float32).tobytes()", sizes=SIZES, setup=_to_f4, target=1.0,
         traffic=lambda n: 12 * n,
         cause="at 10^7 both sides wait on the interpreter making a 40 MB bytes object on fresh pages (24 ms for "
               "b'\\x01' * 40_000_000 alone), so the ratio follows the page faults of the moment"),
    Case(name="memoryview | memoryview(x)", sizes=SIZES, setup=_memoryview,
         cause="each export borrows the array, counts the export and builds its shape and strides: a few ns more"),
    Case(name="numpy.asarray of ours | np.asarray(memoryview(x))", sizes=SIZES, setup=_asarray),
]

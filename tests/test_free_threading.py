"""The module on a free-threaded interpreter: it keeps the GIL off, and
threads that share arrays and lists run side by side without garbage."""

import os
import subprocess
import sys
import sysconfig
import threading

import pytest

import telo_hub as t
from together import hammer

FREE_THREADED = bool(sysconfig.get_config_var("Py_GIL_DISABLED"))


@pytest.mark.skipif(not FREE_THREADED, reason="needs a free-threaded interpreter")
def test_import_keeps_the_gil_disabled():
    # In a fresh interpreter without PYTHON_GIL: a forced setting would hide
    # a module that fails to declare it runs without the GIL.
    env = {k: v for k, v in os.environ.items() if k != "PYTHON_GIL"}
    probe = "import sys, telo_hub; print(sys._is_gil_enabled())"
    done = subprocess.run([sys.executable, "-c", probe], env=env, capture_output=True, text=True)
    assert (done.returncode, done.stdout.strip()) == (0, "False"), done.stderr
    assert "GIL" not in done.stderr, done.stderr




def test_many_readers_of_one_array_never_conflict():
    """Shared borrows from many threads at once: no borrow error, identical results."""
    rows = [[float(i * 7 + j) for j in range(7)] for i in range(40)]
    a = t.ndarray(rows)
    c = t.ndarray([[complex(i, -j) for j in range(3)] for i in range(5)])

    def work(_):
        for _ in range(200):
            assert a.tolist() == rows
            assert a.copy().tolist() == rows
            assert [r.tolist() for r in a][39] == rows[39]
            assert len(a) == 40 and a.shape == (40, 7)
            assert t.ndarray(a).tolist() == rows
            assert c.imag.tolist()[4] == [0.0, -1.0, -2.0]

    hammer(work)


def test_lists_shared_between_builders_and_writers():
    """Threads building arrays from nested lists that other threads rewrite:
    every array is whole (rows of one length, values from the lists) or the
    call raises ValueError."""
    shared = [[1.0, 1.0, 1.0] for _ in range(64)]
    stop = threading.Event()

    def writer(k):
        while not stop.is_set():
            shared.append([2.0, 2.0, 2.0])
            shared[k % 8] = [3.0, 3.0, 3.0]
            del shared[-1]

    def builder():
        for _ in range(300):
            try:
                a = t.ndarray(shared)
            except ValueError:
                continue
            got = a.tolist()
            assert a.shape == (len(got), 3) and a.size == 3 * len(got)
            assert all(row in ([1.0] * 3, [2.0] * 3, [3.0] * 3) for row in got)

    def work(k):
        if k < 2:
            writer(k)
        else:
            try:
                builder()
            finally:
                stop.set()

    hammer(work)

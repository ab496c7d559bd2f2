"""The shared drivers of the numeric core give the same bytes at any pool size.

The native program tests/native/drivers_test.cpp runs every driver (map,
binary and complex elementwise, lanes along an axis, chunked reduction)
serially and on the pool and checks the values itself; with --digests it
prints a hash of every result. The pool reads its size once per process, so
each size is a run of its own."""
import os
import pathlib
import subprocess

import pytest

PROGRAM = pathlib.Path(__file__).resolve().parent.parent / "build" / "native" / "drivers_test"

pytestmark = pytest.mark.skipif(
    not PROGRAM.exists(), reason="build/native/drivers_test is not built here (make native-build builds it)")


def digests_at(threads):
    env = dict(os.environ, TELO_HUB_NUM_THREADS=str(threads))
    # The sanitizer runs preload their runtime into the interpreter; the
    # program here is built without instrumentation, and a runtime preloaded
    # into it reports races it cannot see the ordering of. The sanitized
    # builds run their own copy of the program.
    env.pop("LD_PRELOAD", None)
    out = subprocess.run([str(PROGRAM), "--digests"], env=env, capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    first, *rest = out.stdout.splitlines()
    return int(first.removeprefix("pool size ")), rest


def test_driver_results_do_not_depend_on_the_pool_size():
    runs = {threads: digests_at(threads) for threads in (1, 3, 8)}
    for threads, (size, _) in runs.items():
        assert size == threads  # the variable took effect
    one = runs[1][1]
    assert len(one) > 100  # every driver reported
    for threads in (3, 8):
        assert runs[threads][1] == one, f"pool size {threads}"

"""Many threads on shared arrays at once: every result equals the one a single
thread gets, and borrow conflicts fail cleanly instead of corrupting."""
import sys
import threading

import numpy as np
import pytest

import telo_hub as t

THREADS = 8
ROUNDS = 20


@pytest.fixture(autouse=True)
def frequent_switches():
    """Switch threads as often as the interpreter allows, so that calls
    interleave even where a lock serialises the interpreter."""
    before = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(before)


def hammer(work, threads=THREADS, rounds=ROUNDS):
    """Runs work(thread_index) `rounds` times on each of `threads` threads
    started together; returns every result, raising the first failure."""
    start = threading.Barrier(threads)
    results = [[] for _ in range(threads)]
    failures = []

    def run(k):
        start.wait()
        try:
            for _ in range(rounds):
                results[k].append(work(k))
        except BaseException as e:  # the panic exception is a BaseException
            failures.append(e)

    workers = [threading.Thread(target=run, args=(k,)) for k in range(threads)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    if failures:
        raise failures[0]
    return results


def describe(a):
    """Everything a reader can learn about an array, as plain Python values."""
    return (a.shape, a.ndim, a.size, a.dtype, a.is_complex, a.tolist(), a.real.tolist(), a.imag.tolist())


SOURCES = {
    "matrix": np.arange(-60.0, 60.0).reshape(8, 15).tolist(),
    "tuples": tuple((float(i), i * 0.5, -i) for i in range(40)),
    "complex": [[complex(i, -i), 2.0, 1j] for i in range(30)],
    "empty": [[], [], []],
    "scalar": 3.25,
}


@pytest.mark.parametrize("name", SOURCES)
def test_conversions_of_one_shared_object(name):
    data = SOURCES[name]
    expected = describe(t.ndarray(data))
    for per_thread in hammer(lambda k: describe(t.ndarray(data))):
        assert per_thread == [expected] * ROUNDS


def readers(a):
    """Every reading operation on a shared array, each giving plain values."""
    return {
        "copy": lambda: describe(a.copy()),
        "astype_int": lambda: describe(a.astype("int64")),
        "astype_complex": lambda: describe(a.astype("complex")),
        "astype_float": lambda: describe(a.astype("float64")),
        "attributes": lambda: describe(a),
        "len": lambda: len(a) if a.ndim else None,
        "iterate": lambda: [describe(item) for item in a] if a.ndim else None,
        "convert_again": lambda: describe(t.ndarray(a)),
        "flags": lambda: str(a.flags),
    }


@pytest.mark.parametrize("name", SOURCES)
def test_readers_of_one_shared_array(name):
    a = t.ndarray(SOURCES[name])
    ops = readers(a)
    names = sorted(ops)
    expected = {op: ops[op]() for op in names}

    # Thread k runs the operations in its own rotation, so that different
    # operations meet on the array at the same moment.
    def work(k):
        order = names[k % len(names):] + names[: k % len(names)]
        return {op: ops[op]() for op in order}

    for per_thread in hammer(work):
        assert per_thread == [expected] * ROUNDS
    assert describe(a) == expected["attributes"]


def test_threads_share_one_iterator():
    """Each item is handed out once: a thread that meets another inside
    next() gets RuntimeError and may try again, nothing is lost or repeated."""
    n = 2000
    it = iter(t.ndarray(np.arange(float(n)).tolist()))
    taken = [[] for _ in range(THREADS)]

    def work(k):
        while True:
            try:
                item = next(it)
            except StopIteration:
                return
            except RuntimeError as e:
                assert str(e) == "Already borrowed"
                continue
            taken[k].append(item.tolist())

    hammer(work, rounds=1)
    got = sorted(v for per_thread in taken for v in per_thread)
    assert got == [float(i) for i in range(n)]
    with pytest.raises(StopIteration):
        next(it)


def test_lists_mutated_while_converted_by_many_threads():
    """Writers replace items of shared lists while readers convert them: each
    conversion is a regular array of values that were in the list at some
    point, or the documented error, never garbage."""
    rows = [[float(r)] * 16 for r in range(16)]
    stop = threading.Event()

    def writer():
        k = 0
        while not stop.is_set():
            k += 1
            rows[k % 16][k % 7] = float(100 + k % 5)
            rows[k % 16] = [float(k % 16)] * 16

    w = threading.Thread(target=writer)
    w.start()
    try:
        def work(k):
            a = t.ndarray(rows)
            assert a.shape == (16, 16)
            values = set(np.asarray(a.tolist()).ravel().tolist())
            assert values <= {float(v) for v in range(16)} | {float(v) for v in range(100, 105)}
            return True

        hammer(work)
    finally:
        stop.set()
        w.join()

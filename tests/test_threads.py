"""Many threads on shared arrays at once: every result equals the one a single
thread gets, and borrow conflicts fail cleanly instead of corrupting.

These tests are the table of the module's shared-state roads (borrows,
conversions of shared lists, iteration, text forms, the first use of the
pool, the class objects and the panic type); a group that adds shared
state adds its rows here. make test-ft-tsan runs them on a free-threaded
interpreter built with ThreadSanitizer, which has no numpy, so they do
without it."""
import functools
import os
import random
import struct
import subprocess
import sys
import threading

import pytest

import telo_hub as t
import together

THREADS = 8
ROUNDS = 20

# Each worker repeats its work, so calls of different threads overlap many times.
hammer = functools.partial(together.hammer, rounds=ROUNDS)


@pytest.fixture(autouse=True)
def frequent_switches():
    """Switch threads as often as the interpreter allows, so that calls
    interleave even where a lock serialises the interpreter."""
    before = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(before)




def describe(a):
    """Everything a reader can learn about an array, as plain Python values."""
    return (a.shape, a.ndim, a.size, a.dtype, a.is_complex, a.tolist(), a.real.tolist(), a.imag.tolist())


def resizing(a, lengths):
    """The companion of a hammer that resizes `a` through `lengths` in a loop
    while the workers run; a refused resize must be the borrow error."""
    def run(done):
        k = 0
        while not done.is_set():
            try:
                a.resize(lengths[k % len(lengths)])
            except RuntimeError as e:
                assert str(e) == "Already borrowed", e
            k += 1

    return run


def fails_on_thread_3(k):
    if k == 3:
        raise ValueError("worker 3")


def fails_at_once(done):
    raise ValueError("companion")


# The helper every threaded test relies on: a failure on any of its threads
# must fail the test, or a broken worker would only print a warning.
@pytest.mark.parametrize("work, beside, text", [
    (fails_on_thread_3, None, "worker 3"),
    (lambda k: k, fails_at_once, "companion"),
], ids=["worker", "companion"])
def test_hammer_raises_a_failure_of_any_thread(work, beside, text):
    with pytest.raises(ValueError, match=f"^{text}$"):
        together.hammer(work, beside=beside)


def flat(values):
    """The numbers of a nested list, in order."""
    if not isinstance(values, list):
        return [values]
    return [x for item in values for x in flat(item)]


SOURCES = {
    "matrix": [[float(-60 + 15 * r + c) for c in range(15)] for r in range(8)],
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
        "str": lambda: str(a),
        "repr": lambda: repr(a),
        "format": lambda: (t._format_complex_repr if a.is_complex else t._format_float_str)(a),
        # detached module reductions and pooled lanes and blocks
        "reductions": lambda: [describe(f(a)) for f in (t.sum, t.var, t.max, lambda x: x.mean())],
        "lanes": lambda: [describe(f(a, -1)) for f in (t.std, lambda x, k: x.prod(k), lambda x, k: x.cumsum(k),
                                                        lambda x, k: x.cumprod(k))] if a.size and a.ndim else None,
        "positions": lambda: (t.argmax(a), a.argmin()) if a.size else None,
        "order": lambda: describe(t.percentile(a, 40.0)) if a.size else None,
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
    it = iter(t.ndarray([float(i) for i in range(n)]))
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

    def writer(done):
        k = 0
        while not done.is_set():
            k += 1
            rows[k % 16][k % 7] = float(100 + k % 5)
            rows[k % 16] = [float(k % 16)] * 16

    def work(k):
        a = t.ndarray(rows)
        assert a.shape == (16, 16)
        values = set(flat(a.tolist()))
        assert values <= {float(v) for v in range(16)} | {float(v) for v in range(100, 105)}
        return True

    hammer(work, beside=writer)


# Changes of a shared nested list that the free-threaded 3.13 interpreter
# survives on its own (tools/list_race_control.py tells its crashes apart
# from ours): every row keeps its 8 elements, and each writer's append is
# followed by its own pop, so the list has 16 rows or a few more.
LIST_CHANGES = [
    lambda rows, k: rows.__setitem__(k % 16, [float(k % 5)] * 8),
    lambda rows, k: rows[k % 16].__setitem__(k % 8, float(k % 5)),
    lambda rows, k: (rows.append([1.0] * 8), rows.pop()),
    lambda rows, k: rows.__setitem__(slice(2, 4), [[2.0] * 8, [3.0] * 8]),
    lambda rows, k: rows[k % 16].__setitem__(slice(None), [4.0] * 8),
]
# Our conversion, and the interpreter's own copy as the control: whatever the
# control shows under the same changes is the interpreter's.
LIST_SHRANK = "ShapeError/IncompatibleShape: incompatible shapes"


def converted(rows):
    """Our conversion, or None for its refusal of a list that lost rows
    (another writer's pop) while it was being read."""
    try:
        return t.ndarray(rows).tolist()
    except ValueError as e:
        assert str(e) == LIST_SHRANK, e
        return None


LIST_READERS = {
    "ours": converted,
    "control": lambda rows: [list(row) for row in list(rows)],
}


@pytest.mark.parametrize("reader", sorted(LIST_READERS))
def test_lists_changed_by_some_threads_while_others_read_them(reader):
    rows = [[float(r % 5)] * 8 for r in range(16)]
    writers = THREADS // 2
    finished = []

    def work(k):
        if k < writers:
            for n in range(400):
                for change in LIST_CHANGES:
                    change(rows, k + n * writers)
            finished.append(k)
            return None
        seen = 0
        while len(finished) < writers:
            got = LIST_READERS[reader](rows)
            if got is not None:
                assert 16 <= len(got) <= 16 + writers, len(got)
                assert all(len(row) == 8 and set(row) <= {0.0, 1.0, 2.0, 3.0, 4.0} for row in got), got
                seen += 1
        return seen

    hammer(work, rounds=1)


class Gate:
    """An object whose conversion (as an index or by `lower`) signals that
    it has started and then waits until the workers of a hammer are done, so
    that the call converting it holds its borrow for as long as they run."""

    def __init__(self, value):
        self.value = value
        self.entered = threading.Event()
        self.release = None
        self.result = None

    def wait(self):
        self.entered.set()
        assert self.release.wait(30)
        return self.value

    def __index__(self):
        return self.wait()

    def __float__(self):
        return float(self.wait())

    def holding(self, call):
        """The companion of a hammer that runs `call`, which converts this
        gate, and keeps its result; the hammer's end lets the gate go."""
        def run(done):
            self.release = done
            self.result = call()

        return run

    def entered_by_holder(self):
        """For the workers: the holder is inside the call, its borrow taken."""
        assert self.entered.wait(30)


class GatedName(str):
    """A dtype name whose `lower` waits at the gate."""

    gate = None

    def lower(self):
        return GatedName.gate.wait()


MUTABLY_BORROWED = "Already mutably borrowed"
# What a call meets while another thread holds the exclusive borrow: an
# error, never a value. A conversion reports the array like any object whose
# `tolist` fails.
READERS_UNDER_EXCLUSIVE = [
    ("copy", lambda a: a.copy(), RuntimeError, MUTABLY_BORROWED),
    ("tolist", lambda a: a.tolist(), RuntimeError, MUTABLY_BORROWED),
    ("astype", lambda a: a.astype("int64"), RuntimeError, MUTABLY_BORROWED),
    ("len", lambda a: len(a), RuntimeError, MUTABLY_BORROWED),
    ("ndim", lambda a: a.ndim, RuntimeError, MUTABLY_BORROWED),
    ("flags", lambda a: a.flags, RuntimeError, MUTABLY_BORROWED),
    ("str", str, RuntimeError, MUTABLY_BORROWED),
    ("repr", repr, RuntimeError, MUTABLY_BORROWED),
    ("format", lambda a: t._format_float_repr(a), RuntimeError, MUTABLY_BORROWED),
    ("resize", lambda a: a.resize(2), RuntimeError, "Already borrowed"),
    ("memoryview", memoryview, RuntimeError, MUTABLY_BORROWED),
    ("__array_interface__", lambda a: a.__array_interface__, RuntimeError, MUTABLY_BORROWED),
    ("array_interface", lambda a: t.array_interface(a, "<f4"), RuntimeError, MUTABLY_BORROWED),
    ("tuple_getitem", lambda a: t.tuple_getitem(a, [(0, 1, 1), (0, 1, 1)]), RuntimeError, MUTABLY_BORROWED),
    ("convert", lambda a: t.ndarray(a), TypeError, "Unsupported data type"),
    ("shape", lambda a: a.shape, RuntimeError, MUTABLY_BORROWED),
    ("iterate", lambda a: iter(a), RuntimeError, MUTABLY_BORROWED),
    ("operand", lambda a: 1.0 + a, RuntimeError, MUTABLY_BORROWED),
    ("other-operand", lambda a: t.ndarray([1.0]) * a, RuntimeError, MUTABLY_BORROWED),
    ("detached-map", t.sin, RuntimeError, MUTABLY_BORROWED),
    ("two-operand", lambda a: t.maximum(t.ndarray([1.0]), a), RuntimeError, MUTABLY_BORROWED),
    ("all-method", lambda a: a.all(), RuntimeError, MUTABLY_BORROWED),
]


# The in-place changes that convert an argument while they hold the
# exclusive borrow, and the array each leaves behind.
EXCLUSIVE_HOLDERS = {
    # a shape whose length is read through __index__
    "resize": (3, lambda a, gate: a.resize([gate]), [1.0, 2.0, 3.0]),
    # an assigned value read through __float__
    "assign": (9, lambda a, gate: a.__setitem__(0, gate), [[9.0, 9.0], [3.0, 4.0]]),
}


@pytest.mark.parametrize("holder", sorted(EXCLUSIVE_HOLDERS))
def test_readers_meet_an_exclusive_borrow_with_an_error(holder):
    value, change, after = EXCLUSIVE_HOLDERS[holder]
    a = t.ndarray([[1.0, 2.0], [3.0, 4.0]])
    gate = Gate(value)

    def work(k):
        gate.entered_by_holder()
        name, call, error, text = READERS_UNDER_EXCLUSIVE[k % len(READERS_UNDER_EXCLUSIVE)]
        with pytest.raises(error) as info:
            call(a)
        assert str(info.value) == text, name
        return name

    hammer(work, threads=len(READERS_UNDER_EXCLUSIVE), rounds=5, beside=gate.holding(lambda: change(a, gate)))
    # The change went through whole, and the array is free again.
    assert a.tolist() == after
    a.resize(5)
    assert t.ndarray(a.tolist()).size == 5


def test_writers_meet_a_shared_borrow_with_an_error():
    a = t.ndarray([1.0, -2.5, 3.75])
    GatedName.gate = gate = Gate("int64")

    def work(k):
        gate.entered_by_holder()
        if k % 2:
            with pytest.raises(RuntimeError, match="^Already borrowed$"):
                a.resize(1)
            return None
        # Other readers go on beside the held shared borrow.
        return a.copy().tolist()

    for per_thread in hammer(work, beside=gate.holding(lambda: a.astype(GatedName("INT64")))):
        assert all(r in (None, [1.0, -2.5, 3.75]) for r in per_thread)
    assert gate.result.tolist() == [1.0, -2.0, 3.0]
    assert a.tolist() == [1.0, -2.5, 3.75]
    a.resize(1)
    assert a.tolist() == [1.0]


def test_resizes_among_readers_show_whole_states():
    """One thread resizes between two lengths while others read: each read is
    the array before or after a resize, or a borrow error, never a mixture."""
    a = t.ndarray([float(i) for i in range(8)])
    states = {tuple(float(i % 8) for i in range(n)) for n in (8, 12)}

    def work(k):
        reads = (lambda: a.copy().tolist(), lambda: a.tolist(), lambda: t.ndarray(a).tolist(),
                 lambda: a.astype("complex").real.tolist())
        try:
            values = reads[k % len(reads)]()
        except (RuntimeError, TypeError) as e:
            # A conversion reports the borrowed array as an unsupported object.
            assert str(e) in (MUTABLY_BORROWED, "Unsupported data type"), e
            return True
        assert tuple(values) in states, values
        return True

    hammer(work, rounds=200, beside=resizing(a, (12, 8)))


# The changes that take the exclusive borrow and give every element of a
# 32 x 32 array one value. A reader under a shared borrow must see one
# value throughout: two values side by side are a write it overlapped.
WHOLE_SHAPE = (32, 32)
WHOLE_WRITES = {
    "fill": lambda a, v: a.fill(v),
    "setitem_slice": lambda a, v: a.__setitem_slice__(slice(None), v),
    "setitem_multi": lambda a, v: t.setitem_multi(a, (slice(None), slice(None)), WHOLE_SHAPE, v),
    "put": lambda a, v: a.put(t.arange(0, WHOLE_SHAPE[0] * WHOLE_SHAPE[1]), t.ndarray(v)),
}
# Reads that take a shared borrow, each giving the values it saw.
WHOLE_READS = {
    "tolist": lambda a: flat(a.tolist()),
    "copy": lambda a: flat(a.copy().tolist()),
    "convert": lambda a: flat(t.ndarray(a).tolist()),
    "iterate": lambda a: [x for row in a for x in row.tolist()],
    "str": lambda a: [float(x) for x in str(a).replace("[", " ").replace("]", " ").split()],
    "take": lambda a: flat(a.take(t.arange(0, 64), None).tolist()),
    "getitem_multi": lambda a: flat(t.getitem_multi(a, (slice(None), slice(2, 9)), WHOLE_SHAPE).tolist()),
    "add": lambda a: flat((a + 0.0).tolist()),
    "complex": lambda a: flat(a.astype("complex").real.tolist()),
}
# What a read meets while a change holds the array: the error each reader
# meets under an exclusive borrow.
REFUSALS = {text for _, _, _, text in READERS_UNDER_EXCLUSIVE}


def test_shared_and_exclusive_borrows_from_many_threads():
    """Half the threads write the whole array, half read it, each through
    every road in turn: each read sees one whole write, each refusal is a
    borrow error, and the array is whole and free afterwards."""
    a = t.zeros(WHOLE_SHAPE)
    writes, reads = sorted(WHOLE_WRITES), sorted(WHOLE_READS)
    written = {0.0} | {float(k + 1) for k in range(THREADS)}

    def work(k):
        for n in range(len(writes) * len(reads)):
            try:
                if k % 2:
                    WHOLE_WRITES[writes[(k + n) % len(writes)]](a, float(k + 1))
                else:
                    name = reads[(k + n) % len(reads)]
                    values = set(WHOLE_READS[name](a))
                    assert len(values) == 1 and values <= written, (name, values)
            except (RuntimeError, TypeError) as e:
                assert str(e) in REFUSALS, e

    hammer(work)
    values = flat(a.tolist())
    assert a.shape == WHOLE_SHAPE and len(set(values)) == 1 and values[0] in written
    a.resize(3)
    assert a.tolist() == values[:3]


# ---------------------------------------------------------------- operators

# Just above the size from which the operators split their work over the
# pool, so that every call below runs detached and in parallel pieces.
PARALLEL_SIZE = 270_000


def parallel_operands():
    rng = random.Random(6)
    x = [rng.uniform(-4.0, 4.0) for _ in range(PARALLEL_SIZE)]
    y = [rng.uniform(0.5, 3.0) for _ in range(PARALLEL_SIZE)]
    return t.ndarray(x), t.ndarray(y)


OPERATIONS = {
    "add": lambda a, b: a + b,
    "mul": lambda a, b: a * b,
    "div": lambda a, b: a / b,
    "less": lambda a, b: a < b,
    "scalar": lambda a, b: 2.5 - a,
    "power": lambda a, b: b ** 1.5,
    "negate": lambda a, b: -a,
    "module_add": lambda a, b: t.add(a, b),
    "complex": lambda a, b: (a.astype("complex") * b).imag,
}


def test_operators_on_shared_operands():
    a, b = parallel_operands()
    names = sorted(OPERATIONS)
    expected = {name: OPERATIONS[name](a, b).tolist() for name in names}
    before = (a.tolist(), b.tolist())

    def work(k):
        name = names[k % len(names)]
        return name, OPERATIONS[name](a, b).tolist() == expected[name]

    for per_thread in hammer(work, threads=len(names), rounds=3):
        assert all(same for _, same in per_thread), per_thread
    assert (a.tolist(), b.tolist()) == before


def test_resizes_beside_detached_operators():
    """Operators hold their shared borrows while they compute detached; a
    resize meanwhile is refused, and a resize that wins makes the operator
    fail cleanly. Every value computed is that of one whole state."""
    a, _ = parallel_operands()
    base = a.tolist()
    longer = base + base[:10_000]
    states = {n: (t.ndarray(v) + 1.0).tolist() for n, v in ((len(base), base), (len(longer), longer))}

    def work(k):
        try:
            got = (a + 1.0).tolist()
        except RuntimeError as e:
            assert str(e) == MUTABLY_BORROWED
            return False
        assert got == states[len(got)]
        return True

    hammer(work, threads=4, rounds=10, beside=resizing(a, (len(longer), len(base))))


# ---------------------------------------------------------------- groups
# The shared state of the function groups: buffer exports, random
# generators and streams, the FFT planners, the linear-algebra products.


def test_views_and_resizes_on_many_threads():
    """Threads export and read views while others resize: every view shows a
    whole state, and a resize either runs or meets the export."""
    a = t.ndarray([float(i) for i in range(8)])
    states = {struct.pack(f"<{n}d", *[float(i % 8) for i in range(n)]) for n in (8, 12)}

    def work(k):
        if k % 4 == 0:
            try:
                a.resize(12 if k % 8 else 8)
            except BufferError as e:
                assert str(e) == "cannot resize an array that is exported"
            except RuntimeError as e:
                assert str(e) == "Already borrowed"
            return
        try:
            with memoryview(a) as m:
                assert m.tobytes() in states
        except RuntimeError as e:
            assert str(e) == MUTABLY_BORROWED

    hammer(work, rounds=300)
    a.resize(4)  # no export is left counted
    assert a.tolist() == [0.0, 1.0, 2.0, 3.0]


def test_one_generator_shared_by_many_threads_gives_one_draw_per_call():
    g = t.random.Generator(55)
    calls = 16
    hammer(lambda k: g.random(1000) if k % 2 else g.integers(0, 9, 10), rounds=calls)
    expected = t.random.Generator(55)
    for _ in range(calls * 8):
        expected.random()
    assert g.random().tolist() == expected.random().tolist()


def test_module_streams_are_per_thread():
    def work(k):
        t.random.seed(1000 + k)
        return t.random.rand(50).tolist(), t.random.randint(0, 100, 20).tolist()

    results = hammer(work, rounds=2)
    for k, rounds in enumerate(results):
        t.random.seed(1000 + k)
        assert rounds[0] == rounds[1] == (t.random.rand(50).tolist(), t.random.randint(0, 100, 20).tolist())


def test_transforms_from_many_threads_use_their_own_plans():
    """Every thread cycles through more lengths than a planner keeps, so
    plans are made, reused and dropped on all of them at once; each result
    is the bytes a single thread gets."""
    lengths = [8, 12, 97, 100, 128, 360, 1000, 1021, 17, 31, 64, 243, 625, 2048, 3, 5, 7, 11, 13, 19]
    rng = random.Random(4)
    ours = {n: t.ndarray([complex(rng.gauss(0, 1), rng.gauss(0, 1)) for _ in range(n)]) for n in lengths}

    def transforms(n):
        return t.py_fft_ndarray(ours[n]).tolist(), t.py_ifft_ndarray(ours[n]).tolist()

    expected = {n: transforms(n) for n in lengths}

    def work(k):
        return [(n, transforms(n)) for n in lengths[k:] + lengths[:k]]

    for rounds in together.hammer(work, rounds=3):
        for results in rounds:
            for n, got in results:
                assert got == expected[n], n


def test_products_from_many_threads():
    rng = random.Random(9)
    xs = [t.ndarray([[rng.gauss(0, 1) for _ in range(80)] for _ in range(120)]) for _ in range(THREADS)]
    b = t.ndarray([[rng.gauss(0, 1) for _ in range(100)] for _ in range(80)])
    expected = [t.linalg.matmul(a, b).tolist() for a in xs]
    for k, rounds in enumerate(together.hammer(lambda k: t.linalg.matmul(xs[k], b).tolist(), rounds=10)):
        assert rounds == [expected[k]] * 10


# What the module makes on first use, met by eight threads at once in a
# fresh process: `run(k)` is thread k's first use, and the line printed from
# `results` (every thread's return value) says whether they agree. The last
# field says whether the process reports an internal fault on its stderr.
FIRST_USES = {
    # The worker pool: eight detached operators large enough to split their
    # work start it together, and each gets the right sum.
    "pool": (f"""
values = [float(i % 97) for i in range({PARALLEL_SIZE})]
a = t.ndarray(values)
def run(k):
    return (a + a).tolist() == [2.0 * v for v in values]
show = lambda results: print(len(results), all(results))
""", "8 True", False),
    # The class of `flags`: every thread gets the one class object.
    "flags class": ("""
arrays = [t.ndarray([float(k)]) for k in range(8)]
def run(k):
    return type(arrays[k].flags)
show = lambda results: print(len(results), len(set(map(id, results))), results[0].__name__)
""", "8 1 ArrayFlags", False),
    # Borrow conflicts met inside a callback: each thread gets the
    # RuntimeError through the call that ran the callback, none a fault.
    "borrow conflict": ("""
barrier = threading.Barrier(8)
def run(k):
    a = t.ndarray([1.0])
    class Peek:
        def __float__(self):
            barrier.wait()
            return float(a.shape[0])  # `a` is being filled
    try:
        a.fill(Peek())
    except BaseException as e:
        return (type(e).__name__, str(e))
show = lambda results: print(len(results), *sorted(set(results)))
""", "8 ('RuntimeError', 'Already mutably borrowed')", False),
    # A count past what memory can count, on every thread at once: each gets
    # the one MemoryError, and nothing is reported as a fault.
    "count past memory": ("""
def run(k):
    try:
        t.random.RandomState(k).randint(0, 5, 2**62)
    except BaseException as e:
        return type(e)
show = lambda results: print(len(results), len(set(results)), results[0].__name__)
""", "8 1 MemoryError", False),
}


@pytest.mark.parametrize("name", FIRST_USES)
def test_first_uses_on_many_threads_at_once(name):
    setup, expected, faults = FIRST_USES[name]
    code = f"""
import sys, threading
sys.path.insert(0, {os.path.dirname(os.path.abspath(__file__))!r})
import telo_hub as t
from together import hammer
{setup}
show([r for per_thread in hammer(run, threads=8) for r in per_thread])
"""
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
    assert (run.returncode, run.stdout.strip()) == (0, expected), run.stderr[-3000:]
    assert ("internal fault" in run.stderr) == faults, run.stderr[-3000:]


@pytest.mark.parametrize("call", [t.sin, t.sqrt, lambda a: t.hypot(a, a.T), lambda a: t.isclose(a, a.T),
                                  lambda a: t.exp(a * 1j)], ids=["sin", "sqrt", "hypot", "isclose", "complex_exp"])
def test_threads_map_one_shared_array(call):
    """Detached maps and pooled passes of many threads over one array, under
    shared borrows only: every thread gets the one answer."""
    rng = random.Random(1)
    a = t.ndarray([[rng.uniform(0.0, 3.0) for _ in range(300)] for _ in range(300)])
    expected = call(a).tolist()
    # A few rounds suffice to overlap the threads' passes; each round of a
    # 90,000-element pass is slow under the thread sanitizer.
    for per_thread in hammer(lambda k: call(a).tolist(), rounds=3):
        assert per_thread == [expected] * 3


# Under an address-space limit the pool's threads may not fit: a pooled call
# then runs on the calling thread, or raises MemoryError when the work itself
# does not fit, and never ends the process. The limit is set just before the
# pool's first use, so that every one of its threads is still to start.
LIMITED_POOL = """
import resource, sys
import telo_hub as t
values = [float((i * 7919) % 1000003) for i in range(1 << 21)]
a = t.ndarray(values)
expected_sort, expected_sum = t.ndarray(sorted(values)), t.ndarray([2.0 * v for v in values])
del values
with open("/proc/self/status") as f:
    size = next(int(line.split()[1]) << 10 for line in f if line.startswith("VmSize:"))
resource.setrlimit(resource.RLIMIT_AS, (size + (int(sys.argv[1]) << 20), resource.RLIM_INFINITY))
try:
    results = t.array_equal(t.sort(a), expected_sort), t.array_equal(a + a, expected_sum)
except MemoryError:
    print("MemoryError")
else:
    with open("/proc/self/status") as f:
        threads = next(int(line.split()[1]) for line in f if line.startswith("Threads:"))
    print(*results, "pool" if threads > 1 else "alone")
"""


# What each room must give: the few MB of the tightest may not hold the
# work itself; from 300 MB the work fits, and only from a room that holds
# every worker's stack and heap does the pool start its threads.
@pytest.mark.parametrize("threads, room_mb, outcomes", [
    (8, 16, {"True True alone", "MemoryError"}),
    (8, 32, {"True True alone", "MemoryError"}),
    (8, 48, {"True True alone", "MemoryError"}),
    (8, 300, {"True True alone"}),
    (8, 1200, {"True True pool"}),
    (64, 600, {"True True alone"}),
])
def test_pool_under_an_address_space_limit(threads, room_mb, outcomes):
    if "san" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("a sanitizer reserves its shadow memory beyond any address-space limit")
    run = subprocess.run([sys.executable, "-c", LIMITED_POOL, str(room_mb)], capture_output=True, text=True,
                         timeout=300, env=dict(os.environ, TELO_HUB_NUM_THREADS=str(threads)))
    assert run.returncode == 0, run.stderr[-3000:]
    assert run.stdout.strip() in outcomes, run.stderr[-3000:]
    assert "internal fault" not in run.stderr, run.stderr[-3000:]

"""Arrays without elements whose other axes are vast, as a 128-byte NPY file
can declare them: every function answers at once, doing work per element or
per output and never per empty lane, and an output that would really be
vast is refused with the shape error or MemoryError.

The calls run in one child process: native work runs detached from the
interpreter, so a hang there could not be interrupted in this one. The
child's address space is capped (the sanitizer run caps allocations itself),
so that memory made per empty lane shows as a MemoryError, not as a machine
brought to its knees."""
import os
import select
import subprocess
import sys

import pytest

OVERFLOW = ("ValueError", "ShapeError/Overflow: arithmetic overflow")
BLOCKS = "[[]\n []\n []\n ...\n []\n []\n []]"
BLOCKS_3D = "[[]\n\n []\n\n []\n\n ...\n\n []\n\n []\n\n []]"
REPR = "quorvex.ndarray({}) dtype={}"

# (call, answer): an array's answer is its shape and, when it has one to
# four elements, its values in row-major order; a list's its items' answers; text is itself.
# A is (2**62, 0), B is (0, 2**62), C is (2**40, 0, 3).
ALLOCATE_2_40_BY_3 = "Unable to allocate 24.0 TiB for an array with shape (1099511627776, 3) and data type float64"
CASES = [
    # reductions and statistics over every element or along an axis
    ("t.sum(A)", ((), [0.0])),
    ("A.sum()", ((), [0.0])),
    ("t.sum(C)", ((), [0.0])),
    ("t.mean(A)", ((), [0.0])),
    ("t.std(A)", ((), [0.0])),
    ("t.sum(A, 0)", ((0,), None)),
    ("t.sum(A, 1)", OVERFLOW),
    ("t.sum(B, 0)", OVERFLOW),
    ("t.max(A, 1)", OVERFLOW),
    ("t.sum(C, 1)", ("MemoryError", ALLOCATE_2_40_BY_3)),
    ("t.cov(A, False)", ((0, 0), None)),
    ("t.cov(A)", OVERFLOW),
    ("t.cov(B)", ((0, 0), None)),
    ("t.corrcoef_rs(A)", OVERFLOW),
    ("t.average(A, 0)", ((0,), None)),
    ("t.average(A, 1)", OVERFLOW),
    ("t.average(B, 0)", OVERFLOW),
    ("t.average(C, 1)", ("MemoryError", ALLOCATE_2_40_BY_3)),
    # sorting, partitioning and sets along an axis
    ("t.sort(A, 1)", ((2**62, 0), None)),
    ("t.argsort(B, 0)", ((0, 2**62), None)),
    ("t.partition(A, [2, 3], 0)", ((2**62, 0), None)),
    ("t.argpartition(B, [2, 3], 1)", ((0, 2**62), None)),
    ("t.partition(C, [2], 0)", ((2**40, 0, 3), None)),
    ("t.partition(A, [], 1)", ((2**62, 0), None)),  # 2**62 empty lanes
    ("t.argpartition(C, [], 1)", ((2**40, 0, 3), None)),
    ("t.unique_axis(B, 1, True, False, True)", [((0, 1), None), ((1,), [0.0]), ((1,), [2.0**62])]),
    ("t.unique_axis(B, 1, False, True)", OVERFLOW),  # one inverse entry per column
    ("A.cumsum(0)", ((2**62, 0), None)),
    # scans and differences along an axis whose blocks or lanes are vast and empty
    ("C.cumsum(1)", ((2**40, 0, 3), None)),
    ("(C * 1j).cumprod(1)", ((2**40, 0, 3), None)),
    ("t.diff(A, 1, 0)", ((2**62 - 1, 0), None)),
    ("t.diff(t.zeros((2**40, 2, 0)), 1, 1)", ((2**40, 1, 0), None)),
    # manipulation
    ("t.concatenate([A, A], 1)", ((2**62, 0), None)),
    ("t.tile(A, (1, 2))", ((2**62, 0), None)),
    ("A.repeat(2, 1)", ((2**62, 0), None)),
    ("t.roll(A, 1, 0)", ((2**62, 0), None)),
    ("t.flip(C)", ((2**40, 0, 3), None)),
    ("t.transpose(C)", ((3, 0, 2**40), None)),
    ("t.split_rs(A, A, 0)", [((2**62, 0), None)]),
    ("t.insert_rs(A, [0], A, 0)", ("TypeError", "must be real number, not ndarray")),
    ("t.insert_rs(B, [0, 5], [], 1)", ((0, 2**62 + 2), None)),  # no lane asks for a value
    ("t.insert_rs(A, [0], [], 1)", ("ValueError", "cannot insert an empty sequence of values")),
    ("t.vstack([A, A])", OVERFLOW),  # a length of 2**63
    # sequences taken item by item: the first row already refuses
    ("t.isum(A)", ("TypeError", "'ndarray' object cannot be interpreted as an integer")),
    ("t.imax(C)", ("TypeError", "'ndarray' object cannot be interpreted as an integer")),
    ("t.iscomplex_cpx(A)", ("TypeError", "must be real number, not ndarray")),
    ("t.from_buffer_typed(b'', '<f8', A)", ("TypeError", "'ndarray' object cannot be interpreted as an integer")),
    # text: a few lines, whatever the lengths
    ("repr(A)", REPR.format(BLOCKS, "float64")),
    ("str(C)", BLOCKS_3D),
    ("t._format_float_repr(A)", REPR.format(BLOCKS, "float64")),
    ("t._format_complex_str(C)", BLOCKS_3D),
    ("t._format_int_str(A)", BLOCKS),
    # what is really vast is refused
    ("A.tolist()", ("MemoryError", "")),
    ("t.linalg.matmul(A, B)", OVERFLOW),
]

CHILD = r"""
import os, resource, sys
if "asan" not in os.environ.get("LD_PRELOAD", ""):
    resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
import telo_hub as t
A, B, C = t.zeros((2**62, 0)), t.zeros((0, 2**62)), t.zeros((2**40, 0, 3))

def answer(r):
    if isinstance(r, t.ndarray):
        return (r.shape, r.ravel().tolist() if 0 < r.size <= 4 else None)
    if isinstance(r, list):
        return [answer(x) for x in r]
    return r

for call in sys.argv[1:]:
    try:
        result = answer(eval(call))
    except Exception as e:
        result = (type(e).__name__, str(e))
    print(repr(result), flush=True)
"""


# A call's time limit: generous for a loaded machine and the sanitizer
# build, yet nothing next to the 2**62 steps of a walk over empty lanes.
LIMIT_SECONDS = 10


def run_calls(calls):
    """Each call's answer; a call that gives none within the limit is
    "hung or died", and the calls after it run in a new child."""
    answers = {}
    while len(answers) < len(calls):
        rest = calls[len(answers):]
        child = subprocess.Popen([sys.executable, "-c", CHILD, *rest], stdout=subprocess.PIPE)
        pending = b""
        try:
            for call in rest:
                # Read the pipe itself: a buffered reader could hold lines
                # that the wait for the pipe would never see.
                while b"\n" not in pending:
                    ready, _, _ = select.select([child.stdout], [], [], LIMIT_SECONDS)
                    chunk = os.read(child.stdout.fileno(), 1 << 16) if ready else b""
                    if not chunk:
                        break
                    pending += chunk
                if b"\n" not in pending:
                    answers[call] = "hung or died"
                    break
                line, pending = pending.split(b"\n", 1)
                answers[call] = line.decode()
        finally:
            child.kill()
            child.wait()
            child.stdout.close()
    return answers


# One child answers every call (the fixture below); spread over several
# processes, the suite keeps this file's tests in one, so it starts once.
pytestmark = pytest.mark.xdist_group("vast_empty")


@pytest.fixture(scope="module")
def answers():
    return run_calls([call for call, _ in CASES])


@pytest.mark.parametrize("call, expected", CASES, ids=[call for call, _ in CASES])
def test_vast_empty_arrays_answer_at_once(answers, call, expected):
    assert answers[call] == repr(expected)

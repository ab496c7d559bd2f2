"""The module inside a process's life: a fork while work is under way, the
program's end with daemon threads still calling in, and a process short of
threads or stack. Each case runs in a child with a timeout, so a hang fails
the test as surely as an abort does."""
import os
import subprocess
import sys
import textwrap

import pytest

TIMEOUT = 120

# Two million values: enough for the pool to take each of these calls.
SETUP = """
import os, sys, threading, time
import telo_hub as t
a = t.arange(0, 2_000_000) * 1.5
"""


def run_child(script, *args, prefix=(), env=None, timeout=TIMEOUT):
    command = [*prefix, sys.executable, "-c", textwrap.dedent(SETUP) + textwrap.dedent(script), *map(str, args)]
    try:
        return subprocess.run(command, capture_output=True, text=True, timeout=timeout,
                              env=dict(os.environ, **(env or {})))
    except subprocess.TimeoutExpired:
        pytest.fail(f"the child hung for {timeout} s")


# A thread keeps the pool busy while the main thread forks: the child runs
# every call with the parent's results, though the pool's workers stayed in
# the parent.
FORK_DURING_POOLED_WORK = """
work = {"sort": lambda: t.sort(a), "map": lambda: a * 2.0, "unique": lambda: t.unique(a)}[sys.argv[1]]
calls = [lambda: a + a, lambda: t.sort(a), lambda: t.argsort(a)]
expected = [call() for call in calls]
threading.Thread(target=lambda: [work() for _ in iter(int, 1)], daemon=True).start()
time.sleep(0.2)
for _ in range(8):
    pid = os.fork()
    if pid == 0:
        os._exit(0 if all(t.array_equal(call(), e) for call, e in zip(calls, expected)) else 1)
    assert os.waitpid(pid, 0)[1] == 0, "the child's results differ"
print("done")
"""


@pytest.mark.parametrize("work", ["sort", "map", "unique"])
def test_a_child_forked_during_pooled_work_runs_every_call(work):
    child = run_child(FORK_DURING_POOLED_WORK, work)
    assert (child.returncode, child.stdout.strip()) == (0, "done"), child.stderr[-3000:]


# Daemon threads still inside native calls when the program ends: the
# process ends with the status the program chose, every time.
EXIT_WITH_DAEMONS = """
small = t.arange(0, 1000)
path = sys.argv[2]
t.save_npy(path, small)
work = {
    "save": lambda: t.save_npy(path, small),
    "load": lambda: t.load_npy(path),
    "sort": lambda: t.sort(a),
    "pooled": lambda: a * 2.0,
    "product": lambda: t.linalg.matmul(t.ones((300, 300)), t.ones((300, 300))),
}[sys.argv[1]]
for _ in range(4):
    threading.Thread(target=lambda: [work() for _ in iter(int, 1)], daemon=True).start()
time.sleep(0.3)
sys.exit(3)
"""


@pytest.mark.parametrize("work", ["save", "load", "sort", "pooled", "product"])
def test_the_program_ends_as_it_chose_with_daemon_threads_in_calls(work, tmp_path):
    for attempt in range(3):
        child = run_child(EXIT_WITH_DAEMONS, work, tmp_path / "d.npy")
        assert child.returncode == 3, (attempt, child.stderr[-3000:])
        assert "terminate" not in child.stderr, child.stderr[-3000:]


# Every pooled road at once, checked against the results of a process with
# no limit.
POOLED_CALLS = """
results = [(a + a).tolist()[-3:], t.sort(a).tolist()[-3:], t.unique(a).size,
           t.argsort(a).tolist()[-3:], t.sum(a).tolist()]
print(results)
"""

PIDS_CGROUP_ROOT = "/sys/fs/cgroup/pids"


@pytest.fixture
def pids_limit(tmp_path):
    """A pids cgroup of its own: yields a function that sets its limit and
    returns the command prefix that runs a child inside it."""
    if not os.access(PIDS_CGROUP_ROOT, os.W_OK):
        pytest.skip("no writable pids cgroup here (needs root and cgroup v1's pids controller)")
    group = os.path.join(PIDS_CGROUP_ROOT, f"telo_hub_test_{os.getpid()}_{tmp_path.name}")
    try:
        os.mkdir(group)
    except OSError as e:
        pytest.skip(f"cannot make a pids cgroup: {e}")

    def limit(most):
        with open(os.path.join(group, "pids.max"), "w") as f:
            f.write(str(most))
        return ("sh", "-c", f'echo $$ > {group}/cgroup.procs && exec "$@"', "sh")

    yield limit
    os.rmdir(group)


@pytest.mark.parametrize("most, threads", [(1, 8), (2, 8), (3, 8), (5, 4), (5, 8)])
def test_pooled_work_runs_on_the_threads_a_limit_leaves(pids_limit, most, threads):
    expected = run_child(POOLED_CALLS)
    assert expected.returncode == 0, expected.stderr[-3000:]
    child = run_child(POOLED_CALLS, prefix=pids_limit(most), env={"TELO_HUB_NUM_THREADS": str(threads)})
    assert (child.returncode, child.stdout) == (0, expected.stdout), child.stderr[-3000:]


# A calling thread with a small stack, as under `ulimit -s 128`: the pooled
# sorts keep their pending pieces in a list, not in frames of a recursion.
SMALL_STACK = """
import random
random.seed(5)
r = t.ndarray([random.random() for _ in range(2_000_000)])
ties = t.floor(r * 1000.0)
for call in (lambda: t.unique(r), lambda: t.sort(r), lambda: t.argsort(ties), lambda: t.unique(ties),
             lambda: t.partition(r, [1000, 10**6]), lambda: t.median(r), lambda: t.isin(r, ties)):
    call()
print("done")
"""


@pytest.mark.parametrize("threads", [1, 2, 8])
def test_calls_fit_a_small_stack(threads):
    child = run_child(SMALL_STACK, prefix=("sh", "-c", 'ulimit -s 128 && exec "$@"', "sh"),
                      env={"TELO_HUB_NUM_THREADS": str(threads)})
    assert (child.returncode, child.stdout.strip()) == (0, "done"), child.stderr[-3000:]

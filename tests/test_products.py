"""Products of matrices (dot, matmul, inner) on the matrix kernel: the same
bits on any number of CPUs and at any thread setting, and under a thread
limit or an address-space limit a result or an exception of the Exception
family, never a hang. Each case runs in a child process with a timeout, so
that a hang fails it; the expected bits come from this process, whose pool
and CPUs are whatever they are."""
import hashlib
import os
import subprocess
import sys

import numpy as np
import pytest

import telo_hub as t
from oracle import to_ours

TIMEOUT = 180
SANITIZED = "san" in os.environ.get("LD_PRELOAD", "")


def operands():
    """1000 × 1000 matrices (each product cut into pieces on the pool), a
    vector, products of ragged sizes (pieces that end inside the kernel's
    blocks) and a small one (one piece on the calling thread)."""
    rng = np.random.default_rng(56)
    x, y = rng.standard_normal((1000, 1000)), rng.standard_normal((1000, 1000))
    v = rng.standard_normal(1000)
    r, s = rng.standard_normal((333, 517)), rng.standard_normal((517, 259))
    return {name: to_ours(a) for name, a in
            dict(x=x, y=y, v=v, r=r, s=s, r_small=r[:40], s_small=s[:, :30], z=rng.standard_normal((6, 50, 70)),
                 w=rng.standard_normal((70, 90))).items()}


PRODUCTS = {
    "matmul": lambda o: t.linalg.matmul(o["x"], o["y"]),
    "dot": lambda o: t.linalg.dot(o["x"], o["y"]),
    "inner": lambda o: t.linalg.inner(o["x"], o["y"]),
    "transposed": lambda o: t.linalg.matmul(o["x"].T, o["y"]),
    "matrix_vector": lambda o: t.linalg.dot(o["x"], o["v"]),
    "vector_matrix": lambda o: t.linalg.dot(o["v"], o["y"]),
    "ragged": lambda o: t.linalg.matmul(o["r"], o["s"]),
    "small": lambda o: t.linalg.matmul(o["r_small"], o["s_small"]),
    "stacked": lambda o: t.linalg.matmul(o["z"], o["w"]),
}


def digest(a):
    return hashlib.sha256(bytes(memoryview(a))).hexdigest()[:16]


# The child: its CPUs and limits set as its arguments say, the products named
# after them run, one line each: the digest, or the exception's type.
CHILD = f"""
import os, resource, sys
sys.path.insert(0, {os.path.dirname(os.path.abspath(__file__))!r})
cpus, names = sys.argv[1], sys.argv[2].split(",")
if cpus:
    os.sched_setaffinity(0, {{int(c) for c in cpus.split(",")}})
import test_products as p
o = p.operands()
setup = sys.argv[3] if len(sys.argv) > 3 else ""
exec(setup)
for name in names:
    try:
        print(name, p.digest(p.PRODUCTS[name](o)), flush=True)
    except Exception as e:
        print(name, type(e).__name__, e, flush=True)
"""


def run_child(names, cpus="", setup="", env=None):
    done = subprocess.run([sys.executable, "-c", CHILD, cpus, ",".join(names), setup], capture_output=True,
                          text=True, timeout=TIMEOUT, env=dict(os.environ, **(env or {})))
    assert done.returncode == 0, done.stderr[-3000:]
    assert "internal fault" not in done.stderr, done.stderr[-3000:]
    return dict(line.split(" ", 1) for line in done.stdout.splitlines())


@pytest.fixture(scope="module")
def expected():
    o = operands()
    return {name: digest(product(o)) for name, product in PRODUCTS.items()}


# ------------------------------------------------------------------ same bits

def settings():
    cpus = sorted(os.sched_getaffinity(0))
    yield "one_cpu", ",".join(map(str, cpus[:1])), {}
    yield "two_cpus", ",".join(map(str, cpus[:2])), {}
    yield "three_cpus", ",".join(map(str, cpus[:3])), {}
    for threads in (1, 3, 8):
        yield f"pool_{threads}", "", {"TELO_HUB_NUM_THREADS": str(threads)}
    yield "openblas_1", "", {"OPENBLAS_NUM_THREADS": "1"}
    yield "vector_cap", "", {"TELO_HUB_CPU": "baseline"}
    yield "openblas_8_pool_2", "", {"OPENBLAS_NUM_THREADS": "8", "OMP_NUM_THREADS": "8", "TELO_HUB_NUM_THREADS": "2"}


SETTINGS = {name: (cpus, env) for name, cpus, env in settings()}


@pytest.mark.parametrize("setting", SETTINGS)
def test_same_bits_on_any_cpus_and_thread_setting(expected, setting):
    """A product's bits depend on the shapes alone: not on the CPUs the
    process may run on (as `taskset` sets them), nor on the pool's size,
    nor on the library's own thread variables."""
    cpus, env = SETTINGS[setting]
    got = run_child(list(PRODUCTS), cpus=cpus, env=env)
    assert got == expected


# ------------------------------------------------------------------ address space

# The limit is set just before the first product, so the library is loaded
# under it too; the room is what the process may map beyond what it maps.
LIMIT_AS = """
with open("/proc/self/status") as f:
    size = next(int(line.split()[1]) << 10 for line in f if line.startswith("VmSize:"))
resource.setrlimit(resource.RLIMIT_AS, (size + ROOM_MB * 2**20, resource.RLIM_INFINITY))
"""


@pytest.mark.skipif(SANITIZED, reason="a sanitizer reserves its shadow memory beyond any address-space limit")
@pytest.mark.parametrize("threads", ["8", "2"])
@pytest.mark.parametrize("room_mb", [8, 40, 100, 150, 200, 300, 400, 600])
def test_products_under_an_address_space_limit(expected, room_mb, threads):
    """Under RLIMIT_AS each product returns its usual bits or raises
    MemoryError; it never hangs, and never ends the process."""
    names = ["matmul", "dot", "inner", "matrix_vector", "ragged"]
    got = run_child(names, setup=LIMIT_AS.replace("ROOM_MB", str(room_mb)), env={"TELO_HUB_NUM_THREADS": threads})
    assert set(got) == set(names)
    for name, result in got.items():
        assert result == expected[name] or result.startswith("MemoryError"), (name, result)
    if room_mb >= 200:
        assert got == {name: expected[name] for name in names}


@pytest.mark.skipif(SANITIZED, reason="a sanitizer reserves its shadow memory beyond any address-space limit")
def test_a_library_without_room_to_load_is_a_memory_error(expected):
    """With too little address space left to load the kernel's library, a
    product raises MemoryError saying so; once the limit is lifted, the next
    product loads it."""
    lift = "resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))"
    setup = (LIMIT_AS.replace("ROOM_MB", "40") + "\ntry:\n    p.PRODUCTS['matmul'](o)\nexcept MemoryError as e:\n"
             "    print('first', 'MemoryError', e)\n" + lift)
    got = run_child(["matmul"], setup=setup)
    assert got["first"].startswith("MemoryError not enough address space to load the matrix kernel's library")
    assert got["matmul"] == expected["matmul"]


# ------------------------------------------------------------------ threads

def pids_cgroup_root():
    """A folder under which a cgroup with a pids limit can be made (cgroup v1's
    pids hierarchy, or v2's root with the pids controller on), or None."""
    v1 = "/sys/fs/cgroup/pids"
    if os.path.exists(os.path.join(v1, "cgroup.procs")) and os.access(v1, os.W_OK):
        return v1
    v2 = "/sys/fs/cgroup"
    try:
        with open(os.path.join(v2, "cgroup.subtree_control")) as f:
            if "pids" in f.read().split() and os.access(v2, os.W_OK):
                return v2
    except OSError:
        pass
    return None


@pytest.fixture
def pids_cgroup():
    root = pids_cgroup_root()
    if root is None:
        pytest.skip("no cgroup pids controller to write here (it needs root and a pids hierarchy); as root "
                    "RLIMIT_NPROC does not bind")
    path = os.path.join(root, f"telo_hub_products_{os.getpid()}")
    os.mkdir(path)
    try:
        yield path
    finally:
        os.rmdir(path)


# After the set-up the child's own threads are the only ones it may have:
# pids.max is its thread count now plus `extra`.
LIMIT_THREADS = """
if warm:
    big = t.arange(0, 2_000_000)
    for _ in range(20):
        big + big
with open(CGROUP + "/pids.max", "w") as f:
    f.write(str(len(os.listdir("/proc/self/task")) + EXTRA))
with open(CGROUP + "/cgroup.procs", "w") as f:
    f.write(str(os.getpid()))
"""


@pytest.mark.parametrize("threads, warm", [("1", False), ("4", True), ("8", True)],
                         ids=["pool_1", "pool_4_started", "pool_8_started"])
@pytest.mark.parametrize("extra", [0, 1, 2])
def test_products_under_a_thread_limit(expected, pids_cgroup, threads, warm, extra):
    """With no thread to spare or a few (cgroup pids.max), products run on
    the threads the process has and give their usual bits: the kernel's
    library starts no thread of its own. (The pool's own starts under such a
    limit are the pool's matter; here its threads start before the limit.)"""
    names = ["matmul", "inner", "matrix_vector", "ragged", "small"]
    setup = (f"warm = {warm}\nt = p.t\n" +
             LIMIT_THREADS.replace("CGROUP", repr(pids_cgroup)).replace("EXTRA", str(extra)))
    got = run_child(names, setup=setup, env={"TELO_HUB_NUM_THREADS": threads})
    assert got == {name: expected[name] for name in names}

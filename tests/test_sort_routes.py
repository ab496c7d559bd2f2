"""Which route the sort engine takes: every route of the table in
src/README.md is reached by the input meant for it, at the size, pool size
and vector path it needs, and a try that gives up hands the input on to the
next route. The sizes are read from the engine's own limits
(telo_hub._sort_limits()), so they stay on the side of a limit they are
meant for. The route changes only the time a call takes; the bytes are
checked by the other suites."""
import functools
import json

import pytest

import telo_hub as t
from child import run_python

LIMITS = t._sort_limits()
ONE_POOL = LIMITS["kParallelSortMin"]             # from here on a sort may go to the pool
SAMPLE_SORT = LIMITS["kF64PoolSizes.sample_sort_min"]
COPY_RUN = LIMITS["kCopyRunMin"]
FEW_ON_POOL = LIMITS["kFewOnPoolMin"]
SPLIT = LIMITS["kPivotSplitMin"]
ARG_SAMPLED = LIMITS["kArgSampledMin"]
ARG_POOL_SPLIT = LIMITS["kArgPoolSplitMin"]
GROUPED = LIMITS["kGroupedKthMost"]
COPY_SELECT = LIMITS["kCopySelect"]
KEYED_LANE = LIMITS["kKeyedLane"]
UNIQUE_POOL = LIMITS["kBitsPoolSizes[avx2].sample_sort_min"]
UNIQUE_POOL_AVX512 = LIMITS["kBitsPoolSizes[avx512].sample_sort_min"]


def module_takes_avx512():
    """Whether the module's widest path is AVX-512, by its own rule (F, DQ,
    VL and BW, and BMI2)."""
    try:
        with open("/proc/cpuinfo") as info:
            flags = next((set(line.split(":", 1)[1].split()) for line in info if line.startswith("flags")), set())
    except OSError:
        return False
    return {"avx512f", "avx512dq", "avx512vl", "avx512bw", "bmi2"} <= flags


# The widest path (no cap), for the cases of AVX-512's own limits; they
# are skipped on processors without it.
WIDEST = ""
AVX512 = pytest.mark.skipif(not module_takes_avx512(), reason="the processor has no AVX-512")

CALLS = {
    "sort": "t.sort(a)",
    "argsort": "t.argsort(a)",
    "unique": "t.unique(a)",
    "sort_complex": "t.sort_complex(a)",
    # Lanes along the last axis: the route of the first lane.
    "sort, 2 lanes": "t.sort(t.ndarray([x.tolist(), x.tolist()]))",
    "argsort, 2 lanes": "t.argsort(t.ndarray([x.tolist(), x.tolist()]))",
    # Partitions at the middle, at none, at two places, at as many places
    # as the groups take and at one more.
    "partition": "t.partition(a, [n // 2])",
    "partition, no k": "t.partition(a, [])",
    "partition, 2 k": "t.partition(a, [n // 4, n // 2])",
    "partition, most grouped k": f"t.partition(a, list(range({GROUPED})))",
    "partition, more k": f"t.partition(a, list(range({GROUPED + 1})))",
    "partition, 2 lanes": "t.partition(t.ndarray([x.tolist(), x.tolist()]), [n // 2])",
    "argpartition": "t.argpartition(a, [n // 2])",
    "argpartition, no k": "t.argpartition(a, [])",
    "argpartition, 2 k": "t.argpartition(a, [n // 4, n // 2])",
    "argpartition, 2 lanes": "t.argpartition(t.ndarray([x.tolist(), x.tolist()]), [n // 2])",
}

# (function, input, n, pool size, vector path, route). The split around a
# pivot, argsort's ranking of few keys, the count's kernels and
# argpartition's keyed items need AVX2:
# those cases name the path, and the baseline path shows the route taken
# without it. Unique's pool limit of the widest path, AVX-512, is checked
# there (WIDEST). sort_complex and the lanes sort where the values lie, which
# the one-thread take does in place. The inputs are the shared catalogue's
# (sort_inputs.py).
CASES = [
    # Sorts of doubles.
    ("sort", "uniform", 1000, 8, "avx2", "serial"),
    ("sort", "uniform", ONE_POOL - 1, 8, "avx2", "serial"),
    ("sort", "two values, -1 and 1", 10_000, 1, "avx2", "serial_few_keys"),
    ("sort", "two values, -1 and 1", FEW_ON_POOL - 1, 8, "avx2", "serial_few_keys"),
    ("sort", "+-0.0 only", 10_000, 1, "avx2", "serial"),
    ("sort", "uniform", SPLIT, 1, "avx2", "serial_split"),
    ("sort", "uniform", SPLIT, 1, "baseline", "serial"),
    ("sort", "uniform", SAMPLE_SORT - 1, 8, "avx2", "serial_split"),
    ("sort", "uniform", SAMPLE_SORT, 8, "avx2", "pool_sample_sort"),
    ("sort", "uniform", SAMPLE_SORT, 2, "avx2", "pool_ranges"),
    ("sort", "ten values", FEW_ON_POOL, 8, "avx2", "pool_few_keys"),
    ("sort", "presorted", COPY_RUN, 8, "avx2", "pool_run"),
    ("sort", "reversed", COPY_RUN, 2, "avx2", "pool_run"),
    ("sort", "presorted", COPY_RUN - 1, 8, "avx2", "pool_sample_sort"),
    ("sort_complex", "two values, -1 and 1", 10_000, 1, "avx2", "serial"),
    ("sort_complex", "uniform", SAMPLE_SORT, 8, "avx2", "pool_sample_sort"),
    ("sort, 2 lanes", "two values, -1 and 1", 10_000, 8, "avx2", "serial"),
    # Argsort.
    ("argsort", "presorted", 1000, 1, "avx2", "arg_runs"),
    ("argsort", "reversed", ARG_SAMPLED, 8, "avx2", "arg_runs"),
    ("argsort", "uniform", ARG_SAMPLED - 1, 1, "avx2", "arg_whole"),
    ("argsort", "few swaps", ARG_SAMPLED, 1, "avx2", "arg_nearly_in_order"),
    ("argsort", "uniform", ARG_SAMPLED, 1, "avx2", "arg_whole"),
    ("argsort", "two values", ARG_SAMPLED, 1, "avx2", "arg_few_keys"),
    ("argsort", "ten values and strays", ARG_SAMPLED, 1, "baseline", "arg_ranges"),
    ("argsort", "ten values", ARG_SAMPLED, 1, "avx2", "arg_ranges"),
    ("argsort", "ten values", ARG_SAMPLED, 1, "baseline", "arg_few_keys"),
    ("argsort", "ten values", ARG_POOL_SPLIT, 1, "avx2", "arg_few_keys"),
    ("argsort", "decimals, 3 digits", ARG_POOL_SPLIT - 1, 1, "avx2", "arg_numbered"),
    ("argsort", "near +-DBL_MAX", ARG_SAMPLED, 1, "avx2", "arg_clusters"),
    ("argsort", "uniform", ARG_POOL_SPLIT, 8, "avx2", "arg_ranges"),
    ("argsort, 2 lanes", "uniform", ARG_POOL_SPLIT, 8, "avx2", "arg_whole"),
    # Unique of bit patterns.
    ("unique", "uniform", ONE_POOL - 1, 8, "avx2", "unique_serial"),
    ("unique", "ten values", ONE_POOL, 1, "avx2", "unique_few_keys"),
    ("unique", "zeros in normals", ONE_POOL, 8, "avx2", "unique_around_heavy"),
    ("unique", "uniform", COPY_RUN, 1, "avx2", "unique_serial"),
    ("unique", "uniform", COPY_RUN, 8, "avx2", "unique_sorted"),
    ("unique", "uniform", UNIQUE_POOL - 1, 8, "avx2", "unique_serial"),
    ("unique", "uniform", UNIQUE_POOL, 8, "avx2", "unique_sorted"),
    ("unique", "uniform", UNIQUE_POOL_AVX512 - 1, 8, WIDEST, "unique_serial"),
    ("unique", "uniform", UNIQUE_POOL_AVX512, 8, WIDEST, "unique_sorted"),
    ("unique", "uniform", ONE_POOL, 2, WIDEST, "unique_sorted"),
    # Partition, a lane at a time on this thread.
    ("partition", "uniform", COPY_SELECT, 1, "avx2", "part_copy_select"),
    ("partition", "uniform", COPY_SELECT + 1, 1, "avx2", "part_bracket"),
    ("partition", "uniform", COPY_SELECT + 1, 1, "baseline", "part_bracket"),
    ("partition", "presorted", COPY_SELECT + 1, 1, "avx2", "part_as_is"),
    ("partition, no k", "uniform", 1000, 1, "avx2", "part_as_is"),
    ("partition, 2 k", "uniform", 1000, 1, "avx2", "part_many_kth"),
    ("partition, most grouped k", "uniform", 1000, 1, "avx2", "part_many_kth"),
    ("partition, more k", "uniform", 1000, 1, "avx2", "part_sorted_keys"),
    ("partition, 2 lanes", "uniform", COPY_SELECT + 1, 1, "avx2", "part_bracket"),
    # Argpartition: the keyed items from kKeyedLane values on AVX2, unless
    # the lane's sample shows ties or long runs.
    ("argpartition", "uniform", 1, 1, "avx2", "argpart_as_is"),
    ("argpartition, no k", "uniform", 1000, 1, "avx2", "argpart_as_is"),
    ("argpartition", "uniform", KEYED_LANE - 1, 1, "avx2", "argpart_quickselect"),
    ("argpartition", "uniform", KEYED_LANE, 1, "avx2", "argpart_keyed"),
    ("argpartition", "uniform", KEYED_LANE, 1, "baseline", "argpart_quickselect"),
    ("argpartition", "presorted", KEYED_LANE, 1, "avx2", "argpart_quickselect"),
    ("argpartition", "ten values", KEYED_LANE, 1, "avx2", "argpart_quickselect"),
    ("argpartition, 2 k", "uniform", KEYED_LANE, 1, "avx2", "argpart_quickselect"),
    ("argpartition, 2 lanes", "uniform", KEYED_LANE, 1, "avx2", "argpart_keyed"),
]


@functools.lru_cache(maxsize=None)
def routes_in_child(threads, cpu):
    """The route of each case of one pool size and vector path, in one
    fresh process (the pool reads its size once)."""
    cases = [(f, kind, n) for f, kind, n, th, path, _ in CASES if (th, path) == (threads, cpu)]
    script = f"""
import json
import telo_hub as t
from sort_inputs import make
routes = []
for function, kind, n in {cases!r}:
    x = make(kind, n)
    a = t.ndarray(x.tolist())
    eval({CALLS!r}[function])
    routes.append(t._last_sort_route())
print(json.dumps(routes))
"""
    routes = json.loads(run_python(script, TELO_HUB_NUM_THREADS=str(threads), TELO_HUB_CPU=cpu))
    return dict(zip(cases, routes))


@pytest.mark.parametrize("function, kind, n, threads, cpu, route",
                         [pytest.param(*case, marks=AVX512) if case[4] == WIDEST else case for case in CASES],
                         ids=[f"{f}-{kind}-{n}-{th}thr-{cpu or 'widest'}" for f, kind, n, th, cpu, _ in CASES])
def test_each_route_is_reached_by_its_input(function, kind, n, threads, cpu, route):
    assert routes_in_child(threads, cpu)[(function, kind, n)] == route


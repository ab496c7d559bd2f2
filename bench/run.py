"""Runs every benchmark case beside numpy and prints the tables.

    python bench/run.py [--quick] [-k TEXT] [--shape TEXT] [--stat min|median] [--only SECTION ...]

Sections: the main table (each case at each size, in this process, then a
summary at the largest size and at 10 elements: the geometric mean of the
ratios and every row slower than numpy with its cause), thread
scaling (parallel cases at several pool sizes, one child process per pool
size because the pool reads its size once), memory (peak resident memory
added by one large operation and what is left after its loop, one child per
case and side), cold (the first call in a fresh process beside the warm
loop) and bandwidth (streaming operations beside numpy's copy), and shapes (the sort
family on the input shapes of bench/sort_shapes.py, one child process per pool
size and vector path).
"""

from __future__ import annotations

import argparse
import importlib
import json
import math
import os
import pathlib
import platform
import re
import statistics
import subprocess
import sys
import time

REPO = pathlib.Path(__file__).resolve().parent.parent
if str(REPO) not in sys.path:
    sys.path.insert(0, str(REPO))

from bench import harness  # noqa: E402
from bench.harness import Case  # noqa: E402

THREADS_VARIABLE = "TELO_HUB_NUM_THREADS"
SECTIONS = ("main", "threads", "memory", "cold", "bandwidth", "shapes")
# The other sections need fresh processes, each paying for its set-up again.
QUICK_SECTIONS = ("main", "bandwidth")
CHILD_TIMEOUT = 300
# A case's smallest size counts as "10 elements" in the summary up to here
# (the FFT's smallest length is 16).
SMALL_LIMIT = 16
# Rows that stay behind numpy for reasons fixed by what our functions
# return or call, so they carry no target.
BY_DESIGN = [
    ["a < b", "comparisons return f64 arrays of 0.0 and 1.0, eight times the bytes of numpy's bool result"],
    ["power", "every element is the C library's pow (about 9 ns per element), whose bits the results keep"],
]
IDLE_SECONDS = 1.1
# The shapes table's children each time the whole family on every shape.
SHAPES_TIMEOUT = 3600
# numpy's dispatch targets above AVX2, taken out to hold its side to AVX2.
AVX512_FEATURES = "X86_V4 AVX512_ICL AVX512_SPR"
# What one large call may add beyond its result, unless its case names more.
MEMORY_SLACK = 4 * 2**20
# The size at which a case measured only for its memory settles (see settle).
SETTLE_SIZE = 10


# ------------------------------------------------------------------ discovery

class CaseFile:
    def __init__(self, stem: str, cases: list[Case], error: str | None = None):
        self.stem, self.cases, self.error = stem, cases, error


def discover(filters: list[str]) -> list[CaseFile]:
    found = []
    for path in sorted((REPO / "bench" / "cases").glob("*.py")):
        if path.stem.startswith("_"):
            continue
        try:
            module = importlib.import_module(f"bench.cases.{path.stem}")
            cases = list(getattr(module, "CASES"))
        except Exception as exc:  # noqa: BLE001 - one broken file must not stop the run
            found.append(CaseFile(path.stem, [], f"{type(exc).__name__}: {exc}"))
            continue
        if filters:
            cases = [c for c in cases if any(f in c.name or f in path.stem for f in filters)]
        found.append(CaseFile(path.stem, cases))
    return found


def find_case(stem: str, name: str) -> Case:
    module = importlib.import_module(f"bench.cases.{stem}")
    for case in module.CASES:
        if case.name == name:
            return case
    raise LookupError(f"no case {name!r} in {stem}")


def skipped_text(exc: AttributeError) -> str:
    missing = re.search(r"has no attribute '([^']+)'", str(exc))
    return f"skipped: {missing.group(1) if missing else exc} is missing"


def setup_case(case: Case, n: int):
    """(ours, numpy's) or a string saying why the case cannot run."""
    try:
        return case.setup(n)
    except AttributeError as exc:
        return skipped_text(exc)
    except Exception as exc:  # noqa: BLE001 - reported in the table
        return f"error in setup: {type(exc).__name__}: {exc}"


# ------------------------------------------------------------------ formatting

def fmt_time(seconds: float | None) -> str:
    if seconds is None or math.isnan(seconds):
        return "-"
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6)):
        if seconds >= scale:
            return f"{seconds / scale:.3g} {unit}"
    return f"{seconds / 1e-9:.3g} ns"


def fmt_ratio(ratio: float | None) -> str:
    return "-" if ratio is None else f"{ratio:.3g}"


def fmt_mb(nbytes: float | None) -> str:
    return "-" if nbytes is None else f"{nbytes / 2**20:.1f}"


def fmt_size(n: int) -> str:
    if n >= 10 and n == 10 ** round(math.log10(n)):
        return f"1e{round(math.log10(n))}"
    return str(n)


def verdict(ratio: float | None, target: float | None) -> str:
    if ratio is None or target is None:
        return ""
    return "ok" if ratio <= target else "MISS"


def print_table(title: str, headers: list[str], rows: list[list[str]], notes: list[str] = ()) -> None:
    print(f"\n## {title}\n")
    widths = [len(h) for h in headers]
    for row in rows:
        for i, cell in enumerate(row[: len(headers)]):
            widths[i] = max(widths[i], len(cell))

    def line(cells):
        return "| " + " | ".join(c.ljust(w) for c, w in zip(cells, widths)) + " |"

    print(line(headers))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for row in rows:
        if len(row) < len(headers):  # a note spanning the row
            row = row + [""] * (len(headers) - len(row))
        print(line(row))
    for note in notes:
        print(f"\n{note}")
    sys.stdout.flush()


# ------------------------------------------------------------------ children

def run_child(request: dict, threads: int | None = None, env: dict | None = None,
              timeout: int = CHILD_TIMEOUT) -> dict:
    env = {**os.environ, **(env or {})}
    if threads is not None:
        env[THREADS_VARIABLE] = str(threads)
    try:
        done = subprocess.run([sys.executable, str(pathlib.Path(__file__).resolve()), "--child", json.dumps(request)],
                              env=env, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return {"error": f"child timed out after {timeout} s"}
    for line in reversed(done.stdout.splitlines()):
        if line.startswith("{"):
            return json.loads(line)
    tail = (done.stderr.strip().splitlines() or ["no output"])[-1]
    return {"error": f"child failed (exit {done.returncode}): {tail}"}


def memory_pair(stem: str, case: Case, n: int, loops: int) -> tuple[dict, str | None]:
    """Each side's memory probe of the case at size n, each in a fresh
    process; with the text of why not, where one side could not run."""
    got = {side: run_child({"kind": "memory", "stem": stem, "case": case.name, "size": n, "side": side,
                            "loops": loops})
           for side in ("ours", "numpy")}
    bad = next((r for r in got.values() if "added_peak" not in r), None)
    return got, bad and (bad.get("skipped") or bad.get("error", "?"))


def child_main(request: dict) -> dict:
    kind = request["kind"]
    if kind == "time":
        return {name: time_in_child(stem, name, request) for stem, name in request["cases"]}
    if kind == "shapes":
        return shapes_in_child(request)
    case = find_case(request["stem"], request["case"])
    n = request["size"]
    made = setup_case(case, n)
    if isinstance(made, str):
        return {"skipped": made}
    ours, theirs = made
    fn = ours if request["side"] == "ours" else theirs
    if kind == "cold":
        settle(setup_case(case, min(case.sizes)), request["side"])
        return {"seconds": harness.time_once(fn)}
    if kind == "memory":
        return memory_probe(fn, made_small=setup_case(case, min(case.sizes, default=SETTLE_SIZE)),
                            side=request["side"], loops=request["loops"])
    raise ValueError(kind)


def time_in_child(stem: str, name: str, request: dict) -> dict:
    case = find_case(stem, name)
    made = setup_case(case, max(case.sizes))
    if isinstance(made, str):
        return {"skipped": made}
    try:
        a, b = harness.measure_pair(*made, budget=request["budget"], min_reps=request["min_reps"])
    except AttributeError as exc:
        return {"skipped": skipped_text(exc)}
    return {"ours": a.value(request["stat"]), "numpy": b.value(request["stat"])}


def shape_goal(function: str, n: int) -> float | None:
    """The ratio each cell of the shapes table must reach."""
    if function.startswith(("partition", "argpartition")):
        return 1.5 if n == 1_000_000 else None
    if function.startswith("partition, "):  # several positions: the growth too
        return 1.5 if n >= 1_000_000 else None
    if function.startswith("lexsort"):
        return 1.5 if n == 1_000_000 else None
    return 1.2 if n < 1_000_000 else 1.0


def shapes_in_child(request: dict) -> dict:
    """Every function of the sort family on every shape and size asked for:
    (ours, numpy's) seconds by "function|shape|size"."""
    import numpy as np
    import telo_hub as t

    from bench import sort_shapes

    times = {}
    for shape in request["shapes"]:
        names, sizes = sort_shapes.plan(shape)
        for n in request["sizes"]:
            if n not in sizes:
                continue
            x = sort_shapes.SHAPES[shape](n, np.random.default_rng(n))
            a = harness.ours_array(x)
            for name, ours, theirs in sort_shapes.functions(t):
                if name not in request["functions"] or name not in names:
                    continue
                a_side, b_side = harness.measure_pair(lambda: ours(a), lambda: theirs(x), budget=request["budget"],
                                                      min_reps=request["min_reps"], max_reps=request["max_reps"])
                times[f"{name}|{shape}|{n}"] = (a_side.value(request["stat"]), b_side.value(request["stat"]))
            del a
    return {"times": times, "ours_path": vector_path_ours(), "numpy_path": vector_path_numpy()}


def settle(made_small, side: str) -> None:
    """A second of idleness, then one small call of the same operation: the
    next use at which our cache of freed buffers gives back what it held (so
    buffers freed by the set-up do not serve the first call)."""
    time.sleep(IDLE_SECONDS)
    if not isinstance(made_small, str):
        (made_small[0] if side == "ours" else made_small[1])()


def memory_probe(fn, made_small, side: str, loops: int) -> dict:
    """Peak resident memory added by one call, then the resident memory left
    after a loop of calls whose results are dropped, and again after a second
    of idleness followed by one small call (the point where a cache of freed
    buffers gives idle memory back). The first call's time is the cold
figure at this process's pool size."""
    import gc

    gc.collect()
    settle(made_small, side)
    exact = harness.reset_peak_rss()
    start = harness.rss_bytes()
    began = time.perf_counter()
    result = fn()
    first_call = time.perf_counter() - began
    peak = harness.peak_rss_bytes()
    result_bytes = harness.result_nbytes(result)
    del result
    for _ in range(loops):
        fn()
    after_loop = harness.rss_bytes()
    if side == "ours":
        settle(made_small, side)
    after_idle = harness.rss_bytes()
    return {"first_call": first_call, "added_peak": peak - start, "result": result_bytes, "exact_peak": exact,
            "after_loop": after_loop - start, "after_idle": after_idle - start}


def vector_path_ours() -> str:
    """The path the module takes, by its own rule: the widest the processor
    offers (AVX-512 wants F, DQ, VL and BW together), capped by TELO_HUB_CPU."""
    flags = set()
    try:
        with open("/proc/cpuinfo") as info:
            flags = next((set(line.split(":", 1)[1].split()) for line in info if line.startswith("flags")), set())
    except OSError:
        pass
    widest = "baseline"
    if "avx2" in flags:
        widest = "avx512" if {"avx512f", "avx512dq", "avx512vl", "avx512bw"} <= flags else "avx2"
    cap = os.environ.get("TELO_HUB_CPU")
    path = "baseline" if cap == "baseline" else "avx2" if cap == "avx2" and widest == "avx512" else widest
    return f"{path} ({f'TELO_HUB_CPU={cap}' if cap else 'no TELO_HUB_CPU cap'})"


def vector_path_numpy() -> str:
    """The widest of numpy's dispatch targets this process runs, after
    NPY_DISABLE_CPU_FEATURES has taken its own out."""
    try:
        from numpy._core import _multiarray_umath as umath
    except ImportError:
        return "unknown (no numpy._core)"
    enabled = [t for t in umath.__cpu_dispatch__ if umath.__cpu_features__.get(t)]
    widest = enabled[-1] if enabled else f"baseline {' '.join(umath.__cpu_baseline__)}"
    disabled = os.environ.get("NPY_DISABLE_CPU_FEATURES")
    return (f"{widest} (dispatch targets on: {' '.join(enabled) or 'none'}; "
            f"{f'NPY_DISABLE_CPU_FEATURES={disabled}' if disabled else 'no NPY_DISABLE_CPU_FEATURES'})")


# ------------------------------------------------------------------ sections

class Runner:
    def __init__(self, args):
        self.args = args
        self.quick = args.quick
        self.budget = 0.03 if self.quick else 0.3
        self.min_reps = 3 if self.quick else 7
        # A first call in a fresh process depends on what the kernel has at
        # hand (free huge pages), so the full run takes the median of three.
        self.cold_runs = 1 if self.quick else 3
        self.cores = os.cpu_count() or 1
        self.pool_default = int(os.environ.get(THREADS_VARIABLE, "0") or 0) or self.cores
        self.files = discover(args.k)
        self.main_results: dict[tuple[str, int], tuple[float, float]] = {}
        self.warm: dict[tuple[str, int], dict] = {}
        self.cold_at_default: dict[str, dict] = {}

    def all_cases(self):
        for f in self.files:
            for case in f.cases:
                yield f.stem, case

    def header(self) -> None:
        import numpy

        try:
            thp = pathlib.Path("/sys/kernel/mm/transparent_hugepage/enabled").read_text().strip()
        except OSError:
            thp = "unknown"
        blas = {k: v for k, v in os.environ.items() if k.startswith("OPENBLAS")}
        print("# Benchmarks beside numpy")
        print(f"\ncores (nproc): {self.cores}; pool size of the main table: {self.pool_default}; "
              f"python {platform.python_version()}; numpy {numpy.__version__}; "
              f"transparent huge pages: {thp}; numpy's environment: {blas or 'no OPENBLAS_* set'}; "
              f"statistic: {self.args.stat} of the repetitions; {'quick' if self.quick else 'full'} run; "
              f"load average at the start: {os.getloadavg()[0]:.1f} (other work on the machine widens "
              f"the spread of the parallel figures)")
        print(f"\nvector paths: ours {vector_path_ours()}; numpy's {vector_path_numpy()}")

    def main_table(self) -> None:
        rows = []
        for f in self.files:
            if f.error:
                rows.append([f.stem, "", f"case file not loaded: {f.error}"])
            for case in f.cases:
                for n in case.sizes:
                    made = setup_case(case, n)
                    if isinstance(made, str) and made.startswith("skipped"):
                        rows.append([case.name, "all", made])
                        break
                    if isinstance(made, str):
                        rows.append([case.name, fmt_size(n), made])
                        continue
                    try:
                        a, b = harness.measure_pair(*made, budget=self.budget, min_reps=self.min_reps)
                    except AttributeError as exc:
                        rows.append([case.name, "all", skipped_text(exc)])
                        break
                    except Exception as exc:  # noqa: BLE001
                        rows.append([case.name, fmt_size(n), f"error: {type(exc).__name__}: {exc}"])
                        continue
                    ours, theirs = a.value(self.args.stat), b.value(self.args.stat)
                    self.main_results[(case.name, n)] = (ours, theirs)
                    ratio = ours / theirs
                    target = case.target_at(n, self.pool_default)
                    rows.append([case.name, fmt_size(n), fmt_time(ours), fmt_time(theirs), fmt_ratio(ratio),
                                 fmt_ratio(target) if target else "", verdict(ratio, target)])
                    del made
        print_table(f"Time per call (pool size {self.pool_default})",
                    ["operation", "size", "ours", "numpy", "ours/numpy", "target", ""], rows,
                    ["Targets apply at the largest size, and at a smaller one where the row shows one; MISS marks a "
                     "ratio above its target."])

    def summary(self) -> None:
        """At the largest size of each case and at its smallest (10 elements,
        or the nearest size a case has below SMALL_LIMIT): the geometric mean
        of the ratios, and every row slower than numpy with its cause."""
        for title, pick, cause_of in (("the largest size", max, lambda c: c.cause),
                                      ("10 elements", min, lambda c: c.small_cause or c.cause)):
            ratios, behind = [], []
            for _, case in self.all_cases():
                if not case.sizes:
                    continue
                n = pick(case.sizes)
                if pick is min and n > SMALL_LIMIT or (case.name, n) not in self.main_results:
                    continue
                ours, theirs = self.main_results[(case.name, n)]
                ratios.append(ours / theirs)
                if ours > theirs:
                    behind.append([case.name, fmt_size(n), fmt_ratio(ours / theirs),
                                   cause_of(case) or "no cause recorded"])
            if not ratios:
                continue
            mean = math.exp(sum(math.log(r) for r in ratios) / len(ratios))
            print_table(f"Summary at {title}: geometric mean of ours/numpy over {len(ratios)} rows = "
                        f"{fmt_ratio(mean)}; the rows above 1.0",
                        ["operation", "size", "ours/numpy", "cause"], behind)
        print_table("Slower than numpy by design (no target)", ["operation", "why"], BY_DESIGN,
                    ["At 1e5, below the pool threshold, they run on one thread and stay behind numpy for these "
                     "reasons (see their rows); they carry no target."])

    def pool_sizes(self) -> list[int]:
        sizes = [1, self.cores] if self.quick else [1, 2, 4, self.cores]
        return sorted({s for s in sizes if s <= self.cores} | {self.cores})

    def thread_table(self) -> None:
        cases = [(stem, c) for stem, c in self.all_cases() if c.parallel or c.cold]
        if not cases:
            return
        pools = self.pool_sizes()
        results: dict[tuple[str, int], dict] = {}
        for pool in pools:
            if self.quick and pool == self.pool_default and self.main_results:
                # The main table ran at this pool size already.
                for _, case in cases:
                    measured = self.main_results.get((case.name, max(case.sizes)))
                    results[(case.name, pool)] = ({"ours": measured[0], "numpy": measured[1]} if measured
                                                  else {"skipped": "not measured"})
                continue
            got = run_child({"kind": "time", "cases": [[stem, c.name] for stem, c in cases],
                             "budget": self.budget, "min_reps": self.min_reps, "stat": self.args.stat}, threads=pool)
            for _, case in cases:
                results[(case.name, pool)] = got.get(case.name, got)
        self.warm = results
        rows = []
        for stem, case in cases:
            cells = [case.name, fmt_size(max(case.sizes))]
            for pool in pools:
                r = results[(case.name, pool)]
                if "ours" in r:
                    ratio = r['ours'] / r['numpy']
                    cell = f"{fmt_ratio(ratio)} ({fmt_time(r['ours'])})"
                    if pool in case.pool_targets and pool != pools[-1]:
                        cell += f" {verdict(ratio, case.pool_targets[pool])} at {fmt_ratio(case.pool_targets[pool])}"
                    cells.append(cell)
                else:
                    cells.append(r.get("skipped") or r.get("error", "?"))
            top = results[(case.name, pools[-1])]
            ratio = top["ours"] / top["numpy"] if "ours" in top else None
            target = case.pool_target(pools[-1])
            cells += [fmt_ratio(target) if target else "", verdict(ratio, target)]
            rows.append(cells)
        print_table("Thread scaling: ours/numpy (our time) at each pool size, one fresh process per pool size",
                    ["operation", "size"] + [f"{p} thread{'s' if p > 1 else ''}" for p in pools] + ["target", ""],
                    rows, ["numpy runs in the same process at each size, so its time is measured afresh "
                           "beside every column; the target applies at all cores, and where a column shows "
                           "one, at that pool size."
                           + (" Quick run: the all-cores column repeats the main table." if self.quick else "")])

    def memory_table(self) -> None:
        cases = [(stem, c) for stem, c in self.all_cases() if c.parallel or c.cold]
        if not cases:
            return
        rows = []
        exact = True
        loops = 5 if self.quick else 20
        for stem, case in cases:
            n = max(case.sizes)
            got, why_not = memory_pair(stem, case, n, loops)
            if why_not:
                rows.append([case.name, fmt_size(n), why_not])
                continue
            o, p = got["ours"], got["numpy"]
            self.cold_at_default[case.name] = got
            exact = exact and o["exact_peak"] and p["exact_peak"]
            extra = o["added_peak"] - o["result"]
            allowed = max(MEMORY_SLACK, case.working_results * o["result"])
            rows.append([case.name, fmt_size(n), fmt_mb(o["result"]), fmt_mb(o["added_peak"]),
                         fmt_mb(p["added_peak"]), fmt_mb(extra), "ok" if extra <= allowed else "MISS",
                         fmt_mb(o["after_loop"]), fmt_mb(o["after_idle"]), fmt_mb(p["after_loop"])])
        notes = [f"Peak: resident memory added by one call in a fresh process (VmHWM after the call minus VmRSS "
                 f"before it). Target: no more than the result plus 4 MB, or plus the working memory a case "
                 f"names in results' sizes (a sort's scatter buffer). Left after loop: VmRSS after {loops} "
                 f"more calls whose results are dropped; after 1 s idle: after a further second and one small "
                 f"call of the same operation (the cache's next use). All in MB, relative to the start."]
        if not exact:
            notes.append("The kernel refused to reset the high-water mark: peaks include the set-up.")
        print_table("Memory of one large operation (MB)",
                    ["operation", "size", "result", "ours peak", "numpy peak", "ours - result", "",
                     "ours left after loop", "ours after 1 s idle", "numpy left after loop"], rows, notes)

    def peak_table(self) -> None:
        """One call's peak beside numpy's at each of a case's memory sizes:
        the saves, whose bytes go to a file and whose peak is their buffers."""
        cases = [(stem, c) for stem, c in self.all_cases() if c.memory_sizes]
        if not cases:
            return
        rows = []
        for stem, case in cases:
            for n in case.memory_sizes:
                got, why_not = memory_pair(stem, case, n, loops=0)
                if why_not:
                    rows.append([case.name, fmt_size(n), why_not])
                    continue
                o, p = got["ours"], got["numpy"]
                rows.append([case.name, fmt_size(n), fmt_mb(o["added_peak"]), fmt_mb(p["added_peak"]),
                             fmt_time(o["first_call"]), fmt_time(p["first_call"])])
        print_table("Peak memory of one call beside numpy's (MB)",
                    ["operation", "values", "ours peak", "numpy peak", "ours time", "numpy time"], rows,
                    ["Peak: resident memory added by one call in a fresh process (VmHWM after the call minus VmRSS "
                     "before it), the array made beforehand; a two-link file is one our saves write in place. "
                     "Time: that one call, once, so it follows the disk of the moment; ours returns once the "
                     "bytes are on the disk, numpy's before."])

    def cold_table(self) -> None:
        cases = [(stem, c) for stem, c in self.all_cases() if c.cold]
        if not cases:
            return
        pools = [self.pool_default] if self.quick else sorted({1, self.pool_default})
        rows = []
        for stem, case in cases:
            n = max(case.sizes)
            for pool in pools:
                got = {}
                for side in ("ours", "numpy"):
                    samples = []
                    probe = self.cold_at_default.get(case.name, {}).get(side, {})
                    if pool == self.pool_default and "first_call" in probe:
                        samples.append({"seconds": probe["first_call"]})
                    while len(samples) < self.cold_runs:
                        samples.append(run_child({"kind": "cold", "stem": stem, "case": case.name, "size": n,
                                                  "side": side}, threads=pool))
                    times = [r["seconds"] for r in samples if "seconds" in r]
                    got[side] = ({"seconds": statistics.median(times)} if len(times) == len(samples)
                                 else next(r for r in samples if "seconds" not in r))
                if any("seconds" not in r for r in got.values()):
                    bad = next(r for r in got.values() if "seconds" not in r)
                    rows.append([case.name, fmt_size(n), str(pool), bad.get("skipped") or bad.get("error", "?")])
                    continue
                cold_ratio = got["ours"]["seconds"] / got["numpy"]["seconds"]
                w = self.warm.get((case.name, pool), {})
                warm_cells = ([fmt_time(w["ours"]), fmt_time(w["numpy"]), fmt_ratio(w["ours"] / w["numpy"])]
                              if "ours" in w else ["-", "-", "-"])
                at_all = pool == self.cores
                rows.append([case.name, fmt_size(n), str(pool)] + warm_cells +
                            [fmt_ratio(case.pool_target(pool)) if case.pool_target(pool) and at_all else "",
                             fmt_time(got["ours"]["seconds"]), fmt_time(got["numpy"]["seconds"]),
                             fmt_ratio(cold_ratio),
                             fmt_ratio(case.cold_target) if case.cold_target and at_all else "",
                             verdict(cold_ratio, case.cold_target if at_all else None)])
        print_table("Fresh large results: warm loop and first call in a fresh process",
                    ["operation", "size", "pool", "warm ours", "warm numpy", "warm ratio", "target",
                     "cold ours", "cold numpy", "cold ratio", "cold target", ""], rows,
                    ["Warm: repeated calls whose results are dropped (figures of the thread-scaling run). "
                     "Cold: the first call in a fresh process after set-up and a second of idleness "
                     f"(median of {self.cold_runs} processes per side). A cold call pays the kernel for fresh pages, "
                     "so its time follows the machine's state and varies from run to run."])

    def bandwidth_table(self) -> None:
        import numpy as np

        cases = [c for _, c in self.all_cases() if c.traffic and (c.name, max(c.sizes)) in self.main_results]
        n = 10_000_000
        src = np.random.default_rng(0).random(n)
        dst = np.empty_like(src)
        copy_time, copyto_time = harness.measure_pair(lambda: src.copy(), lambda: np.copyto(dst, src),
                                                      budget=self.budget, min_reps=self.min_reps)
        copy_bytes = 2 * src.nbytes

        def gbps(nbytes, seconds):
            return f"{nbytes / seconds / 1e9:.1f}"

        rows = [["numpy copy (fresh result)", fmt_size(n), gbps(copy_bytes, copy_time.value(self.args.stat)), ""],
                ["numpy copyto (existing result)", fmt_size(n), gbps(copy_bytes, copyto_time.value(self.args.stat)),
                 ""]]
        for case in cases:
            size = max(case.sizes)
            ours, theirs = self.main_results[(case.name, size)]
            moved = case.traffic(size)
            rows.append([case.name, fmt_size(size), gbps(moved, ours), gbps(moved, theirs)])
        print_table(f"Bandwidth of streaming operations (GB/s of bytes read + written, pool size {self.pool_default})",
                    ["operation", "size", "ours", "numpy"], rows)

    def shapes_table(self) -> None:
        """The sort family on the shapes users have, at one thread and at the
        default pool, on the widest vector path and held to AVX2 on both
        sides (where the processor has AVX-512): one child per setting. A
        cell takes 5 to 21 repetitions, as many as fit in a tenth of a
        second: a short call varies most from repetition to repetition (some
        paths are slower over their first few calls), and costs least to
        repeat."""
        from bench import sort_shapes

        functions = [name for name, _, _ in sort_shapes.functions(None)]
        shapes = list(sort_shapes.SHAPES)
        if self.args.k:
            functions = [f for f in functions if any(k == f for k in self.args.k)] or functions
        if self.args.shape:
            shapes = [s for s in shapes if any(k in s for k in self.args.shape)]
        # The sizes of every shape chosen; a shape aimed at a few sizes
        # leaves the others' cells empty.
        sizes = sorted({n for s in shapes for n in sort_shapes.plan(s)[1] if not self.quick or n <= 1_000_000})
        settings = [("widest", {})]
        if "avx512" in vector_path_ours():
            settings.append(("AVX2", {"TELO_HUB_CPU": "avx2", "NPY_DISABLE_CPU_FEATURES": AVX512_FEATURES}))
        pools = sorted({1, self.pool_default})
        for label, env in settings:
            results = {}
            for pool in pools:
                results[pool] = run_child({"kind": "shapes", "shapes": shapes, "sizes": sizes,
                                           "functions": functions, "budget": 0.1,
                                           "min_reps": 3 if self.quick else 5,
                                           "max_reps": 3 if self.quick else 21, "stat": self.args.stat},
                                          threads=pool, env=env, timeout=SHAPES_TIMEOUT)
            paths = next((r for r in results.values() if "times" in r), {})
            headers = ["function", "shape"] + [f"{fmt_size(n)}, {p} thr." for p in pools for n in sizes]
            rows, misses, counted = [], 0, 0
            for name in functions:
                for shape in shapes:
                    if name not in sort_shapes.plan(shape)[0]:
                        continue
                    cells = [name, shape]
                    for pool in pools:
                        got = results[pool]
                        for n in sizes:
                            if n not in sort_shapes.plan(shape)[1]:
                                cells.append("")
                                continue
                            pair = got.get("times", {}).get(f"{name}|{shape}|{n}")
                            if pair is None:
                                cells.append(got.get("error", "-")[:40])
                                continue
                            ratio = pair[0] / pair[1]
                            goal = shape_goal(name, n)
                            counted += goal is not None
                            missed = goal is not None and ratio > goal
                            misses += missed
                            cells.append(f"{fmt_ratio(ratio)}{' MISS' if missed else ''}")
                    rows.append(cells)
            print_table(f"Sort family on input shapes, {label} vector path: ours/numpy",
                        headers, rows,
                        [f"Vector paths: ours {paths.get('ours_path', '?')}; numpy's {paths.get('numpy_path', '?')}.",
                         "Goals: sort, argsort and unique at most 1.2 at 1e5 and 1.0 from 1e6 on; partition and "
                         "argpartition (middle position) and lexsort at most 1.5 at 1e6, partition at several "
                         "positions from 1e6 on. MISS marks a ratio above its goal: "
                         f"{misses} of {counted} cells."])

    def run(self) -> None:
        self.header()
        chosen = self.args.only or (QUICK_SECTIONS if self.quick else SECTIONS)
        started = time.perf_counter()
        if "main" in chosen:
            self.main_table()
            self.summary()
        if "threads" in chosen or "cold" in chosen:
            self.thread_table()
        if "memory" in chosen:
            self.memory_table()
            self.peak_table()
        if "cold" in chosen:
            self.cold_table()
        if "bandwidth" in chosen:
            self.bandwidth_table()
        if "shapes" in chosen:
            self.shapes_table()
        left_out = [s for s in SECTIONS if s not in chosen]
        if left_out:
            print(f"\nnot run: {', '.join(left_out)} (run without --quick, or choose with --only)")
        print(f"\nfinished in {time.perf_counter() - started:.0f} s")


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true",
                        help="fewer repetitions; only the main and bandwidth tables (about a minute)")
    parser.add_argument("-k", action="append", default=[], metavar="TEXT",
                        help="only cases whose name or file contains TEXT (repeatable)")
    parser.add_argument("--stat", choices=("min", "median"), default="min")
    parser.add_argument("--shape", action="append", default=[], metavar="TEXT",
                        help="shapes table: only shapes whose name contains TEXT (repeatable); -k NAME picks "
                             "the functions")
    parser.add_argument("--only", action="append", choices=SECTIONS, help="run only these sections (repeatable)")
    parser.add_argument("--child", help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.child:
        request = json.loads(args.child)
        try:
            answer = child_main(request)
        except Exception as exc:  # noqa: BLE001 - carried to the parent's table
            answer = {"error": f"{type(exc).__name__}: {exc}"}
        print(json.dumps(answer))
        return 0
    Runner(args).run()
    return 0


if __name__ == "__main__":
    sys.exit(main())

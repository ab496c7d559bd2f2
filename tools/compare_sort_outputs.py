#!/usr/bin/env python3
"""Compares the bytes the sort family gives in two builds of the module.

    tools/compare_sort_outputs.py OLD_PYTHON NEW_PYTHON [--quick]

Each interpreter imports its own telo_hub (a venv of an older checkout, say,
beside this one's .venv/bin/python). Both run every function of the family
on every shape of the catalogue (tests/sort_inputs.py, which this checkout's
bench/sort_shapes.py reads for both), the inputs built against the engine's
tables and samples among them (at their own sizes), at lengths
around the engine's thresholds, at pool sizes 1, 2, 3 and 8 and on each
vector path; the digests of the outputs must agree setting by setting, and
within each build no output may change with the pool or the path.
A change to the engine that should only change its speed is checked with
it against the main it started from. Exits 1 and names the first few
differing outputs when any does.
"""

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
POOLS = (1, 2, 3, 8)
VECTOR_PATHS = ("native", "avx2", "baseline")

# Every length to 300, the powers of two and their neighbours, and sizes
# around the pool's and the sample sort's cuts, up to one past 2^22.
LENGTHS = sorted({*range(301), *(2**k + d for k in range(9, 23) for d in (-1, 0, 1)), 100_000, 1_000_000})
QUICK_LENGTHS = sorted({*range(0, 301, 7), *(2**k + d for k in (10, 14, 16, 18) for d in (-1, 1)), 100_000})
# Lengths of 2^16 and more take fewer shapes each, so the run stays minutes.
LARGE = 1 << 16

# Runs in the interpreter under test; prints one JSON object of digests.
WORKER = r"""
import hashlib, json, sys
import numpy as np
sys.path.insert(0, sys.argv[1])
import telo_hub as t
from bench import sort_shapes

lengths = json.loads(sys.argv[2])
large = int(sys.argv[3])

def digest(value):
    return hashlib.sha256(value.tobytes() + str(value.shape).encode()).hexdigest()[:16]

def calls(a, n):
    mid = [n // 2] if n else []
    many = sorted({(n * k) // 17 for k in range(1, 17)}) if n else []
    tied = t.floor(a * 0.5)
    out = {
        "sort": lambda: t.sort(a),
        "argsort": lambda: t.argsort(a),
        "unique": lambda: t.unique(a),
        "unique_full": lambda: t.unique_full(a, return_index=True, return_inverse=True, return_counts=True),
        "partition": lambda: t.partition(a, mid) if n else a,
        "partition 16 k": lambda: t.partition(a, many) if n else a,
        "argpartition": lambda: t.argpartition(a, mid) if n else a,
        "argpartition 16 k": lambda: t.argpartition(a, many) if n else a,
        "lexsort": lambda: t.lexsort([a, tied]),
        "searchsorted": lambda: t.searchsorted(t.sort(a), 0.5),
        "sort_complex": lambda: t.sort_complex(a + 1j * tied),
        "union1d": lambda: t.union1d(a, tied),
        "intersect1d": lambda: t.intersect1d(a, tied),
        "setdiff1d": lambda: t.setdiff1d(a, tied),
        "isin": lambda: t.isin(a, tied),
    }
    return out

result = {}
for number, (shape, make) in enumerate(sort_shapes.CATALOGUE.items()):
    # An input built against a table or sample is made at its own sizes.
    aimed = shape in sort_shapes.AIMED
    for n in sort_shapes.AIMED[shape][1] if aimed else lengths:
        if n >= large and number % 3 and not aimed:
            continue
        try:
            x = make(n, np.random.default_rng(n))
        except (ValueError, IndexError):  # a shape that needs more values than n
            continue
        a = t.ndarray(x)
        for name, call in calls(a, n).items():
            try:
                out = call()
                # The buffer a complex array exports holds its real parts alone.
                parts = out if isinstance(out, tuple) else (out,)
                result[f"{name} / {shape} / {n}"] = "".join(
                    digest(np.asarray(p.tolist() if p.dtype == "complex128" else p)) for p in parts)
            except Exception as e:
                result[f"{name} / {shape} / {n}"] = f"{type(e).__name__}: {e}"
print(json.dumps(result))
"""


def digests(python: str, lengths: list[int], pool: int, path: str) -> dict[str, str]:
    env = dict(os.environ, TELO_HUB_NUM_THREADS=str(pool), TELO_HUB_CPU="" if path == "native" else path)
    run = subprocess.run([python, "-c", WORKER, ROOT, json.dumps(lengths), str(LARGE)], capture_output=True,
                         text=True, env=env, check=False)
    if run.returncode != 0:
        sys.exit(f"{python} failed (pool {pool}, {path}):\n{run.stderr[-3000:]}")
    return json.loads(run.stdout)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("old_python")
    parser.add_argument("new_python")
    parser.add_argument("--quick", action="store_true", help="fewer lengths, pools 1 and 3, two vector paths")
    args = parser.parse_args()
    lengths = QUICK_LENGTHS if args.quick else LENGTHS
    pools = (1, 3) if args.quick else POOLS
    paths = VECTOR_PATHS[:2] if args.quick else VECTOR_PATHS
    differing = 0
    compared = 0
    # Within each build, an output's bytes on every pool and path.
    seen = {"old": {}, "new": {}}
    for pool in pools:
        for path in paths:
            old = digests(args.old_python, lengths, pool, path)
            new = digests(args.new_python, lengths, pool, path)
            for build, got in (("old", old), ("new", new)):
                for key, value in got.items():
                    seen[build].setdefault(key, set()).add(value)
            keys = sorted(old.keys() | new.keys())
            bad = [k for k in keys if old.get(k) != new.get(k)]
            compared += len(keys)
            differing += len(bad)
            print(f"pool {pool}, {path}: {len(keys)} outputs, {len(bad)} differ", flush=True)
            for k in bad[:5]:
                print(f"  {k}: {old.get(k)} -> {new.get(k)}")
    varying = [f"{build}: {key}" for build in seen for key, values in sorted(seen[build].items()) if len(values) > 1]
    for line in varying[:10]:
        print("varies by pool or path:", line)
    print(f"{compared} outputs compared, {differing} differ, {len(varying)} vary by pool or path")
    return 1 if differing or varying else 0


if __name__ == "__main__":
    sys.exit(main())

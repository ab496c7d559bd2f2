"""Digests of the sort family's output bytes on the shapes of the shapes
table and the tests' adversaries, to compare two builds of the module: the
tables, samples and pivots of the engine only route, so a change to them
must leave every digest as it was.

    python tools/sort_digests.py [--sizes N ...] > one.json
    PYTHONPATH=/path/to/other/build python tools/sort_digests.py > two.json
    python tools/sort_digests.py --compare one.json two.json

Each run covers the pool sizes and vector paths named (a child process for
each pair, as the pool reads its size once): by default pools 1, 2, 3 and 8
on the baseline, AVX2 and native paths.
"""

from __future__ import annotations

import argparse
import hashlib
import json
import os
import pathlib
import subprocess
import sys

REPO = pathlib.Path(__file__).resolve().parent.parent
SIZES = (1000, 70_001, 200_000, 300_007, 1_000_000)


def functions(t):
    """(name, call) for each function of the family whose bytes count."""
    import numpy as np

    def unique_full(a):
        return t.unique_full(a, return_index=True, return_inverse=True, return_counts=True)

    def spread(n):
        return [n * (j + 1) // 17 for j in range(16)]

    return [
        ("sort", t.sort),
        ("argsort", t.argsort),
        ("unique", t.unique),
        ("unique_full", unique_full),
        ("partition", lambda a: t.partition(a, [a.size // 2])),
        ("argpartition", lambda a: t.argpartition(a, [a.size // 2])),
        ("partition 16 k", lambda a: t.partition(a, spread(a.size))),
        ("argpartition 16 k", lambda a: t.argpartition(a, spread(a.size))),
        ("lexsort", lambda a: t.lexsort([t.from_buffer_typed(np.round(np.asarray(a)[::-1]).tobytes(), "<f8",
                                                             (a.size,)), a])),
    ]


def digests(sizes) -> dict:
    import numpy as np
    import telo_hub as t

    sys.path.insert(0, str(REPO))
    from bench import sort_shapes

    out = {}
    for shape, make in sort_shapes.SHAPES.items():
        # An input built against a table or sample is made at its own sizes.
        for n in sort_shapes.AIMED[shape][1] if shape in sort_shapes.AIMED else sizes:
            x = make(n, np.random.default_rng(n))
            a = t.from_buffer_typed(x.tobytes(), "<f8", (n,))
            for name, call in functions(t):
                got = call(a)
                parts = list(got) if isinstance(got, (tuple, list)) else [got]
                digest = hashlib.sha256()
                for part in parts:
                    digest.update(np.asarray(part, dtype=np.float64).tobytes())
                out[f"{name}|{shape}|{n}"] = digest.hexdigest()[:16]
    return out


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", type=int, nargs="+", default=list(SIZES))
    parser.add_argument("--pools", type=int, nargs="+", default=[1, 2, 3, 8])
    parser.add_argument("--paths", nargs="+", default=["baseline", "avx2", "native"])
    parser.add_argument("--compare", nargs=2, metavar="FILE")
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.compare:
        one, two = (json.loads(pathlib.Path(f).read_text()) for f in args.compare)
        differ = sorted(k for k in one.keys() & two.keys() if one[k] != two[k])
        for key in differ:
            print("differs:", key)
        # Within each file, a case's bytes on every path and pool.
        varies = []
        for name, digests_of in zip(args.compare, (one, two)):
            cases = {}
            for key, value in digests_of.items():
                cases.setdefault(key.rsplit("|", 2)[0], set()).add(value)
            varies += [f"{name}: {case}" for case, values in sorted(cases.items()) if len(values) > 1]
        for case in varies:
            print("varies by path or pool:", case)
        print(f"{len(one.keys() & two.keys())} compared, {len(differ)} differ, "
              f"{len(one.keys() ^ two.keys())} in one file only, {len(varies)} vary by path or pool")
        return 1 if differ or varies else 0
    if args.child:
        print(json.dumps(digests(args.sizes)))
        return 0
    results = {}
    for path in args.paths:
        for pool in args.pools:
            env = {**os.environ, "TELO_HUB_CPU": path, "TELO_HUB_NUM_THREADS": str(pool)}
            done = subprocess.run([sys.executable, __file__, "--child", "--sizes", *map(str, args.sizes)],
                                  env=env, capture_output=True, text=True, check=True)
            for key, value in json.loads(done.stdout).items():
                results[f"{key}|{path}|{pool}"] = value
    # The bytes must not depend on the pool or the path either.
    print(json.dumps(results, indent=0, sort_keys=True))
    return 0


if __name__ == "__main__":
    sys.exit(main())

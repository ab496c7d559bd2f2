"""Runs every fuzz target for a bounded time.

    python fuzz/run.py [--seconds N] [--target NAME] [--random]

Each target is a module in fuzz/targets/ with a function
`test_one_input(data: bytes)` that raises on a wrong result. The new
readers of untrusted input (the file readers, the buffer functions) each get
a module there, and the driver picks them up by themselves.

A target runs in its own process under atheris (coverage-guided over the
Python side; the extension is built by g++, which has no libFuzzer coverage
hooks) or, where atheris is missing, under plain random inputs. A crash, an
uncaught exception, a hang past HANG_SECONDS or a sanitizer report fails the
run, and the input is saved to fuzz/regressions/<target>/, where
tests/test_fuzz_regressions.py replays it in every later test run: commit it
with the fix.

The targets run side by side, as many at once as this process may use
cores, each for the whole of its time on a core of its own; the output of
each is held back and printed whole when it ends, so that targets' lines do
not mix.
"""
import argparse
import concurrent.futures
import hashlib
import importlib.util
import os
import random
import shutil
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TARGETS = os.path.join(HERE, "targets")
REGRESSIONS = os.path.join(HERE, "regressions")
# Small valid inputs a target starts from (files written by us and by numpy).
SEEDS = os.path.join(HERE, "seeds")
WORK = os.path.join(os.path.dirname(HERE), "build", "fuzz")
HANG_SECONDS = 20
MAX_INPUT_BYTES = 4096
RSS_LIMIT_MB = 4096
# The artifacts that record a failure: libFuzzer's, and the random driver's
# input in flight.
FAILURE_PREFIXES = ("crash-", "timeout-", "oom-", "leak-", "last-input")
# One target's output at a time.
_OUTPUT = threading.Lock()


def target_names():
    return sorted(f[:-3] for f in os.listdir(TARGETS) if f.endswith(".py") and not f.startswith("_"))


def load_target(name):
    # A plain import, so that atheris's import hook can instrument it.
    if TARGETS not in sys.path:
        sys.path.insert(0, TARGETS)
    return importlib.import_module(name)


def have_atheris():
    return importlib.util.find_spec("atheris") is not None


def save_regression(name, data):
    folder = os.path.join(REGRESSIONS, name)
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, hashlib.sha1(data).hexdigest()[:16])
    with open(path, "wb") as f:
        f.write(data)
    return path


# ---------------------------------------------------------------- children

def child_atheris(name, seconds):
    import atheris

    with atheris.instrument_imports():
        target = load_target(name)
    corpus = os.path.join(WORK, "corpus", name)
    artifacts = os.path.join(WORK, "artifacts", name) + os.sep
    os.makedirs(corpus, exist_ok=True)
    os.makedirs(artifacts, exist_ok=True)
    seeds = [d for d in (os.path.join(REGRESSIONS, name), os.path.join(SEEDS, name)) if os.path.isdir(d)]
    argv = [sys.argv[0], corpus, *seeds, f"-max_total_time={seconds}", f"-timeout={HANG_SECONDS}",
            f"-rss_limit_mb={RSS_LIMIT_MB}", f"-max_len={MAX_INPUT_BYTES}", f"-artifact_prefix={artifacts}",
            "-print_final_stats=1"]
    atheris.Setup(argv, target.test_one_input)
    atheris.Fuzz()


def child_random(name, seconds):
    """Plain random inputs; each is written down before it runs, so that an
    input that kills the process can still be saved by the parent."""
    import faulthandler

    target = load_target(name)
    last = os.path.join(WORK, "artifacts", name, "last-input")
    os.makedirs(os.path.dirname(last), exist_ok=True)
    rng = random.Random(int.from_bytes(os.urandom(8), "little"))
    end = time.monotonic() + seconds
    runs = 0
    while time.monotonic() < end:
        data = rng.randbytes(rng.randrange(MAX_INPUT_BYTES // 8))
        with open(last, "wb") as f:
            f.write(data)
        faulthandler.dump_traceback_later(HANG_SECONDS, exit=True)
        target.test_one_input(data)
        runs += 1
    faulthandler.cancel_dump_traceback_later()
    os.remove(last)
    print(f"{name}: {runs} random inputs, no failure")


# ---------------------------------------------------------------- parent

def run_target(name, seconds, use_atheris):
    mode = "--child-atheris" if use_atheris else "--child-random"
    artifacts = os.path.join(WORK, "artifacts", name)
    shutil.rmtree(artifacts, ignore_errors=True)
    started = time.monotonic()
    child = subprocess.run([sys.executable, __file__, mode, name, "--seconds", str(seconds)],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    took = time.monotonic() - started
    lines = [child.stdout.decode(errors="replace")]
    code = child.returncode
    saved = []
    if code == 0:
        lines.append(f"fuzz target {name}: clean after {took:.0f} s\n")
    else:
        if os.path.isdir(artifacts):
            # libFuzzer also leaves slow-unit files, which are no failures.
            for f in sorted(os.listdir(artifacts)):
                if not f.startswith(FAILURE_PREFIXES):
                    continue
                with open(os.path.join(artifacts, f), "rb") as fh:
                    saved.append(save_regression(name, fh.read()))
        lines.append(f"fuzz target {name}: FAILED (exit {code}) after {took:.0f} s\n")
        lines += [f"  failing input kept as {os.path.relpath(path)}\n" for path in saved]
    with _OUTPUT:
        sys.stdout.write("".join(lines))
        sys.stdout.flush()
    return code == 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--target", action="append")
    parser.add_argument("--random", action="store_true", help="plain random inputs even where atheris exists")
    parser.add_argument("--child-atheris", metavar="NAME")
    parser.add_argument("--child-random", metavar="NAME")
    args = parser.parse_args()
    if args.child_atheris:
        sys.argv = sys.argv[:1]
        return child_atheris(args.child_atheris, args.seconds)
    if args.child_random:
        return child_random(args.child_random, args.seconds)

    use_atheris = have_atheris() and not args.random
    if not use_atheris and not args.random:
        print("atheris is not installed: falling back to plain random inputs")
    names = args.target or target_names()
    cores = len(os.sched_getaffinity(0))
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(cores, len(names))) as runners:
        clean = list(runners.map(lambda n: run_target(n, args.seconds, use_atheris), names))
    failed = [n for n, ok in zip(names, clean) if not ok]
    if failed:
        sys.exit(f"fuzz targets failed: {', '.join(failed)}")


if __name__ == "__main__":
    main()

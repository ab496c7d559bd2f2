"""Every input that once failed a fuzz target, replayed; and a fixed batch of
random inputs per target, so that the targets themselves keep working."""
import importlib
import os
import random
import sys

import pytest

import telo_hub as t

FUZZ = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fuzz")
TARGETS = os.path.join(FUZZ, "targets")
REGRESSIONS = os.path.join(FUZZ, "regressions")
SEEDS = os.path.join(FUZZ, "seeds")
sys.path.insert(0, TARGETS)

NAMES = sorted(f[:-3] for f in os.listdir(TARGETS) if f.endswith(".py") and not f.startswith("_"))


def saved_inputs():
    # The seeds too: each is a valid input a target must pass.
    for root in (REGRESSIONS, SEEDS):
        for name in NAMES:
            folder = os.path.join(root, name)
            for f in sorted(os.listdir(folder)) if os.path.isdir(folder) else ():
                if not f.startswith("."):
                    yield pytest.param(name, os.path.join(folder, f), id=f"{os.path.basename(root)}/{name}/{f}")


@pytest.mark.parametrize("name, path", list(saved_inputs()))
def test_saved_failure_stays_fixed(name, path):
    with open(path, "rb") as f:
        importlib.import_module(name).test_one_input(f.read())


@pytest.mark.parametrize("name", NAMES)
def test_random_inputs(name):
    target = importlib.import_module(name)
    rng = random.Random(20261212)
    for _ in range(300):
        target.test_one_input(rng.randbytes(rng.randrange(256)))


# What the fuzz targets found, written out as plain calls. The sanitizer run
# (make test-asan) checks each; here each must give a sound array.
@pytest.mark.parametrize(
    "call, shape",
    [
        # the strides of an empty array with vast axes overflowed
        (lambda: t.zeros((2**63 - 1, 0, 7)), (2**63 - 1, 0, 7)),
        (lambda: t.zeros((0, 2**62, 4)), (0, 2**62, 4)),
        (lambda: t.zeros((2**63 - 1, 0, 2**63 - 1)), (2**63 - 1, 0, 2**63 - 1)),
    ],
    ids=["vast-empty-vast", "empty-first", "widest"],
)
def test_fuzz_findings(call, shape):
    a = call()
    assert a.shape == shape and a.size == 0

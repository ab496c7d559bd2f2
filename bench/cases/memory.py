"""Operations whose cost is mostly their fresh large result: the first touch
of its memory, which the reuse of freed buffers and huge pages remove."""

import numpy as np
import telo_hub as t

from bench.harness import Case, ours_array

SIZES = (10, 100_000, 10_000_000)
DOUBLE = 8


def _operand(n, seed):
    x = np.random.default_rng(seed).random(n)
    return x, ours_array(x)


def _add(n):
    (x, a), (y, b) = _operand(n, 3), _operand(n, 4)
    return (lambda: a + b), (lambda: x + y)


def _scale(n):
    x, a = _operand(n, 3)
    return (lambda: a * 2.5), (lambda: x * 2.5)


def _zeros(n):
    zeros = t.zeros
    return (lambda: zeros(n)), (lambda: np.zeros(n))


def _zeros_then_add(n):
    # numpy's zeros defers the zero-filling to the first touch of each page;
    # ours fills reused memory at once. The sum shows what the first use pays.
    zeros = t.zeros
    y, b = _operand(n, 4)
    return (lambda: zeros(n) + b), (lambda: np.zeros(n) + y)


def _expression(n):
    # Two operations and a temporary: the second pass reads what the first
    # just wrote, and the temporary's buffer is freed and taken again on
    # every evaluation.
    (x, a), (y, b), (z, c) = _operand(n, 3), _operand(n, 4), _operand(n, 5)
    return (lambda: a * b + c), (lambda: x * y + z)


def _copy(n):
    x, a = _operand(n, 3)
    return a.copy, x.copy


CASES = [
    Case(name="fresh a + b | x + y", sizes=SIZES, setup=_add, target=0.25, parallel=True, cold=True, cold_target=0.5,
         traffic=lambda n: 3 * DOUBLE * n),
    Case(name="fresh a * 2.5 | x * 2.5", sizes=SIZES, setup=_scale, parallel=True, cold=True,
         traffic=lambda n: 2 * DOUBLE * n),
    Case(name="fresh zeros | np.zeros(n)", sizes=SIZES, setup=_zeros, parallel=True, cold=True,
         traffic=lambda n: DOUBLE * n),
    Case(name="fresh zeros, then + b | np.zeros(n) + y", sizes=SIZES, setup=_zeros_then_add),
    Case(name="expression a * b + c | x * y + z", sizes=(10, 100_000, 300_000, 10_000_000), setup=_expression,
         parallel=True, traffic=lambda n: 6 * DOUBLE * n,
         # The temporary a * b lives until the sum is written (numpy writes
         # the sum into it), beside the few MB that every call adds.
         working_results=1.1),
    Case(name="fresh copy | x.copy()", sizes=SIZES, setup=_copy, parallel=True, cold=True,
         traffic=lambda n: 2 * DOUBLE * n),
]

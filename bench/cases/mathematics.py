"""Mathematics and logic functions beside numpy's at the same sizes: the
transcendental maps, the cheap maps and the two-operand functions."""
import numpy as np
import telo_hub as t

from bench.harness import Case, ours_array

SIZES = (10, 100_000, 10_000_000)


def _values(n, seed, low=0.1, high=10.0):
    return np.random.default_rng(seed).uniform(low, high, n)


def _unary(name, low=0.1, high=10.0):
    ours_f, numpy_f = getattr(t, name), getattr(np, name)

    def setup(n):
        x = _values(n, 0, low, high)
        a = ours_array(x)
        return (lambda: ours_f(a)), (lambda: numpy_f(x))
    return setup


def _binary(name):
    ours_f, numpy_f = getattr(t, name), getattr(np, name)

    def setup(n):
        x, y = _values(n, 1, -10.0, 10.0), _values(n, 2, -10.0, 10.0)
        a, b = ours_array(x), ours_array(y)
        return (lambda: ours_f(a, b)), (lambda: numpy_f(x, y))
    return setup


def _stream(operands):
    return lambda n: 8 * n * (operands + 1)


CASES = [
    Case(name="sin | np.sin(x)", sizes=SIZES, setup=_unary("sin"), target=0.5, parallel=True, traffic=_stream(1)),
    Case(name="exp | np.exp(x)", sizes=SIZES, setup=_unary("exp"), target=0.5, parallel=True, traffic=_stream(1),
         cause="each element is the C library's exp, whose bits the results keep; numpy's exp is its own vector code"),
    Case(name="log | np.log(x)", sizes=SIZES, setup=_unary("log"), target=0.5, parallel=True, traffic=_stream(1),
         cause="each element is the C library's log, whose bits the results keep; numpy's log is its own vector code"),
    Case(name="sqrt | np.sqrt(x)", sizes=SIZES, setup=_unary("sqrt"), target=0.35, parallel=True, traffic=_stream(1)),
    Case(name="abs | np.abs(x)", sizes=SIZES, setup=_unary("abs", -10.0, 10.0), target=0.35, parallel=True,
         traffic=_stream(1)),
    Case(name="maximum | np.maximum(x, y)", sizes=SIZES, setup=_binary("maximum"), target=0.35, parallel=True,
         size_targets={100_000: 1.0}, traffic=_stream(2)),
    Case(name="minimum | np.minimum(x, y)", sizes=SIZES, setup=_binary("minimum"), target=0.35, parallel=True,
         size_targets={100_000: 1.0}, traffic=_stream(2)),
    Case(name="hypot | np.hypot(x, y)", sizes=SIZES, setup=_binary("hypot"), target=0.5, parallel=True,
         traffic=_stream(2)),
    Case(name="isclose | np.isclose(x, y) (bool result)", sizes=SIZES, setup=_binary("isclose"), target=0.35,
         parallel=True, traffic=_stream(2)),
]

"""Fuzz target: the arguments the array functions read from their callers.

Shapes, axes, counts, repeats, index lists and the other operands of the
operators are decoded from the bytes (the element values through the
conversion target's decoder) and handed to the creation, manipulation,
arithmetic, bitwise, polynomial, FFT and linalg entry points. Any ordinary exception is an accepted answer to bad
arguments; a crash, a sanitizer report, the interpreter's SystemError (an
error path that lost its exception) or the module's panic exception is not.
A successful result must be a sound array.

Sizes are drawn either small or far beyond any memory, never in between, so
that a correct refusal is quick and a correct success stays small.
"""
import math

import telo_hub as t
from convert import Bytes, ProbeError, IndexLike, check_array, decode

SMALL = [0, 1, 2, 3, 4, 5, 7, 8]
# Lengths no allocation can satisfy, and integers beyond every native width.
HUGE = [2**38, 2**40 + 3, 2**62, 2**63 - 1, 2**63, 2**64 - 1, 2**64, 2**100]
NEGATIVE = [-1, -2, -(2**31), -(2**63), -(2**64)]
ENDPOINTS = [-3.0, -1.0, 0.0, 0.5, 1.0, 3.0, math.nan, math.inf, -math.inf, 1e300, -1e300, 5e-324]
STEPS = [0.0, 1.0, -1.0, 0.5, math.nan, math.inf, -math.inf, 1e-300]


def count(src):
    """A length, a repeat count, an axis or a shift."""
    kind = src.byte() % 10
    if kind < 6:
        return SMALL[src.byte() % len(SMALL)] * (-1 if kind == 5 else 1)
    if kind == 6:
        return HUGE[src.byte() % len(HUGE)]
    if kind == 7:
        return NEGATIVE[src.byte() % len(NEGATIVE)]
    if kind == 8:
        return IndexLike(SMALL[src.byte() % len(SMALL)])
    return (1.5, None, "2", True, [1], math.nan)[src.byte() % 6]


def shape(src):
    kind = src.byte() % 5
    if kind == 0:
        return count(src)
    # At most four axes of at most 8 (or vast): a tiling of the largest
    # array below stays under 300,000 elements.
    items = [count(src) for _ in range(src.byte() % 5)]
    if kind == 1:
        return items
    if kind == 4:
        # No shape at all (a decoded value could be any integer, and so a
        # size between small and vast).
        return (None, "3", 2.5, [[2]], {1: 2}, b"\x02", math.nan, [IndexLike(2), 3], (1.0, 2))[src.byte() % 9]
    return tuple(items)


def small_array(src):
    try:
        a = t.ndarray(decode(src))
    except Exception:
        return t.ndarray([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
    return a if a.size <= 64 else t.ndarray([1.0])


def endpoint(src):
    return ENDPOINTS[src.byte() % len(ENDPOINTS)]


def arrays(src):
    return [small_array(src) for _ in range(src.byte() % 4)] or [small_array(src)]


CALLS = [
    lambda s: t.zeros(shape(s)),
    lambda s: t.full(shape(s), decode(s)),
    lambda s: t.eye(count(s), count(s) if s.byte() & 1 else None, count(s)),
    lambda s: t.arange(endpoint(s), endpoint(s), STEPS[s.byte() % len(STEPS)]),
    lambda s: t.linspace(endpoint(s), endpoint(s), count(s), bool(s.byte() & 1)),
    lambda s: t.logspace(endpoint(s), endpoint(s), count(s), endpoint(s)),
    lambda s: t.geomspace(endpoint(s), endpoint(s), count(s)),
    lambda s: t.meshgrid(*arrays(s), indexing=("xy", "ij", "xyz", 3)[s.byte() % 4]),
    lambda s: small_array(s).reshape(shape(s)),
    lambda s: t.reshape(small_array(s), shape(s)),
    lambda s: small_array(s).resize(shape(s)),
    lambda s: t.resize_rs(small_array(s), shape(s)),
    lambda s: t.broadcast_to(small_array(s), shape(s)),
    lambda s: t.tile(small_array(s), shape(s)),
    lambda s: small_array(s).repeat(count(s), count(s) if s.byte() & 1 else None),
    lambda s: t.roll(small_array(s), count(s), count(s)),
    lambda s: t.rot90(small_array(s), count(s)),
    lambda s: t.flip(small_array(s), count(s) if s.byte() & 1 else None),
    lambda s: t.swapaxes(small_array(s), count(s), count(s)),
    lambda s: t.expand_dims(small_array(s), count(s)),
    lambda s: t.concatenate(arrays(s), count(s)),
    lambda s: t.stack(arrays(s), count(s)),
    lambda s: t.split_rs(small_array(s), shape(s), count(s)),
    lambda s: t.delete_rs(small_array(s), shape(s), count(s) if s.byte() & 1 else None),
    lambda s: t.insert_rs(small_array(s), shape(s), decode(s), count(s) if s.byte() & 1 else None),
    lambda s: t.flatten_full(small_array(s), ("C", "F", "A", "K", "c", 1)[s.byte() % 6]),
    lambda s: (t.vstack, t.hstack, t.column_stack)[s.byte() % 3](arrays(s)),
    lambda s: small_array(s) + decode(s),
    lambda s: decode(s) - small_array(s),
    lambda s: small_array(s) * decode(s),
    lambda s: decode(s) / small_array(s),
    lambda s: small_array(s) ** decode(s),
    lambda s: small_array(s) < decode(s),
    lambda s: small_array(s) == decode(s),
    lambda s: (t.add, t.subtract, t.multiply, t.divide, t.power, t.mod_)[s.byte() % 6](small_array(s), small_array(s)),
    lambda s: (t.bitwise_and, t.bitwise_or, t.left_shift, t.right_shift)[s.byte() % 4](small_array(s), small_array(s)),
    lambda s: t.binary_repr(count(s), count(s) if s.byte() & 1 else None),
    lambda s: (t.polyadd, t.polymul, t.polyval_rs)[s.byte() % 3](small_array(s), small_array(s)),
    lambda s: (t.polyder_rs, t.polyint_rs)[s.byte() % 2](small_array(s), count(s)),
    lambda s: t.polyfit_rs(small_array(s), small_array(s), count(s)),
    lambda s: t.polyroots_rs(small_array(s)),
    lambda s: t.py_irfft_ndarray(small_array(s), count(s) if s.byte() & 1 else None),
    lambda s: (t.py_fft_ndarray, t.py_rfft_ndarray)[s.byte() % 2](small_array(s)),
    lambda s: small_array(s).diagonal(count(s), count(s), count(s)),
    lambda s: t.linalg.matrix_power(small_array(s), count(s)),
    lambda s: t.linalg.solve_banded(count(s), count(s), small_array(s), small_array(s)),
    lambda s: t.linalg.norm(small_array(s), endpoint(s), count(s) if s.byte() & 1 else None),
    lambda s: (t.linalg.matmul, t.linalg.dot, t.linalg.inner, t.linalg.solve)[s.byte() % 4](small_array(s),
                                                                                        small_array(s)),
    lambda s: (t.linalg.inv, t.linalg.pinv, t.linalg.eig, t.linalg.svd, t.linalg.svdvals, t.linalg.qr,
               t.linalg.cholesky)[s.byte() % 7](small_array(s)),
]


def check_result(result):
    if isinstance(result, t.ndarray):
        if result.size > 20_000:
            # Too large to compare through lists within the time limit.
            assert math.prod(result.shape) == result.size
        else:
            check_array(result)
    elif isinstance(result, (list, tuple)):
        for item in result:
            check_result(item)


def test_one_input(data):
    src = Bytes(data)
    while src.more():
        call = CALLS[src.byte() % len(CALLS)]
        try:
            result = call(src)
        except SystemError:
            raise
        except (Exception, ProbeError):
            continue
        check_result(result)

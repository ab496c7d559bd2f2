"""Element storage: freed buffers are reused (small ones by the thread that
freed them, large ones by any), and reuse must never show a value of the
buffer's previous owner."""

import numpy as np
import pytest

import telo_hub as t
from together import THREADS, hammer

# 64 KiB of doubles is where freed buffers start to be kept for reuse, 2 MiB
# where huge pages start and zero-filled buffers are fresh mappings; the
# sizes straddle both, and a class step at 1 MiB, and reach the pool's
# parallel pieces.
LARGE_SIZES = [8_191, 8_192, 131_071, 131_072, 262_143, 262_144, 262_145, 1_000_003]
# Up to 1 KiB a freed buffer waits for the next request of its 64-byte class:
# sizes on both sides of a class boundary and of that limit.
SMALL_SIZES = [1, 8, 9, 10, 128, 129]


def ours(values):
    return t.ndarray(values.tolist())


def as_numpy(a):
    return np.array(a.tolist())


@pytest.mark.parametrize("n", SMALL_SIZES + LARGE_SIZES)
def test_copies_in_a_loop_keep_their_values(n):
    rng = np.random.default_rng(n)
    x = rng.standard_normal(n)
    a = ours(x)
    kept = []
    for k in range(4):
        c = a.copy()
        # The previous copy's buffer is freed here and serves the next one.
        if k % 2:
            kept.append(c)
    for c in kept + [a.copy()]:
        assert np.array_equal(as_numpy(c), x)


@pytest.mark.parametrize("n", SMALL_SIZES + LARGE_SIZES)
def test_zero_storage_after_reuse_of_a_dirty_buffer(n):
    dirty = ours(np.full(n, np.nan))
    copies = [dirty.copy(), dirty.copy()]
    del copies  # freed buffers full of NaN, ready for reuse
    real = ours(np.ones(n))
    imag = real.imag  # zero-filled storage of the same size
    values = as_numpy(imag)
    assert np.array_equal(values, np.zeros(n))
    assert not np.signbit(values).any()


def test_loop_of_large_temporaries_matches_numpy():
    rng = np.random.default_rng(7)
    x, y, z = (rng.standard_normal(1_000_000) for _ in range(3))
    a, b, c = ours(x), ours(y), ours(z)
    expected = x * y + z
    for _ in range(5):
        result = a * b + c
        assert np.array_equal(as_numpy(result), expected)


def test_zeros_after_reuse_match_numpy():
    n = 1_000_000
    for _ in range(3):
        dirty = ours(np.full(n, -1.5)).copy()
        del dirty
        assert np.array_equal(as_numpy(t.zeros(n)), np.zeros(n))


@pytest.mark.parametrize("maker", ["zeros", "empty", "ones"])
def test_impossible_size_raises_memory_error(maker):
    # 2**59 elements: a byte size that fits a signed size (so no shape
    # overflow) but that no machine can map.
    with pytest.raises(MemoryError):
        getattr(t, maker)((2**40, 2**19))


def test_many_threads_copying_large_arrays():
    n = 300_000
    sources = [np.full(n, float(k)) for k in range(THREADS)]
    arrays = [ours(s) for s in sources]

    def work(k):
        assert np.array_equal(as_numpy(arrays[k].copy()), sources[k]), k

    hammer(work, rounds=10)

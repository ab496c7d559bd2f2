"""argpartition's arrangement does not depend on how a lane lies: along the
last axis the quickselect moves the positions alone while a range is long,
gathering each value by position, and copies only a short range's values
(over the whole lane when the middle pivot takes little off: a thin pass
judged by a count of gathered values, the splits of the selection in linear
time); across the first axis the same steps move (value, position) pairs
from the start. The two must leave every lane in one arrangement, which
the catalogue's shapes that defeat the middle pivot, tie and hold specials
check at a length below the keyed items' (which would serve both)."""
import numpy as np
import pytest

import telo_hub as t
from sort_inputs import make

N = 100_000
assert N < t._sort_limits()["kKeyedLane"]


def spread(n, count):
    return sorted({(n * k) // (count + 1) for k in range(1, count + 1)})


@pytest.mark.parametrize("shape", [
    "organ pipe", "sawtooth", "middle-pivot killer", "median-of-3 killer", "presorted", "two values",
    "zeros and ten tiny values", "16% +-inf", "all NaN", "ones and NaNs", "mostly signed zeros", "clustered",
])
@pytest.mark.parametrize("kth", [[N // 2], [3], [N - 4], spread(N, 16)], ids=["middle", "front", "back", "16 k"])
def test_argpartition_along_the_last_axis_and_across_the_first_agree(shape, kth):
    x = make(shape, N)
    along = np.asarray(t.argpartition(t.ndarray(x), kth))
    # The lane beside a copy of itself, across the first axis: its flat
    # positions are twice its places.
    across = np.asarray(t.argpartition(t.ndarray(np.stack([x, x], axis=1)), kth, axis=0))
    assert np.array_equal(across[:, 0], 2 * along)
    assert np.array_equal(np.sort(along), np.arange(N))

"""The statistics group and the reduction methods of ndarray. Sums follow
fixed orders (eight partial sums over dense memory, one by one elsewhere),
so plain Python floats, which are IEEE doubles, model them to the bit;
numpy is the oracle where our order agrees with its result."""
import math

import numpy as np
import pytest

import telo_hub as t
from oracle import assert_same_bits, outputs_on_vector_paths, sum8, to_numpy, to_ours

A = t.ndarray
NAN = math.nan
INF = math.inf


def in_order(values, start=0.0):
    total = start
    for v in values:
        total = total + v
    return total


def spread(shape, seed=0):
    """Values of very different magnitudes, where every summation order gives other bits."""
    rng = np.random.default_rng(seed)
    return rng.standard_normal(shape) * 10.0 ** rng.integers(0, 17, shape)



def struct_bits(v):
    return np.array(v).view(np.uint64).item()


def raises_exactly(call, error, message):
    """The call raises `error`, with exactly `message` when one is given."""
    with pytest.raises(error) as info:
        call()
    if message:
        assert str(info.value) == message


def value(result):
    assert isinstance(result, A) and result.shape == ()
    return result.item()


# ---------------------------------------------------------------- sums and means


@pytest.mark.parametrize("shape", [(8,), (2, 4), (4, 2)], ids=str)
def test_sum_uses_eight_partials_in_memory_order(shape):
    x = A([1e16, 1, 1, 1, -1e16, 1, 1, 1]).reshape(shape) if shape != (4, 2) else \
        A([[1e16, 1, 1, 1], [-1e16, 1, 1, 1]]).T
    assert value(t.sum(x)) == 6.0
    assert value(x.sum()) == 6.0


@pytest.mark.parametrize("n", [0, 1, 7, 8, 9, 63, 1001])
def test_sum_and_mean_of_dense_vectors_to_the_bit(n):
    v = spread(n, n)
    x = to_ours(v)
    assert struct_bits(value(t.sum(x))) == struct_bits(sum8(list(v)))
    expected_mean = sum8(list(v)) / n if n else 0.0
    assert struct_bits(value(t.mean(x))) == struct_bits(expected_mean)
    assert value(x.mean()) == value(t.mean(x))


# Long vectors: the loop asks for memory 2048 values ahead of its adds and
# works in chunks of 8192 values, and from 2**20 values on pool threads read
# ahead of it; none of that may move a bit. Sizes on both sides of each
# step, and ragged ones.
@pytest.mark.parametrize("n", [2047, 2049, 3 * 8192 + 5, (1 << 20) - 1, (1 << 20) + 8195])
def test_long_dense_sums_to_the_bit(n):
    v = spread(n, n)
    x = to_ours(v)
    total = sum8(v)
    assert struct_bits(value(t.sum(x))) == struct_bits(total)
    assert struct_bits(value(x.mean())) == struct_bits(total / n)
    m = total / n
    assert struct_bits(value(t.var(x))) == struct_bits(sum8((v - m) * (v - m)) / n)


def test_long_lanes_sum_to_the_bit():
    v = spread((2, (1 << 20) + 3), 3)
    x = to_ours(v)
    rows = [sum8(r) for r in v]
    assert_same_bits(t.sum(x, axis=1), rows)
    assert_same_bits(t.mean(x, axis=1), [r / v.shape[1] for r in rows])


def test_sum_along_axes_depends_on_memory_layout():
    v = spread((3, 16), 5)
    x = to_ours(v)
    rows = [sum8(list(r)) for r in v]
    columns = [in_order(c) for c in v.T]
    # along the innermost axis each lane is summed as a vector
    assert_same_bits(t.sum(x, axis=1), rows)
    assert_same_bits(t.sum(x.T, axis=0), rows)
    # along any other axis the sub-arrays are added in order
    assert_same_bits(t.sum(x, axis=0), columns)
    assert_same_bits(x.T.sum(axis=1), columns)
    assert_same_bits(t.sum(x, axis=-1), rows)


@pytest.mark.parametrize("axis", [0, 1, 2, -1])
def test_reductions_along_axes_of_3d_match_numpy(axis):
    v = np.random.default_rng(axis + 4).uniform(-3, 5, (3, 4, 5))
    x = to_ours(v)
    np.testing.assert_allclose(to_numpy(t.sum(x, axis=axis)), v.sum(axis=axis), rtol=1e-14)
    np.testing.assert_allclose(to_numpy(t.mean(x, axis=axis)), v.mean(axis=axis), rtol=1e-14)
    np.testing.assert_allclose(to_numpy(t.var(x, axis=axis)), v.var(axis=axis), rtol=1e-12)
    np.testing.assert_allclose(to_numpy(t.std(x, axis=axis)), v.std(axis=axis), rtol=1e-12)
    assert_same_bits(x.prod(axis=axis), np.multiply.reduce(v, axis=axis))
    assert_same_bits(t.max(x, axis=axis), v.max(axis=axis))
    assert_same_bits(x.min(axis=axis), v.min(axis=axis))
    assert_same_bits(t.ptp(x, axis=axis), np.ptp(v, axis=axis))


def test_variance_orders_to_the_bit():
    v = spread(37, 9)
    x = to_ours(v)
    m = sum8(list(v)) / 37
    whole = sum8([(e - m) * (e - m) for e in v]) / 37
    assert struct_bits(value(t.var(x))) == struct_bits(whole)
    assert struct_bits(value(t.std(x))) == struct_bits(math.sqrt(whole))
    # along an axis: the lane mean from the axis sum, the squares one by one
    lane = in_order([(e - m) * (e - m) for e in v]) / 37
    assert struct_bits(value(t.var(x, axis=0))) == struct_bits(lane)
    assert struct_bits(value(x.std(axis=0))) == struct_bits(math.sqrt(lane))


@pytest.mark.parametrize("values, sum_, mean, var, prod", [
    ([], 0.0, 0.0, 0.0, 1.0),
    (5.0, 5.0, 5.0, 0.0, 5.0),
    ([1.0, 2.0, 3.0, 4.0], 10.0, 2.5, 1.25, 24.0),
    ([-0.0], 0.0, 0.0, 0.0, -0.0),
    ([1.0, NAN], NAN, NAN, NAN, NAN),
    ([1.0, INF], INF, INF, NAN, INF),
], ids=["empty", "zero-d", "plain", "negative-zero", "nan", "inf"])
def test_whole_array_reductions(values, sum_, mean, var, prod):
    x = t.zeros(0) if values == [] else A(values)
    for got, want in [(t.sum(x), sum_), (x.sum(), sum_), (t.mean(x), mean), (t.var(x), var), (x.var(), var),
                      (t.std(x), math.sqrt(var)), (x.prod(), prod)]:
        assert_same_bits(got, want)


def test_module_function_and_method_agree_on_a_complex_array():
    z = A([[1 + 2j, 3 - 1j], [0.5j, -2 + 0j]])
    re = A([[1.0, 3.0], [0.0, -2.0]])
    for name in ["sum", "mean", "var", "std", "min", "max"]:
        for axis in [None, 0, 1]:
            got, want = getattr(t, name)(z, axis=axis), getattr(re, name)(axis)
            assert not got.is_complex
            assert_same_bits(got, to_numpy(want))
    assert_same_bits(z.prod(1), [3.0, -0.0])


def test_empty_axes():
    x = t.zeros((0, 3))
    assert_same_bits(t.sum(x, axis=0), [0.0] * 3)
    assert_same_bits(x.prod(axis=0), [1.0] * 3)
    assert_same_bits(t.max(x, axis=0), [-INF] * 3)
    assert_same_bits(t.min(x, axis=0), [INF] * 3)
    assert_same_bits(t.ptp(x, axis=0), [-INF] * 3)
    for f in [t.sum, t.mean, t.var, t.std, t.max, t.min, t.ptp]:
        assert f(x, axis=1).shape == (0,)
    for f in [t.mean, t.var, t.std, t.zeros((0, 3)).mean, t.zeros((0, 3)).std]:
        with pytest.raises(ValueError, match="^Invalid axis$"):
            f(x, axis=0) if f in (t.mean, t.var, t.std) else f(0)


REDUCTIONS_WITH_AXIS = [t.sum, t.mean, t.var, t.std, t.min, t.max, t.ptp,
                        lambda x, axis: x.prod(axis), lambda x, axis: x.sum(axis),
                        lambda x, axis: x.cumsum(axis), lambda x, axis: x.cumprod(axis)]


@pytest.mark.parametrize("shape, axis", [((), 0), ((), -1), ((2, 3), 2), ((2, 3), -3), ((0, 3), 5)])
@pytest.mark.parametrize("f", REDUCTIONS_WITH_AXIS)
def test_axis_out_of_bounds_is_checked_first(f, shape, axis):
    x = t.zeros(shape) if shape else A(1.0)
    with pytest.raises(ValueError, match="^Axis out of bounds$"):
        f(x, axis=axis)


@pytest.mark.parametrize("axis, error", [(1.5, TypeError), ("0", TypeError), (2**70, OverflowError)])
def test_axis_conversion_errors_name_the_parameter(axis, error):
    for f in [t.sum, t.max, A([1.0]).sum, A([1.0]).cumsum]:
        with pytest.raises(error) as info:
            f(A([1.0]), axis=axis) if f in (t.sum, t.max) else f(axis)
        assert "axis" in "".join(getattr(info.value, "__notes__", []))


def test_bool_axis_is_an_integer():
    assert_same_bits(t.sum(A([[1.0, 2.0], [3.0, 4.0]]), axis=True), [3.0, 7.0])


# ---------------------------------------------------------------- extrema


@pytest.mark.parametrize("values, mx, mn, ptp", [
    ([], -INF, INF, -INF),
    ([1.0, NAN, 3.0], 3.0, 1.0, 2.0),
    ([NAN, NAN], -INF, INF, -INF),
    ([-0.0, 0.0], 0.0, -0.0, 0.0),
    ([0.0, -0.0], 0.0, -0.0, 0.0),
])
def test_whole_array_extrema_use_maxnum_and_minnum(values, mx, mn, ptp):
    x = t.zeros(0) if values == [] else A(values)
    assert_same_bits(t.max(x), mx)
    assert_same_bits(x.max(), mx)
    assert_same_bits(t.min(x), mn)
    assert_same_bits(t.ptp(x), ptp)


def test_extrema_along_an_axis_keep_the_first_of_equal_values():
    assert_same_bits(t.max(A([-0.0, 0.0]), axis=0), -0.0)
    assert_same_bits(t.min(A([-0.0, 0.0]), axis=0), -0.0)
    assert_same_bits(t.max(A([0.0, -0.0]), axis=0), 0.0)
    assert_same_bits(t.min(A([0.0, -0.0]), axis=0), 0.0)
    assert_same_bits(t.max(A([[NAN, 1.0], [NAN, NAN]]), axis=1), [1.0, -INF])


@pytest.mark.parametrize("zeros, largest, smallest", [
    ([0.0], 0.0, 0.0), ([-0.0], -0.0, -0.0), ([0.0, -0.0], 0.0, -0.0), ([-0.0, 0.0], 0.0, -0.0),
])
def test_dense_extrema_settle_signed_zeros(zeros, largest, smallest):
    assert_same_bits(t.max(A([-1.0] * 37 + zeros + [-2.0] * 20)), largest)
    assert_same_bits(t.min(A([1.0] * 37 + zeros + [2.0] * 20)), smallest)


def test_large_whole_array_extrema_match_numpy():
    v = np.random.default_rng(1).standard_normal(100_003)
    v[500] = NAN
    x = to_ours(v)
    assert value(t.max(x)) == np.nanmax(v)
    assert value(x.min()) == np.nanmin(v)
    assert value(t.max(x.T)) == np.nanmax(v)


def maxnum_ref(values, largest=True):
    """The maxNum (minNum) fold from -inf (+inf): NaN skipped, +0.0 the larger zero."""
    m = -INF if largest else INF
    for v in values:
        if (v > m) if largest else (v < m):
            m = v
        elif v == m == 0.0 and math.copysign(1.0, v) != math.copysign(1.0, m):
            m = 0.0 if largest else -0.0
    return m


# Lengths on both sides of the widths of the vector loops (2, 4 and 8 lanes,
# four vectors a step), of a position block and of a read-ahead chunk.
EDGE_LENGTHS = [1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 1023, 1024, 1025, 8191, 8193]


def edge_arrays(n):
    """For each spot (first, second, a lane end, the middle, the tail, the
    last): a NaN there (and one in the last place), a pair of opposite zeros
    as the extreme among negative values, and many ties."""
    rng = np.random.default_rng(n)
    spots = sorted({p for p in (0, 1, 7, 8, 15, 31, 32, n // 2, n - 2, n - 1) if 0 <= p < n})
    arrays = []
    for p in spots:
        v = rng.standard_normal(n)
        v[[p, n - 1]] = NAN
        arrays.append(v)
        v = rng.uniform(-5.0, -1.0, n)
        v[n - 1 - p] = 0.0
        v[p] = -0.0
        arrays += [v, -v]
    arrays.append(rng.choice([-0.0, 0.0, -1.0, 1.0], n))
    return arrays


def edge_results(n):
    """Every whole-array extremum and position of the edge arrays, as plain numbers."""
    out = []
    for v in edge_arrays(n):
        x = to_ours(v)
        out.append([value(t.max(x)), value(x.min()), t.argmax(x), x.argmin()])
    return out


@pytest.mark.parametrize("n", EDGE_LENGTHS)
def test_whole_array_extrema_at_the_edges_of_the_vector_loops(n):
    for v, (mx, mn, imax, imin) in zip(edge_arrays(n), edge_results(n)):
        values = v.tolist()
        assert_same_bits(t.ndarray(mx), maxnum_ref(values))
        assert_same_bits(t.ndarray(mn), maxnum_ref(values, largest=False))
        assert (imax, imin) == (argmax_ref(values), argmin_ref(values))


def test_every_vector_path_finds_the_same_extrema():
    outputs = outputs_on_vector_paths("test_statistics", "[m.edge_results(n) for n in m.EDGE_LENGTHS]")
    assert outputs["baseline"] == outputs["avx2"] == outputs[""]


@pytest.mark.parametrize("values, argmax, argmin", [
    ([2.0, 5.0, 5.0], 2, 0),
    ([3.0, 1.0, 1.0], 0, 1),
    ([3.0, NAN, 1.0], 1, 1),
    ([1.0, NAN], 1, 1),
    ([NAN, 1.0], 0, 0),
    ([1.0, NAN, 7.0, NAN], 1, 1),
    (4.0, 0, 0),
])
def test_argmax_and_argmin(values, argmax, argmin):
    x = A(values)
    for got, want in [(t.argmax(x), argmax), (x.argmax(), argmax), (t.argmin(x), argmin), (x.argmin(), argmin)]:
        assert type(got) is int and got == want


def argmax_ref(values):
    best, at = values[0], 0
    for i, v in enumerate(values[1:], 1):
        if not best > v and not math.isnan(best):
            best, at = v, i
    return at


def argmin_ref(values):
    best, at = values[0], 0
    for i, v in enumerate(values[1:], 1):
        if (best > v or math.isnan(v)) and not math.isnan(best):
            best, at = v, i
    return at


def long_with(seed, nan_at=(), inf_only=False):
    """Ties and signed zeros over several thousand values, so the search spans many blocks."""
    v = np.random.default_rng(seed).choice([-0.0, 0.0, 2.0, -3.0, 5.0], 5000)
    if inf_only:
        v[:] = -INF
    for i in nan_at:
        v[i] = NAN
    return v.tolist()


@pytest.mark.parametrize("values", [
    long_with(1), long_with(2, nan_at=[3000]), long_with(3, nan_at=[0]), long_with(4, nan_at=[4999, 1025]),
    long_with(5, inf_only=True), long_with(6, nan_at=[0], inf_only=True),
], ids=range(6))
def test_positions_over_many_blocks(values):
    for x in [A(values), A(values).reshape((50, 100))]:
        assert t.argmax(x) == argmax_ref(values)
        assert t.argmin(x) == argmin_ref(values)
    x = A(values).reshape((100, 50)).T
    logical = np.array(values).reshape(100, 50).T.ravel().tolist()
    assert t.argmax(x) == argmax_ref(logical) and t.argmin(x) == argmin_ref(logical)


@pytest.mark.parametrize("n, nans", [
    (3000, [0]), (3000, [1, 2]), (3000, [7, 2000]), (3000, [31]), (3000, [1023, 1024]), (3000, [2999]),
    (38, [37]), (38, [32, 33]), (64, [63]), (6, [4]),
])
def test_the_first_nan_is_the_position_in_every_form(n, nans):
    v = np.random.default_rng(n + nans[0]).standard_normal(n)
    v[nans] = NAN
    forms = [lambda f, x: f(x), lambda f, x: getattr(x, f.__name__)(), lambda f, x: int(value(
        getattr(t, f.__name__ + "_axis")(x)))]
    for f in [t.argmin, t.argmax]:
        for form in forms:
            assert form(f, to_ours(v)) == nans[0]
            # Walked in logical order rather than memory order.
            assert form(f, to_ours(v.reshape(2, -1).T.copy()).T) == nans[0]


def test_argmax_counts_positions_in_logical_order():
    x = A([[1.0, 9.0], [7.0, 2.0], [0.0, 3.0]])
    assert t.argmax(x.T) == 3 and t.argmin(x.T) == 2
    v = np.random.default_rng(2).standard_normal((300, 201))
    assert t.argmax(to_ours(v).T) == np.argmax(v.T) and to_ours(v).T.argmin() == np.argmin(v.T)


def test_positions_of_an_empty_array_fail():
    for f in [t.argmax, t.argmin, lambda x: x.argmax(), lambda x: x.argmin()]:
        with pytest.raises(ValueError, match="^Empty array$"):
            f(t.zeros((2, 0)))


# ---------------------------------------------------------------- running totals


@pytest.mark.parametrize("axis", [None, 0, 1, 2, -1, -3])
def test_running_totals_match_numpy(axis):
    v = np.random.default_rng(3).uniform(-2, 2, (3, 4, 5))
    x = to_ours(v)
    assert_same_bits(x.cumsum(axis), np.cumsum(v, axis=axis))
    assert_same_bits(x.cumprod(axis), np.cumprod(v, axis=axis))
    assert_same_bits(x.T.cumsum(axis), np.cumsum(v.T, axis=axis))


@pytest.mark.parametrize("x, method, axis, expected", [
    (A([-0.0]), "cumsum", None, [0.0]),
    (A([-0.0]), "cumprod", None, [-0.0]),
    (A(5.0), "cumsum", None, [5.0]),
    (t.zeros((2, 0)), "cumsum", None, np.zeros(0)),
    (t.zeros((2, 0)), "cumprod", 1, np.zeros((2, 0))),
    (t.zeros((0, 3)), "cumsum", 1, np.zeros((0, 3))),
    (A([[1.0, NAN, 2.0], [1.0, 2.0, 3.0]]), "cumsum", 1, [[1.0, NAN, NAN], [1.0, 3.0, 6.0]]),
])
def test_running_total_edges(x, method, axis, expected):
    assert_same_bits(getattr(x, method)(axis), expected)


def test_complex_running_totals():
    v = np.array([[1 + 1j, 2 - 1j, 0.5j], [1j, -1 + 0j, 3 + 2j]])
    z = to_ours(v)
    for axis in [None, 0, 1, -1]:
        got = z.cumsum(axis)
        assert got.is_complex
        assert_same_bits(got.real, np.cumsum(v, axis=axis).real)
        assert_same_bits(got.imag, np.cumsum(v, axis=axis).imag)
        got = z.cumprod(axis)
        np.testing.assert_allclose(to_numpy(got), np.cumprod(v, axis=axis), rtol=1e-15)
    assert to_numpy(A([1 + 1j, 1 + 1j]).cumprod()).tolist() == [1 + 1j, 2j]
    with pytest.raises(ValueError, match="^Axis out of bounds$"):
        z.cumprod(2)


# ---------------------------------------------------------------- median and percentile


def stable_sorted(values):
    """Python's sort is stable and compares by `<`, so -0.0 and 0.0 keep their order."""
    return sorted(values)


def percentile_ref(values, q):
    v = stable_sorted(values)
    n = len(v)
    rank = (q / 100.0) * float(n - 1)
    lo, hi = math.floor(rank), math.ceil(rank)
    if lo != hi and hi < n:
        frac = rank - lo
        return (1.0 - frac) * v[lo] + frac * v[hi]
    return v[min(lo, n - 1)]


def median_ref(values):
    v = stable_sorted(values)
    n = len(v)
    return v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) * 0.5


def signed_zeros_and_ties(n, seed):
    rng = np.random.default_rng(seed)
    return rng.choice([-0.0, 0.0, 1.0, -2.5, 3.0], n).tolist()


@pytest.mark.parametrize("values", [
    [3.0, 1.0, 2.0], [4.0, 1.0, 3.0, 2.0], [7.5], [0.0, -0.0, 1.0], [-0.0, 0.0, 1.0], [0.0, -0.0],
    signed_zeros_and_ties(41, 1), signed_zeros_and_ties(64, 2), spread(1001, 3).tolist(),
    # long enough to be narrowed by buckets before the selection
    signed_zeros_and_ties(40_001, 5), signed_zeros_and_ties(40_000, 6), spread(50_000, 7).tolist(),
    (np.random.default_rng(8).random(40_000) + 1.0).tolist(),
], ids=lambda v: f"n{len(v)}")
def test_median_and_percentile_take_the_stable_sorted_element(values):
    x = A(values)
    assert_same_bits(t.median(x), median_ref(values))
    for q in [0.0, 10.0, 25, 50.0, 62.5, 99.9, 100]:
        assert_same_bits(t.percentile(x, q), percentile_ref(values, q))


def test_median_of_signed_zeros_keeps_the_first_in_order():
    assert struct_bits(value(t.median(A([0.0, -0.0, 1.0])))) == struct_bits(-0.0)
    assert struct_bits(value(t.percentile(A([0.0, -0.0]), 100))) == struct_bits(-0.0)


@pytest.mark.parametrize("shape, axis", [((2, 3), 0), ((2, 3), 1), ((2, 3), -1), ((3, 4, 5), 1), ((6,), 0)])
def test_order_statistics_along_any_axis(shape, axis):
    v = np.random.default_rng(4).integers(-3, 4, shape).astype(float)
    x = to_ours(v)
    lanes = np.moveaxis(v, axis, -1)
    assert_same_bits(t.median(x, axis=axis), np.array([median_ref(l) for l in lanes.reshape(-1, shape[axis])])
                     .reshape(lanes.shape[:-1]))
    expected = np.array([percentile_ref(list(l), 30.0) for l in lanes.reshape(-1, shape[axis])])
    assert_same_bits(t.percentile(x, 30.0, axis=axis), expected.reshape(lanes.shape[:-1]))
    kept = t.percentile(x, 30.0, axis=axis, keepdims=True)
    assert kept.shape == tuple(1 if d == axis % len(shape) else n for d, n in enumerate(shape))


def test_order_statistics_of_nan_lanes_are_nan():
    x = A([[1.0, NAN, 2.0], [3.0, 1.0, 2.0]])
    assert_same_bits(t.median(x, axis=1), [NAN, 2.0])
    assert_same_bits(t.percentile(x, 0, axis=1), [NAN, 1.0])
    assert math.isnan(value(t.median(x)))
    assert math.isnan(value(t.percentile(A([NAN]), 100)))


@pytest.mark.parametrize("call, error, message", [
    (lambda: t.median(t.zeros(0)), ValueError, "Cannot compute median of empty array"),
    (lambda: t.percentile(t.zeros((2, 0)), 5), ValueError, "Cannot compute percentile of empty array"),
    (lambda: t.median(t.zeros((3, 0)), axis=1), ValueError, "Cannot compute median of empty array"),
    (lambda: t.percentile(t.zeros((3, 0)), 1.0, axis=-1), ValueError, "Cannot compute percentile of empty array"),
    (lambda: t.percentile(t.zeros(0), 100.5), ValueError, "Percentile must be between 0 and 100"),
    (lambda: t.percentile(A([1.0]), -0.1), ValueError, "Percentile must be between 0 and 100"),
    (lambda: t.percentile(A([1.0]), NAN, axis=7), ValueError, "Percentile must be between 0 and 100"),
    (lambda: t.percentile(A([1.0]), 5, axis=1), ValueError, "Axis out of bounds"),
    (lambda: t.median(A(1.0), axis=0), ValueError, "Axis out of bounds"),
    (lambda: t.median(A([[1.0]]), axis=-3), ValueError, "Axis out of bounds"),
    (lambda: t.percentile(A([1.0]), [5]), TypeError, None),
    (lambda: t.percentile(A([1.0]), 5, keepdims=1), TypeError, None),
], ids=range(12))
def test_order_statistic_errors(call, error, message):
    raises_exactly(call, error, message)


def test_order_statistics_of_empty_lane_sets_are_empty():
    assert t.median(t.zeros((0, 3)), axis=1).shape == (0,)
    assert t.percentile(t.zeros((0, 3)), 5, axis=1, keepdims=True).shape == (0, 1)


# ---------------------------------------------------------------- counting


def histogram_lists(*args, **kwargs):
    counts, edges = t.histogram(*args, **kwargs)
    return counts.tolist(), edges.tolist()


@pytest.mark.parametrize("values, kwargs, counts, edges", [
    ([1, 2, 2, 3, 4], {"bins": 3}, [1, 2, 2], [1, 2, 3, 4]),
    ([-1, 0, 3, 10, 11], {"bins": 5, "range": (0, 10)}, [1, 1, 0, 0, 1], [0, 2, 4, 6, 8, 10]),
    ([5, 5, 5], {"bins": 7}, [3], [5, 5]),
    ([1, 2, 2, 3], {"range": (2, 2)}, [2], [2, 2]),  # only the values equal to the range
    ([1, NAN, 3], {"bins": 2}, [1, 1], [1, 2, 3]),  # NaN lies in no bin
    ([NAN, 0.5], {"bins": 1, "range": (0, 1)}, [1], [0, 1]),
    ([1, 2], {"bins": 2, "range": (3, 0)}, [0, 0], [3, 1.5, 0]),
], ids=range(7))
def test_histogram(values, kwargs, counts, edges):
    assert histogram_lists(A([float(v) for v in values]), **kwargs) == (counts, edges)


def test_histogram_edges_are_computed_and_match_numpy_counts():
    v = np.random.default_rng(5).standard_normal(10_001)
    counts, edges = t.histogram(to_ours(v), 37)
    want_counts, _ = np.histogram(v, 37)
    assert to_numpy(counts).tolist() == want_counts.tolist()
    lo, hi = v.min(), v.max()
    width = (hi - lo) / 37
    assert_same_bits(edges, [lo + width * i for i in range(38)])
    counts, _ = t.histogram(to_ours(v[1:].reshape(100, 100)).T, 37)
    assert to_numpy(counts).tolist() == np.histogram(v[1:], 37)[0].tolist()


@pytest.mark.parametrize("call, error, message", [
    (lambda: t.histogram(t.zeros(0), range=[1]), ValueError, "Empty array"),
    (lambda: t.histogram(A([1.0]), range=[0, 1]), TypeError, "Range must be a tuple"),
    (lambda: t.histogram(A([1.0]), range=(0, 1, 2)), ValueError, "Range must have exactly 2 elements"),
    (lambda: t.histogram(A([1.0, 2.0]), bins=0), ValueError, "bins must be positive"),
    (lambda: t.histogram(A([1.0, 2.0]), bins=-1), OverflowError, None),
    (lambda: t.histogram(A([1.0, 2.0]), bins=2**64 - 1), ValueError, "ShapeError/Overflow: arithmetic overflow"),
    (lambda: t.histogram(A([1.0, 2.0]), bins=2**62), ValueError, "ShapeError/Overflow: arithmetic overflow"),
    (lambda: t.histogram2d_rs(A([1.0]), A([2.0]), bins=0), ValueError, "bins must be positive"),
    (lambda: t.histogram2d_rs(A([1.0]), A([2.0]), bins=2**33), ValueError, "ShapeError/Overflow: arithmetic overflow"),
    (lambda: t.bincount(A([INF])), ValueError, "ShapeError/Overflow: arithmetic overflow"),
    (lambda: t.bincount(A([1.0]), minlength=2**63), ValueError, "ShapeError/Overflow: arithmetic overflow"),
    (lambda: t.bincount(A([1e300])), ValueError, "ShapeError/Overflow: arithmetic overflow"),
    (lambda: t.bincount(A([1.0]), minlength=-1), OverflowError, None),
    (lambda: t.bincount(A([2e15])), MemoryError, None),
    # Bins over an infinite or NaN bound would have NaN edges.
    (lambda: t.histogram(A([0.4, 0.5, INF])), ValueError, "autodetected range of [0.4, inf] is not finite"),
    (lambda: t.histogram(A([-INF, NAN, 2.0])), ValueError, "autodetected range of [-inf, 2.0] is not finite"),
    (lambda: t.histogram(A([NAN, NAN])), ValueError, "autodetected range of [nan, nan] is not finite"),
    (lambda: t.histogram(A([0.5]), range=(0.25, INF)), ValueError, "supplied range of [0.25, inf] is not finite"),
    (lambda: t.histogram(A([0.5]), range=(NAN, 0.75)), ValueError, "supplied range of [nan, 0.75] is not finite"),
    (lambda: t.histogram(A([0.5]), range=(1e-05, -INF)), ValueError, "supplied range of [1e-05, -inf] is not finite"),
    (lambda: t.histogram(A([0.5]), range=(1e16, INF)), ValueError, "supplied range of [1e+16, inf] is not finite"),
    (lambda: t.histogram(A([0.5]), range=(-0.0, 1.5e300 * 1e10)), ValueError,
     "supplied range of [-0.0, inf] is not finite"),
    (lambda: t.histogram2d_rs(A([0.0, INF]), A([0.0, 1.0])), ValueError, "autodetected range of [0.0, inf] is not finite"),
    (lambda: t.histogram2d_rs(A([0.0, 1.0]), A([NAN])), ValueError, "autodetected range of [nan, nan] is not finite"),
], ids=range(24))
def test_counting_errors(call, error, message):
    raises_exactly(call, error, message)


@pytest.mark.parametrize("low", [0.1, 0.0001, 9.99e-05, 123.456, 9999999999999998.0, 1e16, 12345678901234567.0,
                                 5e-324, -1.5e-300, 1.7976931348623157e308, -2.0])
def test_non_finite_range_message_writes_the_bound_as_the_interpreter_does(low):
    raises_exactly(lambda: t.histogram(A([0.5]), range=(low, INF)), ValueError,
                   f"supplied range of [{low!r}, inf] is not finite")


@pytest.mark.parametrize("x, y, bins, counts, x_edges, y_edges", [
    ([0, 1], [0, 1], 2, [[1, 0], [0, 1]], [0.0, 0.5, 1.0], [0.0, 0.5, 1.0]),
    ([3, 3, 3], [0, 1, 2], 2, [[1, 2], [0, 0]], [3.0, 3.0, 3.0], [0.0, 1.0, 2.0]),
    ([0, 1, 9], [0, 1], 3, [[1, 0, 1], [0, 0, 0], [0, 0, 0]], [0.0, 3.0, 6.0, 9.0], [0.0, 1 / 3, 2 / 3, 1.0]),
    ([0, NAN, 2], [0, 5, NAN], 2, [[1, 0], [0, 0]], [0.0, 1.0, 2.0], [0.0, 2.5, 5.0]),
], ids=range(4))
def test_histogram2d(x, y, bins, counts, x_edges, y_edges):
    h, (xe, ye) = t.histogram2d_rs(A([float(v) for v in x]), A([float(v) for v in y]), bins)
    assert h.tolist() == counts and h.shape == (bins, bins)
    assert xe == x_edges and ye == y_edges


def test_histogram2d_of_empty_inputs():
    h, (xe, ye) = t.histogram2d_rs(t.zeros(0), t.zeros(0), 2)
    assert h.tolist() == [[0, 0], [0, 0]] and all(math.isnan(e) for e in xe + ye)
    h, (xe, ye) = t.histogram2d_rs(t.zeros(0), t.zeros(0), 0)
    assert h.shape == (0, 0) and len(xe) == 1


@pytest.mark.parametrize("values, minlength, expected", [
    ([0, 1, 1, 3], 0, [1, 2, 0, 1]),
    ([0, 1, 1, 3], 6, [1, 2, 0, 1, 0, 0]),
    ([-1, 0.5, 2.7], 0, [1, 0, 1]),
    ([NAN, -0.9, -5], 0, [2]),
    ([], 3, [0, 0, 0]),
    ([[2, 0], [0, 2]], 0, [2, 0, 2]),
], ids=range(6))
def test_bincount(values, minlength, expected):
    x = t.zeros(0) if values == [] else A(values)
    assert t.bincount(x, minlength=minlength).tolist() == expected


@pytest.mark.parametrize("x, bins, expected", [
    ([0.5, 1, 1.5, 3, NAN], [3, 1, 2], [0, 1, 1, 3, 0]),
    ([[0.5, 1], [2, 9]], [1, 2], [0, 1, 2, 2]),
    ([0.5, 1, 2, 9, NAN], [2, NAN, 1], [0, 1, 2, 2, 0]),  # NaN edges are never searched
    ([1.0, -INF], [], [0, 0]),
], ids=range(4))
def test_digitize(x, bins, expected):
    edges = t.zeros(0) if bins == [] else A([float(b) for b in bins])
    assert t.digitize(A(x), edges).tolist() == expected


def test_digitize_matches_numpy_on_many_values():
    rng = np.random.default_rng(6)
    x, bins = rng.standard_normal(20_001), np.sort(rng.standard_normal(50))
    assert to_numpy(t.digitize(to_ours(x), to_ours(bins[::-1].copy()))).tolist() == \
        np.digitize(x, bins, right=False).astype(float).tolist()


# ---------------------------------------------------------------- positions along an axis


@pytest.mark.parametrize("values, axis, argmax, argmin", [
    ([1, 3, 3], 0, [1], [0]),
    ([1, 3, 3], None, 2, 0),
    ([[1, 5], [7, 2]], 0, [1, 0], [0, 1]),
    ([[1, 5], [7, 2]], 1, [1, 0], [0, 1]),
    ([NAN, 2, NAN, 2], 0, [1], [1]),
    ([NAN, NAN], 0, [0], [0]),
    ([3, NAN, 1], None, 1, 1),
], ids=range(7))
def test_positions_along_an_axis(values, axis, argmax, argmin):
    x = A([[float(v) for v in r] for r in values] if isinstance(values[0], list) else [float(v) for v in values])
    for f, want in [(t.argmax_axis, argmax), (t.argmin_axis, argmin)]:
        got = f(x, axis)
        assert got.shape == (() if axis is None else np.shape(want))
        assert got.tolist() == want


def test_positions_along_an_axis_of_3d_match_numpy():
    v = np.random.default_rng(7).standard_normal((2, 3, 4))
    assert to_numpy(t.argmax_axis(to_ours(v), 1)).tolist() == np.argmax(v, axis=1).astype(float).tolist()
    assert t.argmin_axis(to_ours(v), axis=2).shape == (2, 3)


@pytest.mark.parametrize("call, error, message", [
    (lambda: t.argmax_axis(A([[1.0]]), -1), ValueError, "axis out of bounds"),
    (lambda: t.argmin_axis(A([[1.0]]), 2), ValueError, "axis out of bounds"),
    (lambda: t.argmin_axis(A(1.0), 0), ValueError, "axis out of bounds"),
    (lambda: t.argmax_axis(t.zeros((3, 0)), 1), ValueError, "Empty array"),
    (lambda: t.argmax_axis(t.zeros(0)), ValueError, "Empty array"),
    (lambda: t.argmax_axis(A([1.0]), 2**31), OverflowError, None),
    (lambda: t.argmax_axis(A([1.0]), 0.0), TypeError, None),
], ids=range(7))
def test_position_errors(call, error, message):
    raises_exactly(call, error, message)


def test_positions_along_an_axis_without_lanes_are_empty():
    assert t.argmax_axis(t.zeros((0, 3)), 1).shape == (0,)
    assert t.argmin_axis(t.zeros((3, 0)), 0).shape == (0,)


# ---------------------------------------------------------------- averages, covariance, correlation


@pytest.mark.parametrize("values, kwargs, expected", [
    ([1, 2, 3, 4], {}, 2.5),
    ([1, 2, 3, 4], {"weights": [1, 1, 1, 1], "returned": True}, [2.5, 4.0]),
    ([1, 2, 3, 4], {"returned": True}, [2.5, 4.0]),
    ([], {}, NAN),
    ([], {"returned": True}, [NAN, 0.0]),
    ([3, 5], {"weights": [3, 1]}, 3.5),
    ([[1, 2], [3, 4]], {"weights": [[1, 0], [0, 1]]}, 2.5),  # weights are flattened
    ([[1, 2], [3, 4]], {"axis": 0}, [2.0, 3.0]),
    ([[1, 2], [3, 4]], {"axis": -1}, [1.5, 3.5]),
    ([[1, 2], [3, 4]], {"axis": 1, "returned": True}, [[1.5, 2.0], [3.5, 2.0]]),
    ([[1, 2], [3, 4]], {"axis": 1, "weights": [0, 2], "returned": True}, [[2.0, 2.0], [4.0, 2.0]]),
    ([-0.0, -0.0], {}, -0.0),  # sums start from -0.0
    ([[5, 6]], {"axis": 1}, [5.5]),
    ([7, 9], {"axis": 0}, 8.0),
], ids=range(14))
def test_average(values, kwargs, expected):
    x = t.zeros(0) if values == [] else A([[float(v) for v in r] for r in values] if isinstance(values[0], list)
                                          else [float(v) for v in values])
    if "weights" in kwargs:
        kwargs = dict(kwargs, weights=to_ours(np.array(kwargs["weights"], dtype=float)))
    assert_same_bits(t.average(x, **kwargs), expected)


@pytest.mark.parametrize("call, error, message", [
    (lambda: t.average(A([3.0, 5.0]), weights=A([1.0, -1.0])), ValueError, "sum of weights must not be zero"),
    (lambda: t.average(t.zeros(0), weights=t.zeros(0)), ValueError, "sum of weights must not be zero"),
    (lambda: t.average(A([3.0, 5.0]), weights=A([1.0])), ValueError, "weights must have the same length as data"),
    (lambda: t.average(t.zeros((2, 2)), axis=0, weights=A([1.0, 1, 1])), ValueError,
     "weights must have the same length as the axis dimension"),
    (lambda: t.average(t.zeros((3, 0)), axis=1, weights=t.zeros(0)), ValueError, "sum of weights must not be zero"),
    (lambda: t.average(A(1.0), axis=0), ValueError, "Axis out of bounds"),
    (lambda: t.average(t.zeros((2, 2)), axis=2), ValueError, "Axis out of bounds"),
    (lambda: t.average(A([1.0]), weights=[1.0]), TypeError, None),
    (lambda: t.average(A([1.0]), returned=1), TypeError, None),
    (lambda: t.average(A([1.0]), axis=3, returned=1), TypeError, None),  # conversions come first
    (lambda: t.cov(A(1.0)), ValueError, "cov requires 1-D or 2-D input"),
    (lambda: t.cov(t.zeros((2, 2, 0))), ValueError, "cov requires 1-D or 2-D input"),
    (lambda: t.corrcoef_rs(t.zeros((2, 2, 2))), ValueError, "cov requires 1-D or 2-D input"),
    (lambda: t.cov(A([1.0]), rowvar=None), TypeError, None),
], ids=range(14))
def test_moment_errors(call, error, message):
    raises_exactly(call, error, message)


def test_average_along_an_axis_without_lanes_raises_nothing():
    assert t.average(t.zeros((0, 3)), axis=1, weights=A([1.0])).shape == (0,)


@pytest.mark.parametrize("values, rowvar, expected", [
    ([1, 2, 3, 4], True, [[1.6666666666666665]]),  # 5.0 times the reciprocal of 3
    ([[1, 2, 3], [2, 4, 6]], True, [[1, 2], [2, 4]]),
    ([[1, 2, 3], [2, 4, 6]], False, [[0.5, 1, 1.5], [1, 2, 3], [1.5, 3, 4.5]]),
    ([5], True, [[NAN]]),
    ([], True, [[-0.0]]),
    ([[1, NAN, 3], [1, 2, 3]], True, [[NAN, NAN], [NAN, 1.0]]),
], ids=range(6))
def test_cov(values, rowvar, expected):
    x = t.zeros(0) if values == [] else A(values)
    assert_same_bits(t.cov(x, rowvar), expected)


def test_cov_matches_numpy():
    v = np.random.default_rng(8).standard_normal((4, 30))
    np.testing.assert_allclose(to_numpy(t.cov(to_ours(v))), np.cov(v), rtol=1e-13)
    np.testing.assert_allclose(to_numpy(t.cov(to_ours(v), rowvar=False)), np.cov(v, rowvar=False), rtol=1e-12)
    np.testing.assert_allclose(to_numpy(t.corrcoef_rs(to_ours(v))), np.corrcoef(v), rtol=1e-13)


@pytest.mark.parametrize("values, expected", [
    ([[1, 2, 3], [3, 2, 1]], [[1, -1], [-1, 1]]),
    ([[1, 2, 3], [4, 4, 4]], [[1, 0], [0, 0]]),  # a constant row gives 0.0
], ids=range(2))
def test_corrcoef(values, expected):
    assert_same_bits(t.corrcoef_rs(A(values)), expected)


# ---------------------------------------------------------------- differences


@pytest.mark.parametrize("values, kwargs, expected", [
    ([1, 4, 9, 16], {}, [3, 5, 7]),
    ([1, 4, 9, 16], {"n": 2}, [2, 2]),
    ([1, 4, 9, 16], {"n": 3}, [0]),
    ([1, 4, 9, 16], {"n": 0}, [1, 4, 9, 16]),
    ([1, 4, 9, 16], {"n": -1}, [1, 4, 9, 16]),
    ([[1, 10], [2, 30], [4, 60]], {"axis": 0}, [[1, 20], [2, 30]]),
    ([[1, 10], [2, 30], [4, 60]], {}, [[9], [28], [56]]),
], ids=range(7))
def test_diff(values, kwargs, expected):
    got = t.diff(A([[float(v) for v in r] for r in values] if isinstance(values[0], list)
                   else [float(v) for v in values]), **kwargs)
    assert got.tolist() == expected


def test_diff_matches_numpy_on_transposed_3d():
    v = np.random.default_rng(9).standard_normal((3, 4, 5))
    for axis in [0, 1, 2, -2]:
        assert_same_bits(t.diff(to_ours(v).T, 2, axis), np.diff(v.T, 2, axis))


@pytest.mark.parametrize("call, message", [
    (lambda: t.diff(A([1.0, 2.0]), n=2), "Cannot compute diff: axis has less than 2 elements"),
    (lambda: t.diff(A([1.0, 2.0, 3.0]), n=2**62), "Cannot compute diff: axis has less than 2 elements"),
    (lambda: t.diff(t.zeros((2, 2)), axis=-3), "Axis out of bounds"),
    (lambda: t.diff(A(1.0), n=0), "Axis out of bounds"),
    (lambda: t.gradient(t.zeros((2, 0))), "Empty array"),
], ids=range(5))
def test_difference_errors(call, message):
    raises_exactly(call, ValueError, message)


@pytest.mark.parametrize("values, gradient", [
    ([1, 2, 4, 7], [1.0, 1.5, 2.5, 3.0]),
    ([[1, 2], [4, 8]], [1.0, 1.5, 3.0, 4.0]),
    ([5], 0.0),
], ids=range(3))
def test_gradient(values, gradient):
    assert_same_bits(t.gradient(A(values)), gradient)


@pytest.mark.parametrize("values, dx, expected", [
    ([1, 2, 3], 1.0, 4.0),
    ([1, 2, 3], 0.5, 2.0),
    ([[1, 2], [3, 4]], 1.0, 7.5),
    ([7], 1.0, 0.0),
    ([], 3, 0.0),
], ids=range(5))
def test_trapz(values, dx, expected):
    assert_same_bits(t.trapz(t.zeros(0) if values == [] else A(values), dx), expected)

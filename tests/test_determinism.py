"""Every parallel path gives the same bytes at any pool size.

The pool reads TELO_HUB_NUM_THREADS once per process, so each pool size runs
in a subprocess of its own, which builds every row of the table at each of
its sizes and reports a digest of the result bytes. A new parallel path is
one more row, with sizes on both sides of the point where it goes to the
pool and one that cuts into ragged pieces."""
import functools
import hashlib
import math
import json
import os
import subprocess
import sys
import tempfile
import zlib

import numpy as np
import pytest

import telo_hub as t
from oracle import sum8, to_numpy, to_ours
from sort_inputs import make

# The stages that look for races leave out the one-thread pool.
POOL_SIZES = tuple(int(size) for size in os.environ.get("TELO_HUB_TEST_POOL_SIZES", "1 3 8").split())

# The table is built once per pool size in the fixture below; where the
# suite's tests are spread over several processes, this file's tests stay
# together in one, so no other process builds it again.
pytestmark = pytest.mark.xdist_group("pool_sizes")

# Elementwise passes of at least this many result elements go to the pool.
BINARY_PARALLEL = 1 << 18
# The indexing gather and its bounds check cut their work into pieces of
# this many elements whenever index arrays take part.
GATHER_PIECE = 1 << 13

VECTOR_SIZES = (BINARY_PARALLEL - 1, BINARY_PARALLEL + 1, 300_007)
# (rows, columns) on both sides of the threshold; 600 x 500 is cut into
# pieces that end inside a row.
MATRIX_SHAPES = ((511, 513), (512, 512), (600, 500))


@functools.cache
def vectors(n):
    rng = np.random.default_rng(n)
    x = rng.uniform(-60.0, 83.0, n)
    y = rng.uniform(0.5, 333.0, n)
    y[::5] = np.abs(x[::5]) + 0.5  # some equal elements for the comparisons
    x[::7] = y[::7]
    return to_ours(x), to_ours(y)


@functools.cache
def matrix(shape):
    m = np.random.default_rng(shape[0]).uniform(0.0, 2.0, shape)
    return to_ours(m), to_ours(np.arange(shape[1]) / 3.0)


def on_vectors(op):
    return lambda n: op(*vectors(n))


def on_matrix(op):
    return lambda shape: op(*matrix(shape))


@functools.cache
def gather_source():
    src = np.random.default_rng(7).standard_normal((300, 400))
    return src, to_ours(src)


def gather_rows_by_columns(k):
    """Index arrays of k x 1 rows and 300 columns broadcast to a k x 300 result."""
    src, ours = gather_source()
    rng = np.random.default_rng(k)
    rows = rng.integers(-300, 300, size=(k, 1))
    cols = rng.integers(0, 400, size=300)
    got = t.getitem_multi(ours, (to_ours(rows.astype(float)), cols.astype(float).tolist()), (300, 400))
    return got, src[rows, cols]


def gather_row_stretches(k):
    """Whole stretches of k picked rows, 394 long, so that pieces end inside a row."""
    src, ours = gather_source()
    pick = np.random.default_rng(k).integers(-300, 300, size=k)
    got = t.getitem_multi(ours, (to_ours(pick.astype(float)), slice(3, 397)), (300, 400))
    return got, src[pick, 3:397]


def gather_long_index(n):
    """One index array of n entries into a vector: the bounds check is cut into pieces too."""
    src, ours = gather_source()
    flat = src[0]
    idx = np.random.default_rng(n).integers(-400, 400, size=n)
    got = t.getitem_multi(ours[0], (to_ours(idx.astype(float)),), (400,))
    return got, flat[idx]


def masked_elements(n):
    """masked_select with blocks of one element: counted and copied in pieces."""
    x, y = vectors(n)
    got = t.masked_select(x, x < y, 1)
    return got, to_numpy(x)[to_numpy(x) < to_numpy(y)]


@functools.cache
def integer_matrix(shape):
    """Whole numbers up to about 4e12 and their rows reversed: operands of the bitwise functions."""
    x = np.trunc(np.random.default_rng(3).standard_normal(shape) * 1e12)
    return to_ours(x), to_ours(x[::-1])


def on_integer_matrix(op):
    return lambda shape: op(*integer_matrix(shape))


def inverse_stack(k):
    """k complex 2 x 2 matrices inverted, one pool task per member."""
    z = np.random.default_rng(5).standard_normal((k, 2, 2))
    return t.linalg.inv(to_ours(z + 1j * z[::-1]))


# Products of matrices: cut into pieces by their sizes alone, the pieces
# spread over up to four of the pool's threads. (m, p, q) on both sides of
# the size that goes to the pool, and ragged ones whose pieces end inside
# the kernel's blocks.
PRODUCT_SHAPES = ((63, 64, 64), (64, 64, 64), (200, 200, 200), (257, 300, 129), (37, 500, 611), (700, 90, 3))


@functools.cache
def product_operands(shape):
    m, p, q = shape
    rng = np.random.default_rng(m * 7 + q)
    return rng.standard_normal((m, p)), rng.standard_normal((p, q))


def product_of(op):
    def build(shape):
        x, y = product_operands(shape)
        return op(x, y)
    return build


# Random fills: every sized continuous draw fills fixed chunks on the pool,
# each from a generator of its own; the sizes end inside a chunk.
RANDOM_CHUNK = 1 << 16
RANDOM_SIZES = (RANDOM_CHUNK + 1, 3 * RANDOM_CHUNK + 17)


def module_draw(draw):
    def build(n):
        t.random.seed(5)
        return draw(t.random, n)
    return build


def state_draw(draw):
    return lambda n: draw(t.random.RandomState(8), n)


def generator_draw(draw):
    return lambda n: draw(t.random.Generator(8), n)


# 1-D sorts cut their keys into ranges sorted on the pool from 2^14 values
# on (as the set sorts do, below), and these sizes make hundreds of ranges;
# lanes of 2-D sorts go to the pool in tasks of a fixed lane count.
SORT_PIECE = 1 << 17
SORT_SIZES = (2 * SORT_PIECE - 1, 2 * SORT_PIECE + 1, 1_000_003)
SORT_SHAPES = ((3, 70_001), (600, 500))


@functools.cache
def sort_input(size):
    """Rounded normals with many ties, signed zeros and NaNs of both signs:
    any unstable step would show."""
    rng = np.random.default_rng(17)
    n = int(np.prod(size))
    x = np.round(rng.standard_normal(n) * 100.0)
    x[rng.random(n) < 0.05] = -0.0
    x[rng.random(n) < 0.02] = np.nan
    x[rng.random(n) < 0.02] = -np.nan
    return x.reshape(size), to_ours(x.reshape(size))


def sorted_by(op, axis=-1):
    def build(size):
        x, ours = sort_input(size)
        if op == "sort":
            return t.sort(ours, axis), np.sort(x, axis=axis, kind="stable")
        return t.argsort(ours, axis), np.argsort(x, axis=axis, kind="stable")
    return build


# The sorts behind the unique forms and the set functions cut their keys
# into ranges on the pool from 2^14 elements on; a list of results is
# compared as one run of bytes.
SET_SORT = 1 << 14
SET_SIZES = (SET_SORT - 1, SET_SORT + 1, 1_000_003)


def on_sort_input(op):
    def build(n):
        got = op(sort_input(n)[1])
        return to_ours(np.concatenate([to_numpy(a).ravel() for a in got])) if isinstance(got, list) else got
    return build


def unique_bits(n):
    x = sort_input(n)[0]
    return t.unique(sort_input(n)[1]), np.unique(x.view(np.uint64)).view(np.float64)


# Inputs that could steer the pool's sorts or slow them: one value on
# every point of even samples, ties, the special values, and keys a sample
# misses, at a size of tens of ranges.
SHAPED_SORT = 300_007
SORT_KINDS = ("value at the sample's points", "all equal", "two values, -1 and 1", "+-0.0 only", "every special",
              "presorted", "rare among few", "rare past few")


@functools.cache
def shaped_input(shape):
    x = make(shape, SHAPED_SORT, seed=23)
    return x, to_ours(x)


def shaped_sort(op):
    def build(shape):
        x, ours = shaped_input(shape)
        if op == "sort":
            return t.sort(ours), np.sort(x, kind="stable")
        if op == "argsort":
            return t.argsort(ours), np.argsort(x, kind="stable")
        return t.unique(ours), np.unique(x.view(np.uint64)).view(np.float64)
    return build


# One-operand maps go to the pool from their own thresholds.
TRANSCENDENTAL_MAP = 32768
SQRT_MAP = 49152


def map_sizes(threshold):
    return (threshold - 1, threshold, 3 * threshold + 5)


def on_map_vector(op):
    return lambda n: op(vectors(n)[0])


# Whole-array sums from this many dense values on have pool threads reading
# ahead of the one thread that adds; the last size is ragged, a multiple
# neither of 8 nor of the 8192 values of a read-ahead chunk.
READ_AHEAD = 1 << 20
READ_AHEAD_SIZES = (READ_AHEAD - 1, READ_AHEAD, READ_AHEAD + 8195)


def dense_reduction(op):
    """Ours beside the eight-partial sum written out: the same bytes at every pool size, and the right ones."""
    def build(n):
        x, _ = vectors(n)
        v = to_numpy(x)
        total = sum8(v)
        expected = {"sum": total, "mean": total / n, "var": sum8((v - total / n) * (v - total / n)) / n}[op]
        return getattr(t, op)(x), expected
    return build


def row_sums(n):
    x, _ = vectors(2 * n)
    v = to_numpy(x).reshape(2, n)
    return t.sum(t.reshape(x, (2, n)), axis=1), [sum8(r) for r in v]


# Whole-array extrema and their positions from this many dense values on are
# found in chunks of 65536 values on the pool and joined in chunk order; the
# last size ends in a ragged chunk.
EXTREMA_PARALLEL = 1 << 20
EXTREMA_SIZES = (EXTREMA_PARALLEL - 1, EXTREMA_PARALLEL, EXTREMA_PARALLEL + 40_001)


def dense_extremum(op, ties=False, nan=False):
    """Beside numpy's answer (the last of equal maxima for argmax). With
    ties the extremes repeat in every chunk; a NaN stands in a late chunk.
    Either way the join in chunk order decides."""
    def build(n):
        x, _ = vectors(n)
        v = to_numpy(x)
        if ties or nan:
            v = np.round(v / 10.0) if ties else v.copy()
            if nan:
                v[n - 70_000] = math.nan
            x = to_ours(v)
        if op == "argmax":
            nans = np.flatnonzero(np.isnan(v))
            expected = nans[0] if nans.size else n - 1 - np.argmax(v[::-1])
        else:
            expected = {"max": np.nanmax(v), "min": np.nanmin(v), "argmin": np.argmin(v)}[op]
        got = getattr(t, op)(x)
        return (got if op in ("max", "min") else t.ndarray([float(got)])), [float(expected)]
    return build


# Archive members from this many bytes on are checksummed in pieces on the pool.
CRC_PARALLEL = 4 << 20
CRC_SIZES = (CRC_PARALLEL // 8 - 1, CRC_PARALLEL // 8 + 1, 600_007)


def npz_archive(n):
    """A saved archive's bytes, their members' checksums included, reduced to
    one checksum of the whole file; the archive must also load back."""
    x, _ = vectors(n)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "a.npz")
        t.savez_npz(path, [x], ["x"])
        data = open(path, "rb").read()
        x_back = t.load_npz(path)[0][1]
    assert np.asarray(x_back).tobytes() == to_numpy(x).tobytes()
    return t.ndarray([float(zlib.crc32(data))])


# (operation id, building the result from a size, sizes around where it goes
# to the pool). A builder may return (ours, numpy's result), and then the
# bytes must equal numpy's too.
ROWS = [
    ("add", on_vectors(lambda x, y: x + y), VECTOR_SIZES),
    ("subtract_scalar", on_vectors(lambda x, y: x - 2.5), VECTOR_SIZES),
    ("scalar_divide", on_vectors(lambda x, y: 3.0 / y), VECTOR_SIZES),
    ("multiply", on_vectors(lambda x, y: x * y), VECTOR_SIZES),
    ("divide", on_vectors(lambda x, y: t.divide(x, y)), VECTOR_SIZES),
    ("power", on_vectors(lambda x, y: t.power(y, x / 50.0)), VECTOR_SIZES),
    ("mod", on_vectors(lambda x, y: t.mod_(x, y)), VECTOR_SIZES),
    ("power_scalar", on_vectors(lambda x, y: x ** 1.5), VECTOR_SIZES),
    ("less", on_vectors(lambda x, y: x < y), VECTOR_SIZES),
    ("equal", on_vectors(lambda x, y: x == y), VECTOR_SIZES),
    ("broadcast_row", on_matrix(lambda m, row: m + row), MATRIX_SHAPES),
    ("broadcast_zero_d", on_matrix(lambda m, row: m * t.ndarray(0.3)), MATRIX_SHAPES),
    ("scalar_left", on_matrix(lambda m, row: 1.0 - m), MATRIX_SHAPES),
    ("column_major", on_matrix(lambda m, row: m.T * m.T), MATRIX_SHAPES),
    ("column_major_scalar", on_matrix(lambda m, row: m.T - 0.5), MATRIX_SHAPES),
    ("column_major_broadcast", on_matrix(lambda m, row: t.mod_(m.T, t.reshape(row, (-1, 1)) + 1.0)),
     MATRIX_SHAPES),
    # 27 and 28 rows of 300 lie on both sides of one piece
    ("gather_rows_by_columns", gather_rows_by_columns, (27, 28, 500)),
    # 20 and 21 rows of 394 lie on both sides of one piece
    ("gather_row_stretches", gather_row_stretches, (20, 21, 170)),
    ("gather_long_index", gather_long_index, (GATHER_PIECE - 1, GATHER_PIECE + 1, 200_000)),
    ("masked_select_elements", masked_elements, VECTOR_SIZES),
    ("bitwise_xor", on_integer_matrix(lambda a, b: t.bitwise_xor(a, b)), MATRIX_SHAPES),
    ("left_shift_transposed", on_integer_matrix(lambda a, b: t.left_shift(a.T, t.ndarray(7.0))), MATRIX_SHAPES),
    ("right_shift_zero_d_left", on_integer_matrix(lambda a, b: t.right_shift(t.ndarray(-9e15), a)), MATRIX_SHAPES),
    ("inv_stack", inverse_stack, (1, 3000)),
    ("where", on_vectors(lambda x, y: t.where(x - y, x, y)), VECTOR_SIZES),
    ("sort", sorted_by("sort"), SORT_SIZES),
    ("argsort", sorted_by("argsort"), SORT_SIZES),
    ("sort_lanes_last", sorted_by("sort"), SORT_SHAPES),
    ("sort_lanes_first", sorted_by("sort", 0), SORT_SHAPES),
    ("argsort_lanes_first", sorted_by("argsort", 0), SORT_SHAPES),
    ("unique", unique_bits, SET_SIZES),
    ("sort_shaped", shaped_sort("sort"), SORT_KINDS),
    ("argsort_shaped", shaped_sort("argsort"), SORT_KINDS),
    ("unique_shaped", shaped_sort("unique"), SORT_KINDS),
    ("unique_full", on_sort_input(lambda a: t.unique_full(a, True, True, True)), SET_SIZES),
    ("unique_all_rs", on_sort_input(t.unique_all_rs), SET_SIZES),
    ("unique_axis_vector", on_sort_input(lambda a: t.unique_axis(a, 0, True, True, True)), SET_SIZES),
    ("union1d", on_sort_input(lambda a: t.union1d(a, a * 0.5)), SET_SIZES),


    ("sin", on_map_vector(t.sin), map_sizes(TRANSCENDENTAL_MAP)),
    ("exp_transposed", on_matrix(lambda m, row: t.exp(m.T)), MATRIX_SHAPES),
    ("cbrt", on_map_vector(t.cbrt), map_sizes(TRANSCENDENTAL_MAP)),
    ("atanh", on_map_vector(lambda x: t.atanh(x / 100.0)), map_sizes(TRANSCENDENTAL_MAP)),
    ("sqrt", on_map_vector(t.sqrt), map_sizes(SQRT_MAP)),
    ("i0", on_map_vector(lambda x: t.i0(x / 4.0)), map_sizes(TRANSCENDENTAL_MAP)),
    ("interp", on_map_vector(lambda x: t.interp(x, t.ndarray([-50.0, -3.0, 0.0, 7.5, 70.0]),
                                                t.ndarray([1.0, -2.0, 4.0, 0.5, 9.0]))), map_sizes(TRANSCENDENTAL_MAP)),
    ("square", on_map_vector(t.square), map_sizes(BINARY_PARALLEL)),
    ("abs_transposed", on_matrix(lambda m, row: t.abs(m.T - 1.0)), MATRIX_SHAPES),
    ("hypot", on_vectors(t.hypot), VECTOR_SIZES),
    ("arctan2_zero_d_left", on_vectors(lambda x, y: t.arctan2(t.ndarray(1.0), x)), VECTOR_SIZES),
    ("ldexp_zero_d_right", on_vectors(lambda x, y: t.ldexp(y, t.ndarray(-3.0))), VECTOR_SIZES),
    ("gcd", on_vectors(t.gcd), VECTOR_SIZES),
    ("lcm_broadcast", on_matrix(lambda m, row: t.lcm(m * 100.0, row)), MATRIX_SHAPES),
    ("nextafter_zero_d_left", on_vectors(lambda x, y: t.nextafter(t.ndarray(1.0), x)), VECTOR_SIZES),
    ("copysign", on_vectors(t.copysign), VECTOR_SIZES),
    ("maximum", on_vectors(t.maximum), VECTOR_SIZES),
    ("minimum_zero_d_right", on_vectors(lambda x, y: t.minimum(x, t.ndarray(0.5))), VECTOR_SIZES),
    ("logical_xor", on_vectors(lambda x, y: t.logical_xor(x - 1.0, y)), VECTOR_SIZES),
    ("isclose", on_vectors(lambda x, y: t.isclose(x, y, rtol=0.1)), VECTOR_SIZES),
    ("isclose_zero_d_left", on_vectors(lambda x, y: t.isclose(t.ndarray(10.0), y, rtol=0.5)), VECTOR_SIZES),
    # lanes along an axis, whole lanes per task whatever their number
    ("var_lanes", on_matrix(lambda m, row: t.var(m, axis=1)), MATRIX_SHAPES),
    ("std_lanes_strided", on_matrix(lambda m, row: m.std(axis=0)), MATRIX_SHAPES),
    ("prod_lanes", on_matrix(lambda m, row: m.T.prod(axis=1)), MATRIX_SHAPES),
    ("cumsum_blocks", on_matrix(lambda m, row: m.cumsum(axis=1)), MATRIX_SHAPES),
    ("sum_read_ahead", dense_reduction("sum"), READ_AHEAD_SIZES),
    ("mean_read_ahead", dense_reduction("mean"), READ_AHEAD_SIZES),
    ("var_read_ahead", dense_reduction("var"), READ_AHEAD_SIZES),
    ("sum_rows_read_ahead", row_sums, READ_AHEAD_SIZES),
    ("max_chunks", dense_extremum("max"), EXTREMA_SIZES),
    ("min_chunks_nan", dense_extremum("min", nan=True), EXTREMA_SIZES),
    ("argmax_chunks_ties", dense_extremum("argmax", ties=True), EXTREMA_SIZES),
    ("argmax_chunks_nan", dense_extremum("argmax", ties=True, nan=True), EXTREMA_SIZES),
    ("argmin_chunks_ties", dense_extremum("argmin", ties=True), EXTREMA_SIZES),
    ("argmin_chunks_nan", dense_extremum("argmin", nan=True), EXTREMA_SIZES),
    ("cumprod_blocks_transposed", on_matrix(lambda m, row: m.T.cumprod(axis=1)), MATRIX_SHAPES),
    # searches in pieces of 4096 values
    ("digitize", on_vectors(lambda x, y: t.digitize(x, y.__getitem_slice__(slice(0, 999)))), (4095, 4097, 300_007)),
    ("random_rand", module_draw(lambda R, n: R.rand(n)), RANDOM_SIZES),
    ("random_randn", module_draw(lambda R, n: R.randn(n)), RANDOM_SIZES),
    ("random_uniform", module_draw(lambda R, n: R.uniform(-1.0, 2.0, n)), RANDOM_SIZES),
    ("random_normal", module_draw(lambda R, n: R.normal(1.0, 2.0, n)), RANDOM_SIZES),
    ("random_beta", module_draw(lambda R, n: R.beta(0.5, 2.0, n)), RANDOM_SIZES),
    ("random_gamma", module_draw(lambda R, n: R.gamma(0.7, 2.0, n)), RANDOM_SIZES),
    ("random_exponential", module_draw(lambda R, n: R.exponential(2.0, n)), RANDOM_SIZES),
    ("random_state_rand", state_draw(lambda s, n: s.rand(n)), RANDOM_SIZES),
    ("random_state_randn", state_draw(lambda s, n: s.randn(n)), RANDOM_SIZES),
    ("random_state_random", state_draw(lambda s, n: s.random(n)), RANDOM_SIZES),
    ("random_state_normal", state_draw(lambda s, n: s.normal(0.0, 3.0, n)), RANDOM_SIZES),
    ("random_state_uniform", state_draw(lambda s, n: s.uniform(2.0, 5.0, n)), RANDOM_SIZES),
    ("generator_random", generator_draw(lambda g, n: g.random(n)), RANDOM_SIZES),
    ("generator_standard_normal", generator_draw(lambda g, n: g.standard_normal(n)), RANDOM_SIZES),
    ("generator_uniform", generator_draw(lambda g, n: g.uniform(0.0, 4.0, n)), RANDOM_SIZES),
    ("generator_normal", generator_draw(lambda g, n: g.normal(1.0, 0.5, n)), RANDOM_SIZES),
    ("generator_beta", generator_draw(lambda g, n: g.beta(3.0, 2.0, n)), RANDOM_SIZES),
    ("generator_gamma", generator_draw(lambda g, n: g.gamma(4.0, 1.0, n)), RANDOM_SIZES),
    ("generator_exponential", generator_draw(lambda g, n: g.exponential(1.0, n)), RANDOM_SIZES),
    ("generator_weibull", generator_draw(lambda g, n: g.weibull(1.5, 1.0, n)), RANDOM_SIZES),
    ("generator_cauchy", generator_draw(lambda g, n: g.cauchy(0.0, 1.0, n)), RANDOM_SIZES),
    ("savez_npz", npz_archive, CRC_SIZES),
    ("matmul", product_of(lambda x, y: t.linalg.matmul(to_ours(x), to_ours(y))), PRODUCT_SHAPES),
    ("dot_transposed", product_of(lambda x, y: t.linalg.dot(to_ours(x.T.copy()).T, to_ours(y))), PRODUCT_SHAPES),
    ("inner", product_of(lambda x, y: t.linalg.inner(to_ours(x), to_ours(y.T.copy()))), PRODUCT_SHAPES),
    ("matrix_vector", product_of(lambda x, y: t.linalg.dot(to_ours(x), to_ours(y[:, 0]))), PRODUCT_SHAPES),
    ("complex_matmul", product_of(lambda x, y: t.linalg.matmul(to_ours(x + 0.5j * x[::-1]), to_ours(y))),
     PRODUCT_SHAPES[2:4]),
]


def case_id(op, size):
    return f"{op}-{'x'.join(map(str, size)) if isinstance(size, tuple) else size}"


CASES = {case_id(op, size): (build, size) for op, build, sizes in ROWS for size in sizes}


def threads_now():
    return len(os.listdir("/proc/self/task"))


def run_every_case():
    """In the subprocess: every case's digest, whether it equals numpy's
    result where the row has one, and how many threads the pool started."""
    before = threads_now()  # threads that libraries start when they load are not the pool's
    report = {}
    for name, (build, size) in CASES.items():
        got = build(size)
        expected = None
        if isinstance(got, tuple):
            got, expected = got
        data = to_numpy(got).tobytes()
        report[name] = {
            "digest": hashlib.sha256(data).hexdigest(),
            "oracle": None if expected is None else data == np.asarray(expected, dtype=float).tobytes(),
        }
    return {"threads": threads_now() - before + 1, "cases": report}  # the caller and the pool's workers


@pytest.fixture(scope="module")
def runs():
    here = os.path.dirname(os.path.abspath(__file__))
    code = (f"import json, sys; sys.path.insert(0, {here!r}); import test_determinism as d; "
            "print(json.dumps(d.run_every_case()))")
    out = {}
    for threads in POOL_SIZES:
        env = dict(os.environ, TELO_HUB_NUM_THREADS=str(threads))
        done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True)
        assert done.returncode == 0, done.stderr[-3000:]
        out[threads] = json.loads(done.stdout.splitlines()[-1])
    return out


@pytest.mark.parametrize("name", CASES)
def test_same_bytes_at_every_pool_size(runs, name):
    cases = {threads: run["cases"][name] for threads, run in runs.items()}
    assert len({case["digest"] for case in cases.values()}) == 1, cases
    assert all(case["oracle"] is not False for case in cases.values()), cases


@pytest.mark.parametrize("threads", POOL_SIZES)
def test_pool_size_takes_effect(runs, threads):
    # never more threads than asked for, and several wherever several were
    # asked for and the machine has them
    ran = runs[threads]["threads"]
    assert 1 <= ran <= threads
    assert ran > 1 or threads == 1 or os.cpu_count() == 1

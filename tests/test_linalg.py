"""The linalg submodule (closed forms for 2×2 and 3×3 matrices, products,
norms) and the ndarray methods diagonal and trace."""
import math
import os
import subprocess
import sys

import numpy as np
import pytest

import telo_hub as t
from oracle import assert_same_bits, to_numpy, to_ours

L = t.linalg
A = t.ndarray
INF, NAN = math.inf, math.nan


def raises(exc, text, f, *args):
    with pytest.raises(exc) as info:
        f(*args)
    assert str(info.value) == text
    return info


def close(ours, expected, tol=1e-10):
    np.testing.assert_allclose(to_numpy(ours), expected, rtol=tol, atol=tol)


# ------------------------------------------------------------------ registration

def test_registration_order_and_docstrings():
    assert L.__all__ == ["dot", "vdot", "inner", "matmul", "inv", "det", "norm", "solve", "eig", "eigvals", "svd",
                         "qr", "cholesky", "matrix_power", "pinv", "trace", "diagonal", "svdvals", "eigh",
                         "solve_banded"]
    assert (L.vdot.__text_signature__, L.vdot.__doc__) == ("(a, b)", "向量点积（展开为一维）")
    assert L.det.__doc__ == "行列式 (2x2, 3x3)" and L.solve.__doc__ is None
    assert L.norm.__text_signature__ == "(x, ord=None, axis=None)"
    assert not hasattr(t, "det") and not hasattr(t, "solve_banded")
    assert A.diagonal.__text_signature__ == "($self, offset=0, axis1=0, axis2=1)"
    assert A.trace.__text_signature__ == "($self, offset=0, axis1=0, axis2=1)"


# ------------------------------------------------------------------ det, inv, solve, pinv, matrix_power

def test_det_and_inv_values():
    assert L.det(A([[1, 2], [3, 4]])) == -2.0
    assert L.det(A([[1 + 5j, 2], [3, 4]])) == -2.0
    assert_same_bits(L.inv(A([[1, 2], [3, 4]])), [[4 * -0.5, -2 * -0.5], [-3 * -0.5, 1 * -0.5]])
    rng = np.random.default_rng(1)
    for n in (2, 3):
        m = rng.standard_normal((n, n))
        assert L.det(to_ours(m)) == pytest.approx(np.linalg.det(m), rel=1e-12)
        close(L.inv(to_ours(m)), np.linalg.inv(m))
        close(L.inv(to_ours(m.T.copy()).T), np.linalg.inv(m))  # entries by logical index


@pytest.mark.parametrize(
    "f, shape, text",
    [
        (L.det, (3,), "det requires a square matrix"), (L.det, (4, 4), "det only supports 2x2 and 3x3 matrices"),
        (L.det, (1, 1), "det only supports 2x2 and 3x3 matrices"), (L.inv, (2, 3), "inv requires a square matrix"),
        (L.inv, (4, 4), "inv only supports 2x2 and 3x3 matrices"), (L.inv, (2, 3, 3), "inv requires a square matrix"),
        (L.inv, (), "inv requires a square matrix"), (L.pinv, (3,), "pinv requires a 2D array"),
        (L.pinv, (1, 1), "inv only supports 2x2 and 3x3 matrices"),
        (L.pinv, (5, 4), "inv only supports 2x2 and 3x3 matrices"),
        (L.pinv, (4, 5), "inv only supports 2x2 and 3x3 matrices"),
    ],
)
def test_shape_refusals(f, shape, text):
    raises(ValueError, text, f, t.zeros(shape))


def test_singular_matrices():
    raises(ValueError, "Singular matrix", L.inv, A([[1, 2], [2, 4]]))
    raises(ValueError, "Singular matrix", L.solve, A([[1, 2], [2, 4]]), A([1, 2]))
    raises(ValueError, "Singular matrix", L.matrix_power, A([[1, 2], [2, 4]]), -1)
    raises(ValueError, "Singular matrix", L.pinv, A([[1, 2], [2, 4], [3, 6]]))


def test_inverse_of_a_stack():
    stack = np.array([[[1, 2], [3, 4]], [[1, 2], [2, 4]], [[0.5, 0], [1, 2]]])
    with np.errstate(all="ignore"):
        got = to_numpy(L.inv(to_ours(stack)))
    np.testing.assert_allclose(got[[0, 2]], np.linalg.inv(stack[[0, 2]]), rtol=1e-12)
    assert not np.isfinite(got[1]).all()
    assert L.inv(t.zeros((0, 2, 2))).shape == (0, 2, 2)
    c = L.inv(A([[[1j, 0], [0, 1j]]]))
    assert c.real.tolist() == [[[0.0, 0.0], [0.0, 0.0]]] and c.imag.tolist() == [[[-1.0, 0.0], [0.0, -1.0]]]
    rng = np.random.default_rng(2)
    z = rng.standard_normal((50, 2, 2)) + 1j * rng.standard_normal((50, 2, 2))
    np.testing.assert_allclose(to_numpy(L.inv(to_ours(z))), np.linalg.inv(z), rtol=1e-10)


def test_solve():
    rng = np.random.default_rng(3)
    for n, b_shape in ((2, (2,)), (3, (3,)), (2, (2, 3)), (3, (3, 0))):
        a, b = rng.standard_normal((n, n)), rng.standard_normal(b_shape)
        got = L.solve(to_ours(a), to_ours(b))
        assert got.shape == b_shape and got.dtype == "float64"
        close(got, np.linalg.solve(a, b) if b.size else b, 1e-9)
    x = L.solve(A([[1j, 0], [0, 1]]), A([1, 1]))
    assert x.real.tolist() == [0.0, 1.0] and x.imag.tolist() == [-1.0, 0.0]
    assert L.solve(A([[2.0, 0], [0, 1]]), A([2 + 0j, 1])).dtype == "complex128"
    tiny = A([[1e-13, 0], [0, 1]])  # det 1e-13: solved when real, refused when complex
    assert L.solve(tiny, A([1, 1])).tolist() == [1e13, 1.0]
    raises(ValueError, "Singular matrix", L.solve, tiny, A([1 + 0j, 1]))


@pytest.mark.parametrize(
    "a_shape, b_shape, text",
    [
        ((2, 3), (2,), "solve requires a square matrix A"), ((2, 2), (2, 2, 2), "b must be 1D or 2D"),
        ((2, 2), (), "b must be 1D or 2D"), ((2, 2), (3,), "Incompatible shapes: A [2, 2] and b [3]"),
        ((4, 4), (4,), "solve only supports 2x2 and 3x3 matrices"),
    ],
)
def test_solve_refusals(a_shape, b_shape, text):
    raises(ValueError, text, L.solve, t.zeros(a_shape), t.zeros(b_shape))


def test_pseudo_inverse():
    rng = np.random.default_rng(4)
    for shape in ((3, 2), (6, 3), (2, 3), (3, 7), (2, 2)):
        a = rng.standard_normal(shape)
        close(L.pinv(to_ours(a)), np.linalg.pinv(a), 1e-8)
    np.testing.assert_allclose(to_numpy(L.pinv(A([[1, 2, 3], [4, 5, 6]]))), np.linalg.pinv([[1, 2, 3], [4, 5, 6]]),
                               atol=1e-12)


def test_matrix_power():
    a = A([[1.0, 1.0], [0.0, 2.0]])
    assert L.matrix_power(a, 0).tolist() == [[1.0, 0.0], [0.0, 1.0]]
    assert L.matrix_power(A([[1, 2], [2, 4]]), 0).tolist() == [[1.0, 0.0], [0.0, 1.0]]
    assert L.matrix_power(a, 1).tolist() == a.tolist()
    assert L.matrix_power(a, 5).tolist() == np.linalg.matrix_power(np.array(a.tolist()), 5).tolist()
    assert_same_bits(L.matrix_power(a, -1), to_numpy(L.inv(a)))
    # A fixed point ends the loop: these would take 2**31 steps otherwise.
    assert L.matrix_power(A([[1.0, 0], [0, 0]]), 2**31 - 1).tolist() == [[1.0, 0.0], [0.0, 0.0]]
    assert L.matrix_power(A([[0.0, 1, 0], [0, 0, 1], [0, 0, 0]]), 2**31 - 1).tolist() == [[0.0] * 3] * 3
    # So does a cycle, with the remaining steps taken modulo its period.
    assert L.matrix_power(A([[0.0, -1], [1, 0]]), 2**31 - 1).tolist() == [[0.0, 1.0], [-1.0, 0.0]]
    assert L.matrix_power(A([[0.0, 1, 0], [0, 0, 1], [1, 0, 0]]), -(2**31)).tolist() == [[0, 1, 0], [0, 0, 1],
                                                                                         [1, 0, 0]]
    rng = np.random.default_rng(12)
    x = rng.standard_normal((3, 3))
    r = x.copy()
    for n in range(2, 30):
        r = np.array([[sum(r[i, l] * x[l, j] for l in range(3)) for j in range(3)] for i in range(3)])
        assert_same_bits(L.matrix_power(to_ours(x), n), r)
    info = raises(OverflowError, "out of range integral type conversion attempted", L.matrix_power, a, 2**31)
    assert info.value.__notes__ == ["while processing 'n'"]
    with pytest.raises(TypeError) as info:  # n is converted before the shape is looked at
        L.matrix_power(t.zeros(3), 1.5)
    assert info.value.__notes__ == ["while processing 'n'"]
    raises(ValueError, "matrix_power requires a square matrix", L.matrix_power, t.zeros(3), 2)
    raises(ValueError, "matrix_power only supports 2x2 and 3x3 matrices", L.matrix_power, t.zeros((4, 4)), 2)


# ------------------------------------------------------------------ eigenvalues and factorizations

def check_eigenpairs(a, w, v, tol=1e-9):
    a, w, v = np.asarray(a, dtype=float), to_numpy(w), to_numpy(v)
    scale = max(np.abs(a).max(), 1e-300)
    np.testing.assert_allclose(a @ v, v * w, atol=tol * scale)
    np.testing.assert_allclose(np.linalg.norm(v, axis=0), 1.0, atol=1e-12)
    assert (np.diff(w) <= tol * scale).all()  # largest first


def test_eig_written_cases():
    w, v = L.eig(A([[2, 0], [0, 3]]))
    assert w.tolist() == [3.0, 2.0] and v.tolist() == [[0.0, -1.0], [1.0, 0.0]]
    w, v = L.eig(A([[1, 1], [0, 1]]))
    assert w.tolist() == [1.0, 1.0] and v.tolist() == [[1.0, 1.0], [0.0, 0.0]]
    w, v = L.eig(A([[1, 0, 0], [0, 2, 0], [0, 0, 3]]))
    np.testing.assert_allclose(w.tolist(), [3, 2, 1])
    np.testing.assert_allclose(np.abs(to_numpy(v)), [[0, 0, 1], [0, 1, 0], [1, 0, 0]], atol=1e-12)
    assert L.eigvals(A([[2, 0], [0, 3]])).tolist() == [3.0, 2.0]


@pytest.mark.parametrize("f, name", [(L.eig, "eig"), (L.eigh, "eig"), (L.eigvals, "eigvals")])
def test_complex_eigenvalues_are_refused(f, name):
    raises(ValueError, f"{name} does not support complex eigenvalues", f, A([[0, -1], [1, 0]]))
    raises(ValueError, f"{name} does not support complex eigenvalues", f, A([[0, -1, 0], [1, 0, 0], [0, 0, 1]]))


@pytest.mark.parametrize("f, name", [(L.eig, "eig"), (L.eigh, "eigh"), (L.eigvals, "eigvals"),
                                     (L.cholesky, "cholesky")])
def test_eigen_shape_refusals(f, name):
    raises(ValueError, f"{name} requires a square matrix", f, t.zeros((2, 3)))
    raises(ValueError, f"{name} only supports 2x2 and 3x3 matrices", f, t.zeros((4, 4)))


# Matrices whose eigenvalues repeat or vanish: every written formula would
# divide a zero vector by zero here.
DEGENERATE = {
    "2I": [[2.0, 0], [0, 2.0]], "zero2": [[0.0, 0], [0, 0]], "3I": np.eye(3) * 3, "zero3": np.zeros((3, 3)),
    "diag112": np.diag([1.0, 1, 2]), "diag211": np.diag([2.0, 1, 1]), "diag121": np.diag([1.0, 2, 1]),
    "rank1": np.outer([1.0, 2, 2], [1.0, 2, 2]),
}


@pytest.mark.parametrize("name", list(DEGENERATE))
@pytest.mark.parametrize("scale", [1.0, 1e-9, 1e9])
def test_degenerate_symmetric_matrices_get_orthonormal_eigenvectors(name, scale):
    # A repeated root of the cubic comes out to about the square root of
    # the rounding unit, relative to the matrix; the vectors stay orthonormal.
    a = np.asarray(DEGENERATE[name]) * scale
    size = np.abs(a).max()
    for f in (L.eig, L.eigh):
        w, v = f(to_ours(a))
        check_eigenpairs(a, w, v, tol=1e-7)
        vv = to_numpy(v)
        np.testing.assert_allclose(vv.T @ vv, np.eye(len(a)), atol=1e-12)
    np.testing.assert_allclose(to_numpy(L.eigvals(to_ours(a))), np.sort(np.linalg.eigvalsh(a))[::-1],
                               atol=1e-7 * size)


def test_multiples_of_the_identity_have_their_value():
    assert L.eigvals(A([[2.0, 0, 0], [0, 2, 0], [0, 0, 2]])).tolist() == [2.0, 2.0, 2.0]
    assert L.eig(A(np.eye(3).tolist()))[1].tolist() == np.eye(3).tolist()
    assert L.eig(A([[5.0, 0], [0, 5]]))[1].tolist() == [[1.0, 0.0], [0.0, 1.0]]


def rotated(values, seed):
    q, _ = np.linalg.qr(np.random.default_rng(seed).standard_normal((3, 3)))
    a = q @ np.diag(values) @ q.T
    return (a + a.T) / 2


@pytest.mark.parametrize("seed", range(6))
@pytest.mark.parametrize("scale", [1.0, 1e-7, 1e7])
def test_symmetric_matrices(seed, scale):
    rng = np.random.default_rng(seed)
    cases = [rotated(rng.standard_normal(3), seed), rotated([2.0, 2.0, -1.0], seed), rotated([1.0, 3.0, 3.0], seed)]
    m2 = rng.standard_normal((2, 2))
    cases.append(m2 + m2.T)
    for a in cases:
        a = a * scale
        w, v = L.eigh(to_ours(a))
        check_eigenpairs(a, w, v, tol=1e-6)
        vv = to_numpy(v)
        np.testing.assert_allclose(vv.T @ vv, np.eye(len(a)), atol=1e-12)
        np.testing.assert_allclose(to_numpy(w), np.sort(np.linalg.eigvalsh(a))[::-1], atol=1e-7 * scale)


def test_eigen_tests_scale_with_the_matrix():
    for scale in (1e-12, 1.0, 1e12):
        w, v = L.eig(A((np.array([[2.0, 0], [0, 3]]) * scale).tolist()))
        assert v.tolist() == [[0.0, -1.0], [1.0, 0.0]]
        a = np.array([[4.0, 1, 0], [1, 3, 0], [0, 0, 1]]) * scale
        check_eigenpairs(a, *L.eig(to_ours(a)))
    # a small non-symmetric matrix with complex eigenvalues is refused at any scale
    raises(ValueError, "eigvals does not support complex eigenvalues", L.eigvals,
           A((np.array([[0, -1, 0], [1, 0, 0], [0, 0, 1]]) * 1e-5).tolist()))


@pytest.mark.parametrize("n", [2, 3])
def test_nan_entries_reach_the_results(n):
    # A NaN fails every tolerance test; it must not pass for a degenerate
    # matrix and be completed into clean unit vectors.
    a = np.eye(n)
    a[0, 0] = NAN
    for f in (L.eig, L.eigh):
        w, v = f(to_ours(a))
        assert np.isnan(to_numpy(w)).all() and np.isnan(to_numpy(v)).all()
    if n == 2:
        u, s, vt = L.svd(to_ours(a))
        assert np.isnan(np.diag(to_numpy(s))).all()
        assert np.isnan(to_numpy(L.svdvals(to_ours(a)))).all()


def test_svd():
    u, s, vt = L.svd(A([[3, 0], [4, 5]]))
    np.testing.assert_allclose(to_numpy(s), [[math.sqrt(45), 0], [0, math.sqrt(5)]], rtol=1e-12)
    np.testing.assert_allclose(to_numpy(u) @ to_numpy(s) @ to_numpy(vt), [[3, 0], [4, 5]], atol=1e-12)
    raises(ValueError, "svd only supports 2x2 matrices", L.svd, t.zeros((3, 3)))


@pytest.mark.parametrize(
    "a", [[[0.0, 0], [0, 0]], [[1.0, 1], [1, 1]], [[0.0, 0], [0, 3]], [[0.0, 2], [0, 0]], [[2.0, 0], [0, 3]],
          [[1e-200, 0], [0, 0]], [[0.01, 0.03], [0.36, 1.08]]],
)
def test_svd_of_singular_and_diagonal_matrices(a):
    u, s, vt = (to_numpy(x) for x in L.svd(A(a)))
    for m in (u, vt):
        np.testing.assert_allclose(m @ m.T, np.eye(2), atol=1e-9)
    np.testing.assert_allclose(u @ s @ vt, a, atol=1e-9 * max(1.0, np.abs(a).max()))
    assert s[0, 0] >= s[1, 1] >= 0.0


def test_svdvals():
    assert L.svdvals(A([[0.01, 0.03], [0.36, 1.08]])).tolist() == [1.1388590782006351, 0.0]
    rng = np.random.default_rng(5)
    for n in (2, 3):
        a = rng.standard_normal((n, n))
        close(L.svdvals(to_ours(a)), np.linalg.svd(a, compute_uv=False), 1e-7)
    assert L.svdvals(t.zeros((3, 3))).tolist() == [0.0, 0.0, 0.0]
    np.testing.assert_allclose(L.svdvals(A(np.diag([1e-6, 2e-6, 3e-6]).tolist())).tolist(), [3e-6, 2e-6, 1e-6])
    raises(ValueError, "svdvals requires a 2D array", L.svdvals, t.zeros(3))
    raises(ValueError, "svdvals only supports 2x2 and 3x3 matrices", L.svdvals, t.zeros((2, 3)))


def test_cholesky():
    assert_same_bits(L.cholesky(A([[4, 2], [2, 3]])), [[2, 0], [1, math.sqrt(2)]])
    assert L.cholesky(A([[4, 99], [2, 3]])).tolist() == L.cholesky(A([[4, 2], [2, 3]])).tolist()
    assert_same_bits(L.cholesky(A([[1, 2], [2, 1]])), [[1, 0], [2, NAN]])
    a = np.array([[4.0, 2, 0.6], [2, 5, 1], [0.6, 1, 3]])
    close(L.cholesky(to_ours(a)), np.linalg.cholesky(a), 1e-12)


@pytest.mark.parametrize("a", [[[1, 2], [3, 4]], [[1, 2, 4], [2, 4, 8], [0, 1, 1]], [[0, 0], [0, 0]],
                               [[1, 1, 1], [1, 1, 1], [1, 1, 1]], [[0, 1], [0, 1]], np.eye(3) * 1e-30])
def test_qr(a):
    q, r = (to_numpy(x) for x in L.qr(A(np.asarray(a, dtype=float).tolist())))
    np.testing.assert_allclose(q.T @ q, np.eye(len(a)), atol=1e-12)
    np.testing.assert_allclose(q @ r, a, atol=1e-12)
    assert (np.tril(r, -1) == 0).all()


def test_qr_refusals():
    raises(ValueError, "qr requires a 2D array", L.qr, t.zeros(3))
    raises(ValueError, "qr only supports 2x2 and 3x3 matrices", L.qr, t.zeros((2, 3)))


# ------------------------------------------------------------------ products

PRODUCT_SHAPES = [((3,), (3,)), ((3,), (3, 4)), ((2, 3), (3,)), ((2, 3), (3, 4)), ((0,), (0,)), ((2, 0), (0, 4)),
                  ((0, 3), (3, 4)), ((2, 3), (3, 0)), ((130, 70), (70, 90))]


@pytest.mark.parametrize("shapes", PRODUCT_SHAPES, ids=str)
@pytest.mark.parametrize("transposed", [False, True])
def test_dot_and_matmul_agree_with_numpy(shapes, transposed):
    rng = np.random.default_rng(6)
    x, y = rng.standard_normal(shapes[0]), rng.standard_normal(shapes[1])
    a, b = to_ours(x), to_ours(y)
    if transposed:
        a, b = (to_ours(v.T.copy()).T if v.ndim == 2 else to_ours(v) for v in (x, y))
    for f in (L.dot, L.matmul):
        got = f(a, b)
        assert got.shape == np.dot(x, y).shape and got.dtype == "float64"
        close(got, np.dot(x, y))


def test_stacked_and_complex_matmul():
    rng = np.random.default_rng(7)
    x, y = rng.standard_normal((2, 3, 4, 5)), rng.standard_normal((5, 6))
    close(L.matmul(to_ours(x), to_ours(y)), x @ y)
    close(L.matmul(to_ours(x.transpose(3, 2, 1, 0).copy()).T, to_ours(y)), x @ y)
    assert L.matmul(t.zeros((2, 0, 4)), t.zeros((4, 3))).shape == (2, 0, 3)
    assert L.matmul(t.zeros((2, 3, 0)), t.zeros((0, 3))).tolist() == np.zeros((2, 3, 3)).tolist()
    zx = rng.standard_normal((3, 2, 2)) + 1j * rng.standard_normal((3, 2, 2))
    zy = rng.standard_normal((2, 2))
    close(L.matmul(to_ours(zx), to_ours(zy)), zx @ zy)
    close(L.matmul(to_ours(zy), to_ours(zx[0])), zy @ zx[0])
    d = L.dot(to_ours(zx[0]), to_ours(zy))
    assert d.dtype == "float64"
    close(d, zx[0].real @ zy)


@pytest.mark.parametrize(
    "f, a, b, text",
    [
        (L.dot, (2, 3), (4,), "Incompatible shapes for dot product: [2, 3] and [4]"),
        (L.dot, (), (3,), "Unsupported shapes for dot product: [] and [3]"),
        (L.dot, (2, 2, 2), (2,), "Unsupported shapes for dot product: [2, 2, 2] and [2]"),
        (L.inner, (3,), (2, 3), "Unsupported shapes for inner product: [3] and [2, 3]"),
        (L.inner, (2, 3), (2, 4), "Incompatible shapes for inner product: [2, 3] and [2, 4]"),
        (L.inner, (3,), (4,), "Incompatible shapes for inner product: [3] and [4]"),
        (L.matmul, (2, 3, 4), (4,), "Unsupported shapes for matmul: [2, 3, 4] and [4]"),
        (L.matmul, (3, 4), (2, 4, 5), "Unsupported shapes for matmul: [3, 4] and [2, 4, 5]"),
        (L.matmul, (2, 3, 4), (3, 5), "Incompatible shapes for matmul: [2, 3, 4] and [3, 5]"),
        (L.matmul, (2, 3), (4, 5), "Incompatible shapes for matmul: [2, 3] and [4, 5]"),
        (L.vdot, (2, 3), (5,), "vdot requires same number of elements: 6 vs 5"),
    ],
)
def test_product_refusals(f, a, b, text):
    raises(ValueError, text, f, t.zeros(a), t.zeros(b))


# In a fresh process with a pool of one thread: importing starts no thread,
# and neither do the first products, from eight threads at once: the matrix
# kernel's library runs every call on its caller. The library is the pinned
# build beside the module, loaded by the first product.
KERNEL_THREADS_PROBE = """
import os, threading
def count():
    return len(os.listdir("/proc/self/task"))
def libraries():
    with open("/proc/self/maps") as maps:
        return sorted({line.split()[-1] for line in maps if "openblas" in line.lower()})
start = count()
import telo_hub as t
imported, loaded = count(), libraries()
x = t.ones((300, 300))
def from_threads(call):
    callers = [threading.Thread(target=call, args=(k,)) for k in range(8)]
    for caller in callers:
        caller.start()
    for caller in callers:
        caller.join()
# Threads that other work of these callers starts (a sanitizer's own, say)
# are there before the products.
from_threads(lambda k: x + 1.0)
before = count()
products = (t.linalg.dot, t.linalg.matmul, t.linalg.inner)
from_threads(lambda k: products[k % 3](x, x))
assert t.linalg.matmul(x, x).tolist()[5][7] == 300.0
# A joined thread may still be listed for a moment after the join: wait for
# the kernel to reap the callers (a thread the library started stays).
import time
settle = time.monotonic() + 5
while count() > before and time.monotonic() < settle:
    time.sleep(0.01)
print(start, imported, before, count(), loaded, libraries(), os.path.dirname(t.__file__))
"""


def test_the_matrix_kernel_starts_no_thread():
    done = subprocess.run([sys.executable, "-c", KERNEL_THREADS_PROBE], capture_output=True, text=True, timeout=300,
                          env=dict(os.environ, TELO_HUB_NUM_THREADS="1"))
    assert done.returncode == 0, done.stderr
    start, imported, before, after, loaded, libraries, folder = done.stdout.split(" ", 6)
    assert int(start) == int(imported)
    assert int(after) <= int(before)
    assert loaded == "[]"
    assert eval(libraries) == [os.path.join(folder.strip(), "telo_hub.libs", "libtelo_hub_openblas64.so")]


def test_vector_products_sum_in_order():
    x = [1e16, 1.0, -1e16, 1.0]
    assert L.vdot(A(x), A([1.0] * 4)) == ((((-0.0 + 1e16) + 1.0) - 1e16) + 1.0)
    assert L.inner(A(x), A([1.0] * 4)).tolist() == 1.0
    assert L.dot(A(x), A([1.0] * 4)).shape == ()
    assert math.copysign(1.0, L.vdot(t.zeros(0), t.zeros(0))) == -1.0
    assert math.copysign(1.0, L.inner(t.zeros(0), t.zeros(0)).tolist()) == -1.0
    assert L.vdot(A([[1, 2, 3], [4, 5, 6]]), A([[1, 0], [0, 1], [1, 0]])) == 1 + 4 + 5  # row-major pairs
    rng = np.random.default_rng(8)
    x, y = rng.standard_normal((4, 5)), rng.standard_normal((3, 5))
    close(L.inner(to_ours(x), to_ours(y)), np.inner(x, y))


# ------------------------------------------------------------------ norm

@pytest.mark.parametrize(
    "x, ord, axis, expected",
    [
        ([[3, 0], [0, 4]], None, None, 5.0), ([[1, -2], [3, 4]], 1, None, 6.0), ([[1, -2], [3, 4]], INF, None, 7.0),
        ([3, -4], None, None, 5.0), ([3, -4], 1, None, 7.0), ([3, -4], INF, None, 4.0), ([], 1, None, -0.0),
        ([], 2, None, -0.0), ([], INF, None, 0.0), ([NAN, -3], INF, None, NAN), ([NAN, -3], 1, None, NAN),
        ([[NAN, 1], [2, 3]], INF, None, NAN), ([[NAN, 1], [2, 3]], 1, None, NAN),
        ([[[1, -2]], [[3, 4]]], INF, None, 4.0), ([[[1, -2]], [[3, 4]]], 1, None, 10.0),
        ([[[1, -2]], [[3, 4]]], 2, None, math.sqrt(30)), (-3.0, INF, None, 3.0), (-3.0, None, None, 3.0),
        ([[1, -2], [3, 4]], 1, 0, [4.0, 6.0]), ([[1, -2], [3, 4]], INF, 1, [2.0, 4.0]),
        ([[3, 4], [0, 1]], None, -1, [5.0, 1.0]), ([[NAN, 4], [0, 1]], INF, 1, [NAN, 1.0]), ([3, 4], 2, 0, 5.0),
        ([3, 4], 2, -1, 5.0), (np.zeros((2, 0)).tolist(), 3, 1, [0.0, 0.0]),
    ],
)
def test_norm(x, ord, axis, expected):
    a = t.zeros(np.shape(x)) if np.size(x) == 0 else A(x)
    assert_same_bits(L.norm(a, ord, axis), expected)


@pytest.mark.parametrize(
    "shape, ord, axis, text",
    [
        ((3,), -INF, None, "Unsupported norm order for 1D array: -inf"),
        ((3,), 1e-5, None, "Unsupported norm order for 1D array: 0.00001"),
        ((2, 2), 3, None, "Unsupported norm order for matrix: 3"),
        ((2, 2), NAN, None, "Unsupported norm order for matrix: NaN"),
        ((2, 2, 2), 5, None, "Unsupported norm order: 5"), ((), 0.5, None, "Unsupported norm order: 0.5"),
        ((2, 2), 3, 0, "Unsupported norm order: 3"), ((3,), 2, 1, "axis out of bounds"),
        ((3,), 2, -2, "axis out of bounds"), ((), 2, 0, "axis out of bounds"),
    ],
)
def test_norm_refusals(shape, ord, axis, text):
    raises(ValueError, text, L.norm, t.ones(shape), ord, axis)


def test_norm_arguments():
    with pytest.raises(TypeError) as info:
        L.norm(A([1.0]), "fro")
    assert info.value.__notes__ == ["while processing 'ord'"]
    assert L.norm(A([3 + 1j, 4]), ord=None, axis=None).tolist() == 5.0


def in_order_norm(lane, ord):
    """A lane's norm with its elements taken in index order from +0.0."""
    acc = 0.0
    for v in lane:
        if ord == INF:
            acc = NAN if math.isnan(v) or math.isnan(acc) else max(acc, abs(v))
        else:
            acc = acc + (abs(v) if ord == 1 else v * v)
    return math.sqrt(acc) if ord is None else acc


# Magnitudes far apart, so that a sum taken in another order differs in its
# last bits; a NaN in one lane.
SPREAD = np.random.default_rng(3).standard_normal((3, 4, 5)) * 10.0 ** np.arange(-9, 11)[:, None].reshape(4, 5)
SPREAD[2, 1, 3] = NAN


@pytest.mark.parametrize("ord", [None, 1, INF])
@pytest.mark.parametrize(
    "layout",
    [lambda a: a, lambda a: a.T, lambda a: t.swapaxes(a, 0, 1) if isinstance(a, A) else np.swapaxes(a, 0, 1)],
    ids=["row-major", "transposed", "swapped"],
)
def test_norm_along_each_axis_takes_lanes_in_order(layout, ord):
    ours, v = layout(to_ours(SPREAD)), layout(SPREAD)
    for axis in range(3):
        lanes = np.moveaxis(v, axis, -1)
        expected = [in_order_norm(lane, ord) for lane in lanes.reshape(-1, lanes.shape[-1])]
        assert_same_bits(L.norm(ours, ord, axis), np.reshape(expected, lanes.shape[:-1]).tolist())
        assert_same_bits(L.norm(ours, ord, axis - 3), np.reshape(expected, lanes.shape[:-1]).tolist())


@pytest.mark.parametrize("shape, axis, expected", [((0, 3), 0, [0.0, 0.0, 0.0]), ((0, 3), 1, []), ((3, 0), 0, [])])
@pytest.mark.parametrize("ord", [None, 1, INF, 3])
def test_norm_along_empty_lanes(shape, axis, expected, ord):
    assert_same_bits(L.norm(t.zeros(shape), ord, axis), expected)


@pytest.mark.parametrize("ord, lines", [(1, "columns"), (INF, "rows")])
@pytest.mark.parametrize("transposed", [False, True], ids=["row-major", "transposed"])
@pytest.mark.parametrize("plane", [0, 2], ids=["finite", "with-nan"])
def test_matrix_norm_is_the_largest_line_sum_in_order(ord, lines, transposed, plane):
    v = SPREAD[plane].T if transposed else SPREAD[plane]
    ours = to_ours(SPREAD[plane]).T if transposed else to_ours(SPREAD[plane])
    sums = [in_order_norm(line, 1) for line in (v.T if lines == "columns" else v)]
    assert_same_bits(L.norm(ours, ord), NAN if any(map(math.isnan, sums)) else max(sums))


# ------------------------------------------------------------------ diagonals and banded systems

M = A([[0.0, 1, 2], [3, 4, 5], [6, 7, 8]])


@pytest.mark.parametrize(
    "shape, args, expected",
    [
        ((3, 3), (), [0, 4, 8]), ((3, 3), (1,), [1, 5]), ((3, 3), (-1,), [3, 7]), ((3, 3), (3,), []),
        ((3, 3), (-5,), []), ((3, 3), (0, 1, 0), [0, 4, 8]), ((3, 3), (1, 1, 0), [3, 7]),
        ((2, 5), (1,), [1, 7]), ((2, 5), (4,), [4]), ((2, 5), (-1,), [5]), ((5, 2), (-3,), [6, 9]),
        ((2, 5), (-(2**63),), []), ((2, 5), (2**63 - 1,), []), ((0, 3), (), []),
    ],
)
def test_diagonal_method(shape, args, expected):
    a = t.reshape(t.arange(0.0, float(np.prod(shape))), shape) if np.prod(shape) else t.zeros(shape)
    assert a.diagonal(*args).tolist() == expected
    assert a.T.T.diagonal(*args).tolist() == expected
    total = a.trace(*args)
    assert total == sum(expected) and math.copysign(1.0, total) == (-1.0 if not expected else 1.0)


@pytest.mark.parametrize(
    "shape, args, error, text",
    [
        ((3,), (), ValueError, "diagonal requires at least 2-D array"),
        ((3, 3), (0, 2), ValueError, "axis1 out of bounds"), ((3, 3), (0, 0, 2), ValueError, "axis2 out of bounds"),
        ((2, 3, 3), (0, 1, 2), ValueError, "diagonal requires a 2D array"),
        ((3, 3), (0, 1, 1), ValueError, "axis1 and axis2 cannot be the same"),
    ],
)
def test_diagonal_method_refusals(shape, args, error, text):
    for method in ("diagonal", "trace"):
        raises(error, text, getattr(t.zeros(shape), method), *args)


def test_diagonal_method_arguments():
    with pytest.raises(OverflowError) as info:
        M.diagonal(0, -1)
    assert info.value.__notes__ == ["while processing 'axis1'"]
    with pytest.raises(TypeError) as info:
        M.trace(0.5)
    assert info.value.__notes__ == ["while processing 'offset'"]
    assert M.diagonal(axis2=0, axis1=1, offset=1).tolist() == [3.0, 7.0]


def test_linalg_trace_and_diagonal():
    assert L.trace(A([[1, 2], [3, 4]])) == 5.0
    assert L.trace(t.reshape(t.arange(0.0, 25.0), (5, 5))) == 60.0
    zero = L.trace(t.zeros((0, 0)))
    assert zero == 0.0 and math.copysign(1.0, zero) == 1.0
    assert L.diagonal(A([[1, 2, 3], [4, 5, 6]])).tolist() == [1.0, 5.0]
    assert L.diagonal(A([[1 + 1j, 2], [3, 4]])).dtype == "float64"
    raises(ValueError, "trace requires a square matrix", L.trace, t.zeros((2, 3)))
    raises(ValueError, "diagonal requires a 2D array", L.diagonal, t.zeros(3))


def test_solve_banded():
    got = L.solve_banded(1, 1, A([[99, 2, 3], [4, 5, 6], [7, 8, 99]]), A([1, 2, 3]))
    close(got, np.linalg.solve([[4, 2, 0], [7, 5, 3], [0, 8, 6]], [1, 2, 3]), 1e-12)
    assert L.solve_banded(0, 0, A([[2, 4]]), A([2, 8])).tolist() == [1.0, 2.0]
    c = L.solve_banded(0, 0, A([[2, 4]]), A([2j, 8]))
    assert c.real.tolist() == [0.0, 2.0] and c.imag.tolist() == [1.0, 0.0]
    two = L.solve_banded(0, 1, A([[0, 1], [1, 1]]), A([[1, 2], [3, 4]]))
    close(two, np.linalg.solve([[1, 1], [0, 1]], [[1, 2], [3, 4]]))


@pytest.mark.parametrize(
    "lower, upper, ab, b, text",
    [
        (0, 0, (3,), (3,), "ab must be a 2D array"), (0, 0, (1, 2), (2, 2, 1), "b must be 1D or 2D"),
        (1, 0, (3, 2), (2,), "ab rows must equal lower + upper + 1"),
        (2**64 - 1, 0, (1, 2), (2,), "ab rows must equal lower + upper + 1"),
        (2**63, 2**63 - 1, (1, 2), (2,), "ab rows must equal lower + upper + 1"),
        (0, 0, (1, 2), (3,), "b dimensions must match matrix size"),
        (0, 0, (1, 4), (4,), "solve_banded only supports 2x2 and 3x3 systems"),
        (0, 0, (1, 2), (2,), "Singular matrix"),
    ],
)
def test_solve_banded_refusals(lower, upper, ab, b, text):
    raises(ValueError, text, L.solve_banded, lower, upper, t.zeros(ab), t.ones(b))


def test_solve_banded_arguments():
    with pytest.raises(OverflowError) as info:
        L.solve_banded(-1, 0, A([[1.0, 2.0]]), A([1.0, 1.0]))
    assert info.value.__notes__ == ["while processing 'lower'"]


# ------------------------------------------------------------------ arguments and pool sizes

@pytest.mark.parametrize("name", ["det", "inv", "eig", "svd", "qr", "trace", "diagonal", "pinv", "svdvals"])
def test_array_arguments_are_checked(name):
    with pytest.raises(TypeError) as info:
        getattr(L, name)([[1.0, 2.0], [3.0, 4.0]])
    assert info.value.__notes__ == ["while processing 'a'"]

// The linalg group's table: its functions fill the `linalg` submodule, its
// methods belong to `ndarray`.
#include "binding/groups.h"
#include "linalg/linalg_bodies.h"

// Each row pairs a Python signature with its body, and a row may end with a doc text. The bodies
// read arguments by position, so the order in the signature must match their indices: solve_banded
// reads lower as args[0] and b as args[3]. ROW_TEMPLATE marks the bodies instantiated from a
// template. Every row but the last needs its backslash, and a line comment inside the list would
// swallow the rows after it.
#define LINALG_FUNCTIONS(ROW, ROW_TEMPLATE)                                                       \
    ROW_TEMPLATE("dot(a, b)", product_body<linalg::dot>, "点积")                                  \
    ROW("vdot(a, b)", linalg_vdot, "向量点积（展开为一维）")                                      \
    ROW_TEMPLATE("inner(a, b)", product_body<linalg::inner>, "内积")                              \
    ROW_TEMPLATE("matmul(a, b)", product_body<linalg::matmul>, "矩阵乘法")                        \
    ROW_TEMPLATE("inv(a)", one_matrix_body<linalg::inv>, "矩阵求逆 (2x2, 3x3)")                   \
    ROW("det(a)", linalg_det, "行列式 (2x2, 3x3)")                                                \
    ROW("norm(x, ord=None, axis=None)", linalg_norm)                                              \
    ROW("solve(a, b)", linalg_solve)                                                              \
    ROW("eig(a)", linalg_eig)                                                                     \
    ROW_TEMPLATE("eigvals(a)", one_matrix_body<linalg::eigvals>)                                  \
    ROW("svd(a)", linalg_svd)                                                                     \
    ROW("qr(a)", linalg_qr)                                                                       \
    ROW_TEMPLATE("cholesky(a)", one_matrix_body<linalg::cholesky>)                                \
    ROW("matrix_power(a, n)", linalg_matrix_power)                                                \
    ROW_TEMPLATE("pinv(a)", one_matrix_body<linalg::pinv>)                                        \
    ROW("trace(a)", linalg_trace)                                                                 \
    ROW_TEMPLATE("diagonal(a)", one_matrix_body<linalg::diagonal>)                                \
    ROW_TEMPLATE("svdvals(a)", one_matrix_body<linalg::svdvals>)                                  \
    ROW("eigh(a)", linalg_eigh)                                                                   \
    ROW("solve_banded(lower, upper, ab, b)", linalg_solve_banded)

// Both methods share diagonal_args, which reads args[0] to args[2] as offset, axis1 and axis2;
// $self arrives separately and takes no index. A change to one signature has to keep that order.
#define LINALG_METHODS(ROW, ROW_TEMPLATE)                                                         \
    ROW("diagonal($self, offset=0, axis1=0, axis2=1)", ndarray_diagonal)                          \
    ROW("trace($self, offset=0, axis1=0, axis2=1)", ndarray_trace)

// The lists are passed by bare name, which the preprocessor leaves unexpanded until row macros are
// supplied.
TH_GROUP_TABLE(linalg, LINALG_FUNCTIONS, LINALG_METHODS)

// Bodies of the closed-form linalg functions and of the diagonal methods:
// arrays borrowed in parameter order, integers converted with the note
// naming their parameter, the kernel run on the calling thread (attached;
// only inv's stack uses the pool), the result wrapped.
#include <limits>

#include "linalg/linalg_bodies.h"

namespace th {
namespace {

// Takes pointers because the elements of an initializer_list are const and could not be moved
// from; each array pointed to is left moved-from. Holds two or three parts: any count other than 2
// takes the three-item branch.
PyObject* tuple_of(std::initializer_list<F64Array*> parts) {
    PyRef items[3];
    std::size_t n = 0;
    for (F64Array* part : parts) items[n++] = PyRef::steal(wrap_ndarray(std::move(*part)));
    // PyTuple_Pack takes its own reference to each item, so the ones held in items are dropped on
    // return, and also when a later wrap throws.
    return check(n == 2 ? PyTuple_Pack(2, items[0].get(), items[1].get())
                        : PyTuple_Pack(3, items[0].get(), items[1].get(), items[2].get()));
}

std::int32_t i32_arg(const Param& p) {
    return with_note(p, [](PyObject* object) {
        const std::int64_t v = to_i64(object);
        // The value is compared while still 64 bits wide, since the cast would otherwise wrap:
        // 2147483647 passes, 2147483648 is refused.
        if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
            throw Error(ErrorKind::Overflow, "out of range integral type conversion attempted");
        return static_cast<std::int32_t>(v);
    });
}

// The diagonal methods' arguments, converted in order.
struct DiagonalArgs {
    // Signed, unlike the axes, so that a diagonal on either side of the main one can be named.
    std::int64_t offset;
    std::uint64_t axis1, axis2;
};
DiagonalArgs diagonal_args(const Arguments& args) {
    DiagonalArgs d;
    d.offset = i64_arg(args[0]);
    d.axis1 = u64_arg(args[1]);
    d.axis2 = u64_arg(args[2]);
    return d;
}

// Both eig and eigh come here and run the same kernel. The caller value only picks the name in the
// shape refusals; whether the symmetric path is taken depends on the entries themselves.
PyObject* eigen_pair(const Arguments& args, linalg::EigenCaller caller) {
    ArrayArg a(args[0]);
    linalg::EigenPair pair = linalg::eig(a->data, caller);
    return tuple_of({&pair.values, &pair.vectors});
}

}  // namespace

PyObject* linalg_det(PyObject*, const Arguments& args) {
    ArrayArg a(args[0]);
    return check(PyFloat_FromDouble(linalg::det(*a)));
}

PyObject* linalg_solve(PyObject*, const Arguments& args) {
    ArrayArg a(args[0]);
    ArrayArg b(args[1]);
    return wrap_ndarray(linalg::solve(*a, *b));
}

PyObject* linalg_matrix_power(PyObject*, const Arguments& args) {
    ArrayArg a(args[0]);
    const std::int32_t n = i32_arg(args[1]);
    return wrap_ndarray(linalg::matrix_power(*a, n));
}

PyObject* linalg_eig(PyObject*, const Arguments& args) { return eigen_pair(args, linalg::EigenCaller::Eig); }
PyObject* linalg_eigh(PyObject*, const Arguments& args) { return eigen_pair(args, linalg::EigenCaller::Eigh); }

// The s returned is the 2×2 diagonal matrix, not a vector of singular values, so u, s and vt
// multiply back directly.
PyObject* linalg_svd(PyObject*, const Arguments& args) {
    ArrayArg a(args[0]);
    linalg::Svd r = linalg::svd(a->data);
    return tuple_of({&r.u, &r.s, &r.vt});
}

PyObject* linalg_qr(PyObject*, const Arguments& args) {
    ArrayArg a(args[0]);
    linalg::Qr r = linalg::qr(a->data);
    return tuple_of({&r.q, &r.r});
}

PyObject* linalg_trace(PyObject*, const Arguments& args) {
    ArrayArg a(args[0]);
    return check(PyFloat_FromDouble(linalg::trace(a->data)));
}

// The two bandwidths are converted before either array is borrowed, so with several bad arguments
// the leftmost one is reported.
PyObject* linalg_solve_banded(PyObject*, const Arguments& args) {
    const std::uint64_t lower = u64_arg(args[0]);
    const std::uint64_t upper = u64_arg(args[1]);
    ArrayArg ab(args[2]);
    ArrayArg b(args[3]);
    return wrap_ndarray(linalg::solve_banded(lower, upper, ab->data, *b));
}

PyObject* ndarray_diagonal(PyObject* self, const Arguments& args) {
    SelfShared a(self);
    const DiagonalArgs d = diagonal_args(args);
    return wrap_ndarray(linalg::diagonal_axes(a->data, d.offset, d.axis1, d.axis2));
}

// The method's sum starts from -0.0 (an empty diagonal gives -0.0), where
// linalg.trace starts from +0.0.
PyObject* ndarray_trace(PyObject* self, const Arguments& args) {
    SelfShared a(self);
    const DiagonalArgs d = diagonal_args(args);
    // -0.0 is the start that changes no sum: -0.0 + -0.0 stays -0.0, while +0.0 + -0.0 gives +0.0.
    double sum = -0.0;
    for (double x : linalg::diagonal_axes(a->data, d.offset, d.axis1, d.axis2).to_vector()) sum = sum + x;
    return check(PyFloat_FromDouble(sum));
}

}  // namespace th

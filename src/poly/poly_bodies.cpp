// Bodies of the polynomial group: every array argument is read in row-major
// order as one flat list of its real parts, borrowed in parameter order, and
// the result is a new real array. The calling thread stays attached.
#include "binding/arrays.h"
#include "binding/declare.h"
#include "poly/poly_kernels.h"

namespace th {
namespace {

// Serves bodies that need a single array: the borrow `a` ends on return, so the kernel works on a
// plain copy and no borrow is held while it computes.
std::vector<double> flat_values(const Param& p) {
    ArrayArg a(p);
    return a->data.to_vector();
}

// The result is always one-dimensional, whatever shapes the arguments had; an empty list becomes
// an array of shape (0,).
PyObject* wrap_list(const std::vector<double>& values) {
    return wrap_ndarray(F64Array::from_values(Shape{values.size()}, values));
}

// `Combine` is a template argument, so each of the three operations gets its own body with a
// direct call. The two lists may differ in length; the kernel deals with that.
template <poly::Coefficients (*Combine)(const poly::Coefficients&, const poly::Coefficients&)>
PyObject* combine_body(const Arguments& args) {
    ArrayArg a(args[0]);
    ArrayArg b(args[1]);
    return wrap_list(Combine(a->data.to_vector(), b->data.to_vector()));
}

}  // namespace

PyObject* poly_polyval(PyObject*, const Arguments& args) {
    ArrayArg coef(args[0]);
    ArrayArg x(args[1]);
    std::vector<double> values = poly::evaluate(coef->data.to_vector(), x->data.to_vector());
    // The kernel returns one value per element of `x`, in the same flat order, so the shape of `x`
    // fits again: an `x` of shape (2, 2) gives four values and a (2, 2) result.
    return wrap_ndarray(F64Array::from_values(x->data.shape(), values));
}

PyObject* poly_polyder(PyObject*, const Arguments& args) {
    ArrayArg coef(args[0]);
    const std::uint64_t m = u64_arg(args[1]);
    return wrap_list(poly::derivative(coef->data.to_vector(), m));
}

PyObject* poly_polyint(PyObject*, const Arguments& args) {
    ArrayArg coef(args[0]);
    const std::uint64_t m = u64_arg(args[1]);
    // One constant serves all `m` integrations; the kernel appends it after each step.
    const double k = float_arg(args[2]);
    return wrap_list(poly::integral(coef->data.to_vector(), m, k));
}

PyObject* poly_polyroots(PyObject*, const Arguments& args) {
    return wrap_list(poly::roots(flat_values(args[0])));
}

PyObject* poly_polyfit(PyObject*, const Arguments& args) {
    ArrayArg x(args[0]);
    ArrayArg y(args[1]);
    const std::uint64_t deg = u64_arg(args[2]);
    // Element counts are compared, not shapes, so (2, 3) pairs with (6,). This must come before
    // the kernel, which indexes `y` by the length of `x`.
    if (x->data.size() != y->data.size())
        throw_value_error("polyfit requires x and y of the same length: " + std::to_string(x->data.size()) +
                          " vs " + std::to_string(y->data.size()));
    return wrap_list(poly::fit(x->data.to_vector(), y->data.to_vector(), deg));
}

PyObject* poly_polyadd(PyObject*, const Arguments& args) { return combine_body<poly::add>(args); }
PyObject* poly_polysub(PyObject*, const Arguments& args) { return combine_body<poly::subtract>(args); }
PyObject* poly_polymul(PyObject*, const Arguments& args) { return combine_body<poly::multiply>(args); }

}  // namespace th

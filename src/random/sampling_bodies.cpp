// The integer and sampling methods of Generator. Each draws every value of
// the call from one per-call generator, on the calling thread. integers
// takes it after all its checks; choice, shuffle and permutation before
// they look at `a`, so an error about `a` still costs the object one draw.
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "binding/convert.h"
#include "random/distribution_bodies.h"

namespace th {
namespace {

// The values of an ndarray argument, in row-major order; nothing when the
// object is no ndarray. An array under an in-place change raises the borrow
// error, as every array argument does.
std::optional<std::vector<double>> ndarray_values(const Param& a) {
    if (!is_ndarray(a.object())) return std::nullopt;
    ArrayArg array(a);
    return array->data.to_vector();
}

// A one-dimensional array of n values, its storage reserved before any draw
// is spent on it.
F64Array vector_of(std::uint64_t n) {
    random::check_capacity(n);
    return F64Array::uninitialized(Shape{static_cast<std::size_t>(n)});
}

}  // namespace

PyObject* generator_integers(PyObject* self, const Arguments& args) {
    RandomSelf object(self);
    const std::int64_t low = i64_arg(args[0]);
    const auto [lo, hi] = distribution::int_bounds(low, optional_i64_arg(args[1]));
    const bool endpoint = bool_arg(args[3]);
    // With the endpoint the range is hi - lo + 1 taken modulo 2^64, so
    // [lo, hi] may be every 64-bit value (a range of 0).
    if (endpoint ? !(lo <= hi) : !(lo < hi)) throw_value_error("high must be > low");
    const std::uint64_t range =
        static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo) + (endpoint ? 1u : 0u);
    const Shape shape = parse_size(args[2]);
    return GeneratorDraws::serial(object, shape, random::UniformIntParams::of_range(lo, range));
}

PyObject* generator_choice(PyObject* self, const Arguments& args) {
    RandomSelf object(self);
    const bool sized = !args[1].is_none();
    const std::uint64_t m = sized ? u64_arg(args[1]) : 1;
    const bool replace = bool_arg(args[2]);
    random::Rng g = draw_call_seed(object.state());

    std::vector<double> population;
    if (std::optional<std::vector<double>> values = ndarray_values(args[0])) {
        population = std::move(*values);
    } else if (PyObject* a = args[0].object(); PyList_Check(a)) {
        for_each_list_item(a, list_length(a),
                           [&](PyObject* item) { population.push_back(to_double(item)); });
    } else {
        throw_type_error("a must be array-like");
    }
    if (population.empty()) throw_value_error("a must be non-empty");
    const std::uint64_t count = population.size();
    if (!replace && count < m)
        throw_value_error("Cannot take a larger sample than population when 'replace=false'");

    F64Array picked = vector_of(m);
    double* out = picked.origin();
    if (replace) {
        for (std::uint64_t i = 0; i < m; ++i) out[i] = population[random::draw_index_below(g, count)];
    } else {
        // The whole index list is shuffled, whatever m is; its first m
        // entries are the sample, in list order.
        std::vector<std::uint64_t> order(count);
        for (std::uint64_t i = 0; i < count; ++i) order[i] = i;
        random::shuffle_from_end(g, count, [&](std::uint64_t i, std::uint64_t j) { std::swap(order[i], order[j]); });
        for (std::uint64_t i = 0; i < m; ++i) out[i] = population[order[i]];
    }
    if (!sized) return check(PyFloat_FromDouble(out[0]));
    return wrap_ndarray(std::move(picked));
}

PyObject* generator_shuffle(PyObject* self, const Arguments& args) {
    RandomSelf object(self);
    random::Rng g = draw_call_seed(object.state());
    if (!is_ndarray(args[0].object())) throw_type_error("Expected ndarray");
    // An array under another in-place change gives the error its readers
    // get; one that is being read, the error of every in-place change.
    const SelfExclusive target = with_note(args[0], [&](PyObject* a) {
        if (as_ndarray(a)->borrow.held_exclusive()) throw borrow_error();
        return SelfExclusive(a);
    });
    NdArray& value = *target;
    if (value.data.ndim() != 1) throw_value_error("shuffle only works for 1D arrays");
    // The imaginary part of a complex array follows the same exchanges, so
    // every element keeps its pair.
    double* real = value.data.origin();
    const std::ptrdiff_t real_step = value.data.strides()[0];
    double* imag = value.imag ? value.imag->origin() : nullptr;
    const std::ptrdiff_t imag_step = value.imag ? value.imag->strides()[0] : 0;
    random::shuffle_from_end(g, value.data.shape()[0], [&](std::uint64_t i, std::uint64_t j) {
        const auto si = static_cast<std::ptrdiff_t>(i), sj = static_cast<std::ptrdiff_t>(j);
        std::swap(real[si * real_step], real[sj * real_step]);
        if (imag) std::swap(imag[si * imag_step], imag[sj * imag_step]);
    });
    Py_RETURN_NONE;
}

PyObject* generator_permutation(PyObject* self, const Arguments& args) {
    RandomSelf object(self);
    random::Rng g = draw_call_seed(object.state());
    PyObject* a = args[0].object();
    // Exchanging the values themselves gives the arrangement that shuffling
    // an index list and gathering by it would.
    auto shuffle_values = [&](double* values, std::uint64_t n) {
        random::shuffle_from_end(g, n, [&](std::uint64_t i, std::uint64_t j) { std::swap(values[i], values[j]); });
    };
    std::uint64_t n = 0;
    bool is_count = true;
    try {
        n = to_u64(a);
    } catch (const FetchedError&) {
        is_count = false;
    }
    if (is_count) {
        F64Array values = vector_of(n);
        double* out = values.origin();
        for (std::uint64_t i = 0; i < n; ++i) out[i] = static_cast<double>(i);
        shuffle_values(out, n);
        return wrap_ndarray(std::move(values));
    }
    if (!is_ndarray(a)) throw_type_error("Expected integer or ndarray");
    // The borrow ends with the copy, before anything can run Python code.
    F64Array values = [&] {
        const ArrayArg array(args[0]);
        return F64Array::from_values(array->data.shape(), array->data.to_vector());
    }();
    shuffle_values(values.origin(), values.size());
    return wrap_ndarray(std::move(values));
}

}  // namespace th

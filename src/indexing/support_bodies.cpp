#include "indexing/support_bodies.h"

#include <limits>

#include "binding/convert.h"
#include "binding/arrays.h"

namespace th::indexing {

SliceRange slice_range(PyObject* slice, std::size_t length) {
    Py_ssize_t start = 0, stop = 0, step = 0;
    if (PySlice_Unpack(slice, &start, &stop, &step) < 0) throw_fetched();
    // Lengths beyond the interpreter's index range only come from a
    // caller-given shape that the array check refuses later.
    constexpr std::size_t kMaxLength = static_cast<std::size_t>(std::numeric_limits<Py_ssize_t>::max());
    Py_ssize_t clamped = static_cast<Py_ssize_t>(length < kMaxLength ? length : kMaxLength);
    Py_ssize_t count = PySlice_AdjustIndices(clamped, &start, &stop, step);
    return SliceRange{start, step, static_cast<std::size_t>(count)};
}

NdArray extract_assign_value(PyObject* value) {
    if (std::optional<ScalarValue> number = read_scalar(value)) {
        NdArray out{F64Array::scalar(number->real), std::nullopt};
        if (number->is_complex) out.imag = F64Array::scalar(number->imag);
        return out;
    }
    // An array under a conflicting borrow (the target itself, during its own
    // assignment) cannot be copied; the nested conversion then reports it.
    OwnedFailure why{};
    if (std::optional<NdArray> copy = try_extract_ndarray_owned(value, why)) return std::move(*copy);
    FlatComplexData flat = parse_nested_complex(value);
    NdArray out{F64Array::from_values(flat.shape, flat.real), std::nullopt};
    if (flat.has_complex) out.imag = F64Array::from_values(std::move(flat.shape), flat.imag);
    return out;
}

}  // namespace th::indexing

/*
 * Builds, inspects, reshapes and copies owned f64 arrays, and words the shape errors. Creation
 * takes one path: the lengths are multiplied under overflow checks, strides are derived from them
 * or taken over from a dense source, storage_for allocates, and the constructor joins the parts.
 * Strides count elements, not bytes, and may be negative, so logical element 0 need not come first
 * in storage; the offset holds the difference. A copy asks is_dense_block whether one memcpy can
 * keep the source's layout, and otherwise goes through copy_view_into to row-major order.
 */
#include "core/f64array.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <limits>
#include <string>

#include "core/nd_walk.h"
#include "core/view_copy.h"

namespace th {

const char* shape_error_name(ShapeErrorKind kind) noexcept {
    switch (kind) {
        case ShapeErrorKind::IncompatibleShape: return "IncompatibleShape";
        case ShapeErrorKind::IncompatibleLayout: return "IncompatibleLayout";
        case ShapeErrorKind::RangeLimited: return "RangeLimited";
        case ShapeErrorKind::OutOfBounds: return "OutOfBounds";
        case ShapeErrorKind::Unsupported: return "Unsupported";
        case ShapeErrorKind::Overflow: return "Overflow";
    }
    // Reached only by a value outside the enumerators. Without a default case in the switch,
    // compilers can warn when a new enumerator is left out.
    return "Unsupported";
}

const char* shape_error_description(ShapeErrorKind kind) noexcept {
    switch (kind) {
        case ShapeErrorKind::IncompatibleShape: return "incompatible shapes";
        case ShapeErrorKind::IncompatibleLayout: return "incompatible memory layout";
        case ShapeErrorKind::RangeLimited: return "the shape does not fit in type limits";
        case ShapeErrorKind::OutOfBounds: return "out of bounds indexing";
        case ShapeErrorKind::Unsupported: return "unsupported operation";
        case ShapeErrorKind::Overflow: return "arithmetic overflow";
    }
    return "unsupported operation";
}

std::string shape_error_text(ShapeErrorKind kind) {
    return std::string("ShapeError/") + shape_error_name(kind) + ": " + shape_error_description(kind);
}

std::size_t checked_element_count(const Shape& shape) {
    // Starting from 1 gives the empty shape one element, which is what F64Array::scalar relies on.
    std::size_t n = 1;
    // A length no signed index reaches is refused even beside a zero one:
    // (2**64 - 1, 0) holds no element, yet its length would wrap wherever it
    // is read as an index or a Python int of the platform's size.
    for (std::size_t d : shape)
        if (d > static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) || !checked_mul(n, d, n))
            throw ShapeError(ShapeErrorKind::Overflow);
    // The byte size must fit a signed size too: with 8-byte doubles the largest count let through
    // is 2**60 - 1. Later products of this count and sizeof(double) therefore cannot overflow.
    if (n > static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(double))
        throw ShapeError(ShapeErrorKind::Overflow);
    return n;
}

namespace {
// The step past an axis of `length` elements. Only an empty array can take
// the product beyond the range (the element count of any other one is
// checked when its storage is made), as in (2**63 - 1, 0, 7); its strides
// address nothing, so the step saturates there instead of overflowing.
std::ptrdiff_t step_past(std::ptrdiff_t step, std::size_t length) {
    std::ptrdiff_t next;
    // A zero length counts as 1, so the strides of the axes still to come stay nonzero: row-major
    // (2, 0, 3) gets strides (3, 3, 1). The builtin takes the signed step and the unsigned length
    // as they are and reports whether the exact product fits next.
    if (__builtin_mul_overflow(step, length ? length : 1, &next)) return std::numeric_limits<std::ptrdiff_t>::max();
    return next;
}
}  // namespace

Strides row_major_strides(const Shape& shape) {
    Strides s(shape.size(), 0);
    std::ptrdiff_t step = 1;
    // Runs from the last axis to the first, each stride being the product of the lengths after it:
    // (2, 3, 4) gives (12, 4, 1). The test decrements d, so the unsigned index ends after axis 0
    // without wrapping.
    for (std::size_t d = shape.size(); d-- > 0;) {
        s[d] = step;
        step = step_past(step, shape[d]);
    }
    return s;
}

Strides column_major_strides(const Shape& shape) {
    Strides s(shape.size(), 0);
    std::ptrdiff_t step = 1;
    // The mirror of the row-major loop, with the first axis fastest: (2, 3, 4) gives (1, 2, 6).
    for (std::size_t d = 0; d < shape.size(); ++d) {
        s[d] = step;
        step = step_past(step, shape[d]);
    }
    return s;
}

std::string shape_text(const Shape& shape) {
    std::string text = "[";
    for (std::size_t d = 0; d < shape.size(); ++d) {
        if (d) text += ", ";
        text += std::to_string(shape[d]);
    }
    return text + "]";
}

std::size_t ArrayView::size() const noexcept { return F64Array::size_of(shape); }

// Needs at least one axis and an i below shape[0]; neither is checked. With shape (2, 3) and
// strides (3, 1), index 1 moves the origin by 3 and leaves shape (3) with stride (1). A
// one-dimensional view yields a zero-dimensional one that shows a single element. The result
// points into the same memory as this view.
ArrayView ArrayView::subview(std::size_t i) const {
    ArrayView v;
    v.origin = origin + static_cast<std::ptrdiff_t>(i) * strides[0];
    v.shape.assign(shape.begin() + 1, shape.end());
    v.strides.assign(strides.begin() + 1, strides.end());
    return v;
}

namespace {
double element_at(const double* origin, const Strides& strides, const std::size_t* index) noexcept {
    // index must hold one entry per axis. The cast to signed lets a negative stride step
    // backwards, and with no axes the origin itself is read.
    for (std::size_t d = 0; d < strides.size(); ++d) origin += static_cast<std::ptrdiff_t>(index[d]) * strides[d];
    return *origin;
}
}  // namespace

double ArrayView::at(const std::size_t* index) const noexcept { return element_at(origin, strides, index); }

double F64Array::at(const std::size_t* index) const noexcept { return element_at(origin(), strides_, index); }

namespace {
bool is_contiguous_in_order(const Shape& shape, const Strides& strides, bool last_axis_fastest) noexcept {
    // An empty array is contiguous in every order, and its other axes may be
    // too long for their product to be formed at all.
    for (std::size_t length : shape)
        if (length == 0) return true;
    std::ptrdiff_t expected = 1;
    std::size_t n = shape.size();
    for (std::size_t k = 0; k < n; ++k) {
        std::size_t d = last_axis_fastest ? n - 1 - k : k;
        // The stride of a length-1 axis is never stepped along, so its value is ignored: shape (2,
        // 1, 3) with strides (3, 99, 1) still counts as row-major.
        if (shape[d] == 1) continue;
        if (strides[d] != expected) return false;
        expected *= static_cast<std::ptrdiff_t>(shape[d]);
    }
    return true;
}
}  // namespace

bool is_row_major(const Shape& shape, const Strides& strides) noexcept {
    return is_contiguous_in_order(shape, strides, true);
}

bool is_column_major(const Shape& shape, const Strides& strides) noexcept {
    return is_contiguous_in_order(shape, strides, false);
}

// Ranks the axes by stride size and checks that each stride equals the product of the lengths
// ranked before it. Shape (2, 3) with strides (-3, 1) passes: axis 1 has stride 1, axis 0 has size
// 3, and lowest becomes -3. An empty shape list passes as one element, while a zero length fails.
// After a false result lowest may hold a partial sum, so callers must ignore it.
bool is_dense_block(const Shape& shape, const Strides& strides, std::ptrdiff_t& lowest) noexcept {
    const std::size_t n = shape.size();
    lowest = 0;
    SmallVec<std::size_t> order;
    for (std::size_t d = 0; d < n; ++d) {
        if (shape[d] == 0) return false;
        if (shape[d] != 1) order.push_back(d);
    }
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return std::abs(strides[a]) < std::abs(strides[b]);
    });
    std::ptrdiff_t expected = 1;
    for (std::size_t d : order) {
        // A stride of 0, as on a broadcast axis, fails here because expected is at least 1; so do
        // gaps and overlaps.
        if (std::abs(strides[d]) != expected) return false;
        // Along a negative stride the last index has the lowest address, so the start of the block
        // moves down by the whole extent of that axis.
        if (strides[d] < 0) lowest += strides[d] * static_cast<std::ptrdiff_t>(shape[d] - 1);
        expected *= static_cast<std::ptrdiff_t>(shape[d]);
    }
    return true;
}

namespace {

// "7.28 TiB": binary units, three significant digits ("512 bytes" whole).
std::string byte_size_text(std::size_t bytes) {
    static constexpr const char* kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    std::size_t unit = 0;
    double amount = static_cast<double>(bytes);
    while (unit + 1 < std::size(kUnits) && amount >= 1024.0) {
        amount /= 1024.0;
        ++unit;
    }
    char text[32];
    // The limits 9.995, 99.95 and 999.5 are where rounding would add a digit: 9.996 prints as 10.0
    // instead of 10.00, and 1000 KiB prints as 0.98 MiB. The exact integer is printed for plain
    // bytes.
    if (unit == 0)
        std::snprintf(text, sizeof text, "%zu %s", bytes, kUnits[0]);
    else if (amount >= 999.5 && unit + 1 < std::size(kUnits))
        // Rounded to three digits it would read 1.02e3: the next unit says it.
        std::snprintf(text, sizeof text, "%.2f %s", amount / 1024.0, kUnits[unit + 1]);
    else
        std::snprintf(text, sizeof text, amount < 9.995 ? "%.2f %s" : amount < 99.95 ? "%.1f %s" : "%.0f %s", amount,
                      kUnits[unit]);
    return text;
}

// "(1000000, 1000000)", "(5,)", "()": shapes as the caller wrote them.
std::string shape_tuple_text(const Shape& shape) {
    std::string text = "(";
    for (std::size_t d = 0; d < shape.size(); ++d) text += (d ? ", " : "") + std::to_string(shape[d]);
    return text + (shape.size() == 1 ? ",)" : ")");
}

// The storage of `n` elements filling `shape`, zeroed or not; a shortage
// of memory names the size and the shape.
Buffer storage_for(const Shape& shape, std::size_t n, bool zeroed) {
    // n must come from checked_element_count, so that the byte size in the message cannot wrap.
    // The replacement error is still a std::bad_alloc, and handlers for that type keep catching
    // it.
    try {
        return zeroed ? Buffer::zeroed(n) : Buffer(n);
    } catch (const std::bad_alloc&) {
        throw AllocationFailure("Unable to allocate " + byte_size_text(n * sizeof(double)) +
                                " for an array with shape " + shape_tuple_text(shape) + " and data type float64");
    }
}

}  // namespace

F64Array F64Array::uninitialized(Shape shape) {
    std::size_t n = checked_element_count(shape);
    // Strides and storage are made while shape is still intact, since the last line moves it away.
    Strides strides = row_major_strides(shape);
    Buffer storage = storage_for(shape, n, false);
    return F64Array(std::move(storage), std::move(shape), std::move(strides), 0);
}

F64Array F64Array::uninitialized_column_major(Shape shape) {
    std::size_t n = checked_element_count(shape);
    Strides strides = column_major_strides(shape);
    Buffer storage = storage_for(shape, n, false);
    return F64Array(std::move(storage), std::move(shape), std::move(strides), 0);
}

F64Array F64Array::uninitialized_like(const ArrayView& source) {
    std::ptrdiff_t lowest = 0;
    // Empty sources take this road too, because is_dense_block refuses them, and get row-major
    // strides.
    if (!is_dense_block(source.shape, source.strides, lowest)) return uninitialized(source.shape);
    std::size_t n = checked_element_count(source.shape);
    Strides strides = source.strides;
    // Axes of length 1 may carry any stride; give them a harmless one.
    for (std::size_t d = 0; d < strides.size(); ++d)
        if (source.shape[d] == 1) strides[d] = 1;
    // lowest is zero or negative, so -lowest is the place of logical element 0 in the new storage.
    // For 4 elements at stride -1, lowest is -3 and the origin lies at storage index 3.
    return F64Array(storage_for(source.shape, n, false), source.shape, std::move(strides), -lowest);
}

F64Array F64Array::zeros(Shape shape) {
    std::size_t n = checked_element_count(shape);
    Strides strides = row_major_strides(shape);
    Buffer storage = storage_for(shape, n, true);
    return F64Array(std::move(storage), std::move(shape), std::move(strides), 0);
}

F64Array F64Array::filled(Shape shape, double value) {
    F64Array a = uninitialized(std::move(shape));
    std::fill(a.storage(), a.storage() + a.storage_size(), value);
    return a;
}

F64Array F64Array::scalar(double value) {
    F64Array a = uninitialized(Shape{});
    a.storage()[0] = value;
    return a;
}

void check_value_count(const Shape& shape, std::size_t count) {
    std::size_t n = checked_element_count(shape);
    if (count < n) throw ShapeError(ShapeErrorKind::OutOfBounds);
    if (count > n) throw ShapeError(ShapeErrorKind::IncompatibleShape);
}

F64Array F64Array::from_values(Shape shape, const double* values, std::size_t count) {
    // Checking first means a list of the wrong length allocates nothing.
    check_value_count(shape, count);
    F64Array a = uninitialized(std::move(shape));
    // An empty list may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (count) std::memcpy(a.storage(), values, count * sizeof(double));
    return a;
}

F64Array F64Array::from_view(const ArrayView& view) {
    F64Array out = uninitialized(view.shape);
    copy_view_into(out.storage(), out.strides(), view);
    return out;
}

F64Array F64Array::copy_of_view(const ArrayView& view) {
    std::ptrdiff_t lowest = 0;
    if (!is_dense_block(view.shape, view.strides, lowest)) return from_view(view);
    F64Array out = uninitialized_like(view);
    // Both addresses are the lowest of their blocks, and on the result's side that is the start of
    // storage. Copying upwards from the origins instead would run past the end for a reversed
    // view.
    std::memcpy(out.origin() + lowest, view.origin + lowest, view.size() * sizeof(double));
    return out;
}

F64Array F64Array::copy() const { return copy_of_view(view()); }

std::vector<double> F64Array::to_vector() const {
    std::vector<double> out(size());
    double* dst = out.data();
    ArrayView v = view();
    // dst is captured by reference and carries on from one run to the next, so the output order is
    // the order in which walk_all delivers its runs. The lambda only reads through the pointer
    // that writable returns.
    walk_all<1>(v.shape, {&v.strides}, {writable(v.origin)},
                [&](std::array<double*, 1> p, std::array<std::ptrdiff_t, 1> s, std::size_t count) {
                    for (std::size_t i = 0; i < count; ++i) *dst++ = p[0][static_cast<std::ptrdiff_t>(i) * s[0]];
                });
    return out;
}

void F64Array::reshape_in_place(Shape shape) {
    std::size_t n = checked_element_count(shape);
    if (n != size()) throw ShapeError(ShapeErrorKind::IncompatibleShape);
    // All checks come before the first assignment, so a refused shape leaves the array unchanged.
    // Row-major order is required because only strides and shape are replaced, with no element
    // moved: (2, 6) with strides (6, 1) becomes (3, 4) with strides (4, 1).
    if (!is_row_major()) throw ShapeError(ShapeErrorKind::IncompatibleLayout);
    strides_ = row_major_strides(shape);
    shape_ = std::move(shape);
}

NdArray NdArray::copy() const {
    // Each part is copied by itself and keeps its own memory order when dense, so the two layouts
    // may still differ in the copy.
    NdArray out{data.copy(), std::nullopt};
    if (imag) out.imag = imag->copy();
    return out;
}

}  // namespace th

// The n-dimensional f64 container: owned storage, a shape, signed element
// strides and the offset of logical element 0. Every array owns its
// elements; views (ArrayView) are read-only windows that never outlive the
// array they look at. Memory order is explicit because results must follow
// the layout of their operands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/small_vec.h"
#include "core/storage.h"

namespace th {

using Shape = SmallVec<std::size_t>;
using Strides = SmallVec<std::ptrdiff_t>;

// Product of the lengths; ShapeError Overflow when it, or its size in bytes,
// does not fit a signed size (such a count can never be allocated).
std::size_t checked_element_count(const Shape& shape);

// That `count` values fill the shape exactly: ShapeError Overflow when the
// lengths overflow, OutOfBounds when the values are too few, IncompatibleShape
// when too many.
void check_value_count(const Shape& shape, std::size_t count);

Strides row_major_strides(const Shape& shape);
Strides column_major_strides(const Shape& shape);

// "[2, 3]": the form shapes take inside messages.
std::string shape_text(const Shape& shape);

// A read-only window: the address of logical element 0, lengths and strides.
struct ArrayView {
    const double* origin = nullptr;
    Shape shape;
    Strides strides;

    std::size_t ndim() const noexcept { return shape.size(); }
    std::size_t size() const noexcept;
    // The sub-array at index i of the first axis.
    ArrayView subview(std::size_t i) const;
    // Element at a logical multi-index (no bounds check).
    double at(const std::size_t* index) const noexcept;
};

// Layout questions about a shape and its strides.
bool is_row_major(const Shape& shape, const Strides& strides) noexcept;
bool is_column_major(const Shape& shape, const Strides& strides) noexcept;
// True when the elements fill one gap-free block of memory in some order of
// the axes; `lowest` receives the element offset (relative to logical element
// 0) of the block's first element.
bool is_dense_block(const Shape& shape, const Strides& strides, std::ptrdiff_t& lowest) noexcept;

class F64Array {
public:
    // An empty one-dimensional array of length 0.
    F64Array() : shape_{0}, strides_{1} {}

    // Row-major storage whose elements the caller writes before reading.
    static F64Array uninitialized(Shape shape);
    static F64Array uninitialized_column_major(Shape shape);
    // Storage with the same strides as a dense-block view (see is_dense_block),
    // so a pass in memory order over the source writes the result in place.
    static F64Array uninitialized_like(const ArrayView& dense_source);
    static F64Array zeros(Shape shape);
    static F64Array filled(Shape shape, double value);
    // Row-major from a flat list: ShapeError Overflow when the lengths overflow,
    // OutOfBounds when the list is too short, IncompatibleShape when too long.
    static F64Array from_values(Shape shape, const double* values, std::size_t count);
    static F64Array from_values(Shape shape, const std::vector<double>& values) {
        return from_values(std::move(shape), values.data(), values.size());
    }
    static F64Array scalar(double value);
    // A row-major copy of whatever the view shows.
    static F64Array from_view(const ArrayView& view);
    // A copy that keeps the view's memory order when its elements fill one
    // dense block (one memcpy), else a row-major copy.
    static F64Array copy_of_view(const ArrayView& view);

    F64Array(F64Array&&) noexcept = default;
    F64Array& operator=(F64Array&&) noexcept = default;
    F64Array(const F64Array&) = delete;
    F64Array& operator=(const F64Array&) = delete;

    // Same shape, strides and element order as this array.
    F64Array copy() const;

    const Shape& shape() const noexcept { return shape_; }
    const Strides& strides() const noexcept { return strides_; }
    std::size_t ndim() const noexcept { return shape_.size(); }
    std::size_t size() const noexcept { return size_of(shape_); }
    ArrayView view() const { return ArrayView{origin(), shape_, strides_}; }
    // Element at a logical multi-index (no bounds check), read without
    // copying the shape and strides into a view.
    double at(const std::size_t* index) const noexcept;

    // Address of logical element 0.
    const double* origin() const noexcept { return buffer_.data() + offset_; }
    double* origin() noexcept { return buffer_.data() + offset_; }
    bool is_row_major() const noexcept { return th::is_row_major(shape_, strides_); }
    bool is_column_major() const noexcept { return th::is_column_major(shape_, strides_); }

    // The storage block, for passes in memory order over dense arrays.
    double* storage() noexcept { return buffer_.data(); }
    const double* storage() const noexcept { return buffer_.data(); }
    std::size_t storage_size() const noexcept { return buffer_.size(); }

    // Elements in logical row-major order.
    std::vector<double> to_vector() const;
    // Reinterpret a row-major array under another shape of the same size.
    // ShapeError IncompatibleShape / IncompatibleLayout.
    void reshape_in_place(Shape shape);

    static std::size_t size_of(const Shape& shape) noexcept {
        std::size_t n = 1;
        for (std::size_t d : shape) n *= d;
        return n;
    }

private:
    F64Array(Buffer buffer, Shape shape, Strides strides, std::ptrdiff_t offset)
        : buffer_(std::move(buffer)), shape_(std::move(shape)), strides_(std::move(strides)), offset_(offset) {}

    Buffer buffer_;
    Shape shape_;
    Strides strides_;
    std::ptrdiff_t offset_ = 0;
};

// The value held by an `ndarray`: the real part and, for complex arrays, the
// imaginary part of the same shape. The two may differ in layout; elements
// pair by logical index.
struct NdArray {
    // Constructors rather than an aggregate: the compiler clears the whole
    // object (a few hundred bytes) before it builds an aggregate temporary
    // with an empty `imag`, on the road of every array a call returns.
    NdArray() = default;
    NdArray(F64Array&& real) noexcept : data(std::move(real)) {}
    // An explicit "no imaginary part" builds none, rather than moving from an
    // empty temporary (which some compilers then warn about).
    NdArray(F64Array&& real, std::nullopt_t) noexcept : data(std::move(real)) {}
    NdArray(F64Array&& real, std::optional<F64Array>&& imaginary) noexcept
        : data(std::move(real)), imag(std::move(imaginary)) {}

    F64Array data;
    std::optional<F64Array> imag;

    bool is_complex() const noexcept { return imag.has_value(); }
    NdArray copy() const;
};

}  // namespace th

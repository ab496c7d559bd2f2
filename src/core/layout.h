// Memory order of computed results. A kernel that walks several views in
// lockstep allocates its result row-major or column-major from the layout
// classes of its inputs, so that transposed operands give a transposed
// result and the common row-major case stays one flat run.
#pragma once

#include <cstddef>

#include "core/f64array.h"

namespace th {

enum class Order : unsigned char { Row, Column };

// Where a view stands between the two orders: whether it counts as
// row-major and as column-major contiguous, and a score (+2 row-major,
// -2 column-major, +1/-1 for a view leaning that way by its unit-stride axis).
struct LayoutClass {
    bool row = true;
    bool column = true;
    int score = 0;
};

LayoutClass classify_layout(const Shape& shape, const Strides& strides) noexcept;

// Column-major when the inputs are not all row-major and are either all
// column-major or lean that way by their summed scores; row-major otherwise.
Order collected_order(const LayoutClass* classes, std::size_t count) noexcept;

// Uninitialised storage of the shape in the given order.
F64Array uninitialized_in(Order order, Shape shape);

}  // namespace th

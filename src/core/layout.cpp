/*
 * Sorts array layouts into row-major, column-major or a lean towards one of them, and turns the
 * classes of several inputs into the one order in which a result is allocated.
 */
#include "core/layout.h"

namespace th {

LayoutClass classify_layout(const Shape& shape, const Strides& strides) noexcept {
    const std::size_t n = shape.size();
    bool has_empty_axis = false;
    std::size_t long_axes = 0;
    for (std::size_t d : shape) {
        if (d == 0) has_empty_axis = true;
        if (d > 1) ++long_axes;
    }
    if (n == 0 || has_empty_axis || is_row_major(shape, strides)) {
        // With at most one axis longer than 1 both orders are the same run, so a contiguous {1, 5}
        // counts as both and scores 0.
        if (n <= 1 || long_axes <= 1) return {true, true, 0};
        return {true, false, 2};
    }
    if (n == 1) return {false, false, 0};
    if (is_column_major(shape, strides)) return {false, true, -2};
    if (shape[0] > 1 && strides[0] == 1) return {false, false, -1};
    if (shape[n - 1] > 1 && strides[n - 1] == 1) return {false, false, 1};
    return {false, false, 0};
}

Order collected_order(const LayoutClass* classes, std::size_t count) noexcept {
    bool all_row = true;
    bool all_column = true;
    int score = 0;
    for (std::size_t i = 0; i < count; ++i) {
        all_row = all_row && classes[i].row;
        all_column = all_column && classes[i].column;
        score += classes[i].score;
    }
    // One row-major and one column-major input sum to 0 and give Row, as do no inputs at all.
    return !all_row && (all_column || score < 0) ? Order::Column : Order::Row;
}

F64Array uninitialized_in(Order order, Shape shape) {
    return order == Order::Column ? F64Array::uninitialized_column_major(std::move(shape))
                                  : F64Array::uninitialized(std::move(shape));
}

}  // namespace th

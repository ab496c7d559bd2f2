// Running sums and products, each a plain left-to-right scan from its start
// value (0.0 or 1.0) in logical row-major order: the first output is
// start + x0 (so -0.0 becomes +0.0 in a sum) or start * x0.
#pragma once

#include <cstddef>

#include "core/f64array.h"

namespace th::stats {

enum class Scan { Sum, Product };

// All elements as one sequence: a 1-D result.
F64Array scan_flat(const ArrayView& x, Scan scan);
// Every lane along `axis` on its own, the input's shape kept. The flat copy
// is cut into blocks of (axis length x inner) elements, blocks on the pool;
// a block's lanes are scanned in order by one task.
F64Array scan_along(const ArrayView& x, std::size_t axis, Scan scan);
// The complex running product from (1, 0) of each lane along `axis`, or of
// all elements (a 1-D result) without one; serial.
void complex_product_flat(const ArrayView& re, const ArrayView& im, F64Array& out_re, F64Array& out_im);
void complex_product_along(const ArrayView& re, const ArrayView& im, std::size_t axis, F64Array& out_re,
                           F64Array& out_im);

}  // namespace th::stats

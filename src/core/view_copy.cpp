#include "core/view_copy.h"

#include <algorithm>
#include <cstring>

#include <emmintrin.h>

#include "core/nd_walk.h"

namespace th {
namespace {

// Square tiles of a transposing copy: both sides of a tile stay in the
// first-level cache, so neither the reads nor the writes stride through
// memory a line per element.
constexpr std::size_t kTransposeTile = 16;

// The tile copy moves square blocks of this side with vector loads and
// stores; what is left at the edges of a tile goes element by element.
constexpr std::size_t kTransposeBlock = 2;

// A transposed block of at most this many bytes stays in the second-level
// cache while it is copied. Only then do the vector blocks pay: past it they
// measured slower than element-wise tiles. Tiles themselves pay at every
// size, also with other axes between the pair (a transposed 400^3 array
// flattened in 166-170 ms by tiles, 366-465 ms by the strided walk).
constexpr std::size_t kCachedBlockBytes = std::size_t{1} << 20;

bool block_in_cache(std::size_t rows, std::size_t cols) { return rows * cols <= kCachedBlockBytes / sizeof(double); }

// dest[i·dest_row + j] = source[i + j·source_col] for i < rows, j < cols,
// element by element.
void copy_transposed_scalar(double* dest, std::ptrdiff_t dest_row, const double* source, std::ptrdiff_t source_col,
                            std::size_t rows, std::size_t cols) {
    for (std::size_t i = 0; i < rows; ++i) {
        double* d = dest + static_cast<std::ptrdiff_t>(i) * dest_row;
        const double* s = source + i;
        for (std::size_t j = 0; j < cols; ++j) d[j] = s[static_cast<std::ptrdiff_t>(j) * source_col];
    }
}

// The same for rows and cols multiples of kTransposeBlock, two by two: a
// pair of loads from neighbouring source columns, interleaved, gives two
// rows of the destination, so each load and store moves two values. Only
// moves: every value keeps its bits. (Four by four with 256-bit vectors
// measured no faster: the copy is bound by the caches, not by instructions.)
void copy_blocks(double* dest, std::ptrdiff_t dest_row, const double* source, std::ptrdiff_t source_col,
                 std::size_t rows, std::size_t cols) {
    for (std::size_t i = 0; i < rows; i += 2) {
        double* d0 = dest + static_cast<std::ptrdiff_t>(i) * dest_row;
        double* d1 = d0 + dest_row;
        const double* s = source + i;
        for (std::size_t j = 0; j < cols; j += 2, s += 2 * source_col) {
            const __m128d a = _mm_loadu_pd(s);
            const __m128d b = _mm_loadu_pd(s + source_col);
            _mm_storeu_pd(d0 + j, _mm_unpacklo_pd(a, b));
            _mm_storeu_pd(d1 + j, _mm_unpackhi_pd(a, b));
        }
    }
}

// The whole copy, tile by tile.
void copy_transposed(double* dest, std::ptrdiff_t dest_row, const double* source, std::ptrdiff_t source_col,
                     std::size_t rows, std::size_t cols) {
    const bool vector_blocks = block_in_cache(rows, cols);
    for (std::size_t i0 = 0; i0 < rows; i0 += kTransposeTile) {
        const std::size_t h = std::min(kTransposeTile, rows - i0);
        const std::size_t h_blocks = h / kTransposeBlock * kTransposeBlock;
        for (std::size_t j0 = 0; j0 < cols; j0 += kTransposeTile) {
            const std::size_t w = std::min(kTransposeTile, cols - j0);
            const std::size_t w_blocks = w / kTransposeBlock * kTransposeBlock;
            double* d = dest + static_cast<std::ptrdiff_t>(i0) * dest_row + static_cast<std::ptrdiff_t>(j0);
            const double* s = source + static_cast<std::ptrdiff_t>(i0) + static_cast<std::ptrdiff_t>(j0) * source_col;
            if (!vector_blocks) {
                copy_transposed_scalar(d, dest_row, s, source_col, h, w);
                continue;
            }
            copy_blocks(d, dest_row, s, source_col, h_blocks, w_blocks);
            // The ragged edges: the columns past the last block, then the
            // rows past it.
            copy_transposed_scalar(d + w_blocks, dest_row, s + static_cast<std::ptrdiff_t>(w_blocks) * source_col,
                                   source_col, h_blocks, w - w_blocks);
            copy_transposed_scalar(d + static_cast<std::ptrdiff_t>(h_blocks) * dest_row, dest_row,
                                   s + static_cast<std::ptrdiff_t>(h_blocks), source_col, h - h_blocks, w);
        }
    }
}

void copy_runs(const void*, double* const* p, const std::ptrdiff_t* s, std::size_t count) {
    if (s[0] == 1 && s[1] == 1) {
        std::memcpy(p[0], p[1], count * sizeof(double));
        return;
    }
    // A source stride of 0 (a value repeated, as tiling one value gives) is a
    // fill: the general loop's strided stores would not vectorise.
    if (s[0] == 1 && s[1] == 0) {
        std::fill_n(p[0], count, *p[1]);
        return;
    }
    for (std::size_t i = 0; i < count; ++i)
        p[0][static_cast<std::ptrdiff_t>(i) * s[0]] = p[1][static_cast<std::ptrdiff_t>(i) * s[1]];
}

// The tiles of one transposed block at every position of the other axes.
struct TransposedBlock {
    std::ptrdiff_t dest_row;
    std::ptrdiff_t source_col;
    std::size_t rows;
    std::size_t cols;
};

void copy_transposed_runs(const void* context, double* const* p, const std::ptrdiff_t* s, std::size_t count) {
    const TransposedBlock& b = *static_cast<const TransposedBlock*>(context);
    for (std::size_t k = 0; k < count; ++k) {
        const auto step = static_cast<std::ptrdiff_t>(k);
        copy_transposed(p[0] + step * s[0], b.dest_row, p[1] + step * s[1], b.source_col, b.rows, b.cols);
    }
}

}  // namespace

// Copies run on the calling thread: making, reshaping and indexing arrays
// never take the worker pool, so a caller's many threads stay its own.
void copy_view_into(double* dest, const Strides& dest_strides, const ArrayView& source) {
    const std::size_t n = F64Array::size_of(source.shape);
    if (n == 0) return;
    const WalkPlan plan = plan_walk<2>(source.shape, {&dest_strides, &source.strides});
    double* origins[2] = {dest, writable(source.origin)};
    // A transposed pair of axes (an axis contiguous in the source, the last
    // one contiguous in the destination) is copied by tiles, once for every
    // position of the other axes: the tile copy also serves tiling and
    // joining a transposed block, where repeated axes sit between the pair.
    const std::size_t nd = plan.shape.size();
    if (nd >= 2 && plan.step(0, nd - 1) == 1 && plan.step(1, nd - 1) != 1 &&
        plan.shape[nd - 1] >= kTransposeTile) {
        for (std::size_t a = 0; a + 1 < nd; ++a) {
            if (plan.step(1, a) != 1 || plan.shape[a] < kTransposeTile) continue;
            const std::size_t rows = plan.shape[a], cols = plan.shape[nd - 1];
            WalkPlan outer;
            outer.operands = 2;
            for (std::size_t d = 0; d + 1 < nd; ++d)
                if (d != a) outer.add_axis(plan.shape[d], plan.steps.data() + d * 2);
            const TransposedBlock block{plan.step(0, a), plan.step(1, nd - 1), rows, cols};
            walk_runs(outer, origins, 0, n / (rows * cols), RunKernel{copy_transposed_runs, &block});
            return;
        }
    }
    walk_runs(plan, origins, 0, n, RunKernel{copy_runs, nullptr});
}

}  // namespace th

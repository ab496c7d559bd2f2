// What a parsed key selects, and where the selected elements lie.
//
// A key's advanced items (integers, index lists, index arrays) broadcast
// into one block of index tuples; its slices each add one axis. The
// selection is walked in row-major order of its shape: the block counts as
// one axis whose element offsets come from a table, the slices as strided
// axes. Reads and writes share that walk, so they agree on every position.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>
#include <vector>

#include "indexing/index_kernels.h"

namespace th::indexing {

// The shape of a key's selection, known before any array is looked at.
struct Selection {
    bool whole_mask = false;
    bool advanced = false;       // some index list or index array
    Shape block_shape;           // broadcast of the advanced items' index shapes
    std::size_t block_at = 0;    // the block's place among the selection's axes
    Shape shape;                 // the selection's shape
};

// ValueError "shape mismatch in advanced index" when the index shapes do not
// broadcast; ShapeError Overflow when the selection's size does not fit.
Selection plan_selection(const std::vector<IndexItem>& items);
std::size_t selection_size(const Selection& selection);

// One advanced item's part of a block: its axis, and where in its own
// indices each block position reads (0 along broadcast axes).
struct BlockSource {
    const IndexItem* item;
    std::size_t axis_length;
    std::ptrdiff_t axis_stride;
    SmallVec<std::size_t> block_strides;
};

// The element offsets of a block of several advanced items, computed from
// the items when they are used rather than kept in a table as large as the
// block, so a selection costs no memory beyond its result.
struct BlockOffsets {
    std::vector<BlockSource> sources;
    Shape block;

    // Writes the offsets of block positions [begin, end) to out; IndexError
    // "Index out of bounds" for an index outside its axis.
    void fill(std::size_t begin, std::size_t end, std::ptrdiff_t* out) const;
    std::ptrdiff_t at(std::size_t j) const {
        std::ptrdiff_t offset = 0;
        fill(j, j + 1, &offset);
        return offset;
    }
};

// Block positions whose offsets are computed at once, on the stack.
inline constexpr std::size_t kBlockChunk = 256;

// The position of an index value the walk's planning found inside its axis.
inline std::size_t located(const DoublePositions& positions, double value) noexcept {
    std::size_t position = 0;
    positions.locate(value, position);
    return position;
}

// One axis of the walk. Its offset at step j is j * stride for a slice,
// indices[j] * stride for a block made of one converted index list, the
// same of values[j] for one index array read in place (see IndexItem), and
// the block's own offset for any other block.
struct WalkAxis {
    std::size_t length = 0;
    std::ptrdiff_t stride = 0;
    const std::int64_t* indices = nullptr;
    const double* values = nullptr;
    std::size_t values_axis = 0;  // the length values are wrapped by
    const BlockOffsets* block = nullptr;

    std::ptrdiff_t offset(std::size_t j) const {
        if (indices) return static_cast<std::ptrdiff_t>(indices[j]) * stride;
        if (values) return static_cast<std::ptrdiff_t>(located(DoublePositions(values_axis), values[j])) * stride;
        if (block) return block->at(j);
        return static_cast<std::ptrdiff_t>(j) * stride;
    }
};

// The element offsets of a selection within one array. It may point into
// the parsed key, which must outlive it.
struct SelectionWalk {
    std::ptrdiff_t base = 0;
    SmallVec<WalkAxis> axes;  // one per axis of the selection: few, so kept inline
    std::vector<std::int64_t> mask_offsets;  // a whole mask's element offsets in an array not row-major
    std::unique_ptr<BlockOffsets> block;     // held apart, so the walk may move
};

// Builds the walk over an array of `shape` and `strides` (the shape the key
// was parsed under). Every index of the key is checked against its axis
// (IndexError "Index out of bounds") before it returns, so a walk never
// meets a bad index; with `parallel` the check runs on the worker pool in
// fixed pieces.
SelectionWalk plan_selection_walk(const std::vector<IndexItem>& items, const Selection& selection, const Shape& shape,
                                  const Strides& strides, bool parallel);

namespace detail {
// f(position + k, offset) along `run` elements of a slice axis from step j.
template <class F>
void for_each_in_slice_run(const WalkAxis& axis, std::ptrdiff_t outer, std::size_t j, std::size_t position,
                           std::size_t run, F& f) {
    // The step is taken only towards an element that exists: past the
    // last one, a vast slice step would overflow the offset.
    std::ptrdiff_t offset = outer + static_cast<std::ptrdiff_t>(j) * axis.stride;
    for (std::size_t k = 0;;) {
        f(position + k, offset);
        if (++k == run) break;
        offset += axis.stride;
    }
}
}  // namespace detail

// No handler of contiguous runs: every element goes through f.
struct EachElement {};

// Calls f(position, offset) for the selection positions [begin, end), in
// order; offset is relative to the array's logical element 0. Given a
// handler of runs, a stretch of an inner slice with unit step goes to
// runs(position, offset, count) instead, as one block of memory.
template <class F, class Runs = EachElement>
void for_each_selected(const SelectionWalk& walk, std::size_t begin, std::size_t end, F&& f, Runs&& runs = {}) {
    if (begin >= end) return;
    const std::size_t nd = walk.axes.size();
    if (nd == 0) {  // a zero-dimensional selection: one element
        f(std::size_t{0}, walk.base);
        return;
    }
    auto axis_offset = [&](std::size_t d, std::size_t j) { return walk.axes[d].offset(j); };
    SmallVec<std::size_t> index(nd, 0);
    // A walk from the start (every serial one) needs none of the divisions.
    for (std::size_t d = nd, rest = begin; rest && d-- > 0;) {
        index[d] = rest % walk.axes[d].length;
        rest /= walk.axes[d].length;
    }
    std::ptrdiff_t outer = walk.base;
    for (std::size_t d = 0; d + 1 < nd; ++d) outer += axis_offset(d, index[d]);

    const WalkAxis& inner = walk.axes[nd - 1];
    std::size_t position = begin;
    while (position < end) {
        const std::size_t j = index[nd - 1];
        std::size_t run = inner.length - j;
        if (run > end - position) run = end - position;
        if (inner.indices) {
            const std::int64_t* indices = inner.indices + j;
            for (std::size_t k = 0; k < run; ++k)
                f(position + k, outer + static_cast<std::ptrdiff_t>(indices[k]) * inner.stride);
        } else if (inner.values) {
            const double* values = inner.values + j;
            const DoublePositions positions(inner.values_axis);
            for (std::size_t k = 0; k < run; ++k) {
                const std::size_t found = located(positions, values[k]);
                f(position + k, outer + static_cast<std::ptrdiff_t>(found) * inner.stride);
            }
        } else if (inner.block) {
            std::ptrdiff_t offsets[kBlockChunk];
            for (std::size_t done = 0; done < run;) {
                const std::size_t m = run - done < kBlockChunk ? run - done : kBlockChunk;
                inner.block->fill(j + done, j + done + m, offsets);
                for (std::size_t k = 0; k < m; ++k) f(position + done + k, outer + offsets[k]);
                done += m;
            }
        } else if constexpr (!std::is_same_v<std::decay_t<Runs>, EachElement>) {
            if (inner.stride == 1 && run > 1)
                runs(position, outer + static_cast<std::ptrdiff_t>(j), run);
            else
                detail::for_each_in_slice_run(inner, outer, j, position, run, f);
        } else {
            detail::for_each_in_slice_run(inner, outer, j, position, run, f);
        }
        position += run;
        if (position >= end) break;
        index[nd - 1] = 0;
        for (std::size_t d = nd - 1; d-- > 0;) {
            outer -= axis_offset(d, index[d]);
            if (++index[d] < walk.axes[d].length) {
                outer += axis_offset(d, index[d]);
                break;
            }
            index[d] = 0;
            outer += axis_offset(d, 0);
        }
    }
}

// The selected elements of `source` as a new row-major array of `shape`
// (the selection's shape); with `parallel` the positions are cut into fixed
// pieces on the worker pool, each writing only its own positions.
F64Array gather(const F64Array& source, const SelectionWalk& walk, const Shape& shape, bool parallel);

// The elements of a one-axis array (`from` its logical element 0, `stride`
// apart, `length` of them) at positions given as index values (`values`,
// `step` apart, each truncated and wrapped once as an index list reads
// them), written to out[0, count). False when a position lies outside the
// axis; `out` is then partly written.
bool gather_at_positions(const double* from, std::ptrdiff_t stride, std::size_t length, const double* values,
                         std::ptrdiff_t step, std::size_t count, double* out) noexcept;

// Writes values[k] to the k-th selected element of `target`, in selection
// order (a later duplicate wins); with count 1 the one value goes everywhere.
void scatter(F64Array& target, const SelectionWalk& walk, std::size_t size, const double* values,
             std::size_t count);

// The selection read from both parts of an array value.
NdArray gather_value(const NdArray& source, const std::vector<IndexItem>& items, const Selection& selection,
                     bool parallel);

// Writes `value` (one element spread over the selection, or exactly one per
// selected element, in selection order) into both parts of `target`. Every
// index is checked before anything is written. A real value clears the
// selected imaginary parts; a complex value gives a real target an
// imaginary part of zeros first.
void scatter_value(NdArray& target, const std::vector<IndexItem>& items, const Selection& selection,
                   const NdArray& value);

// masked_select with blocks of one element: the row-major elements of `a`
// among the first `length` (at most a's size) whose flag is true (not equal
// to 0.0), in order, as a new 1-D array. Long masks are counted and copied
// in fixed pieces on the pool, each piece writing its own part of the result.
F64Array masked_elements(const F64Array& a, const double* flags, std::size_t length);

}  // namespace th::indexing

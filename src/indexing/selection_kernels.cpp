#include "indexing/selection_kernels.h"

#include <cstring>

#include "core/broadcast.h"
#include "core/pool.h"

namespace th::indexing {
namespace {

// Block positions checked per piece of pool work; fixed, so pieces never depend
// on the number of threads. Scattered reads cost a cache miss each, so pieces
// of a few thousand already outweigh handing them out, and a selection of
// 10^5 elements spreads over the whole pool.
constexpr std::size_t kCheckGrain = 1 << 13;
// Result elements per piece of the parallel gather.
constexpr std::size_t kGatherGrain = 1 << 13;
// Mask positions per piece of masked_select's count and copy, and the mask
// length from which the pieces go to the pool: each costs about a
// nanosecond per position, so a piece of 2^16 outweighs its handoff.
constexpr std::size_t kMaskGrain = 1 << 16;
constexpr std::size_t kMaskParallelThreshold = 1 << 18;

std::size_t count_true(const double* flags, std::size_t length) noexcept {
    std::size_t count = 0;
    for (std::size_t k = 0; k < length; ++k) count += flags[k] != 0.0;
    return count;
}

// Every element is written to the next free place and the place advances
// only past a true flag, so the loop has no branch on the mask: a random
// mask costs a mispredicted branch per element otherwise. Stopping at the
// last true flag keeps every write inside `out`.
void select_true(const double* elements, const double* flags, std::size_t length, double* out) noexcept {
    std::size_t end = length;
    while (end > 0 && flags[end - 1] == 0.0) --end;
    std::size_t at = 0;
    for (std::size_t k = 0; k < end; ++k) {
        out[at] = elements[k];
        at += flags[k] != 0.0;
    }
}

BlockSource block_source(const IndexItem& item, const Shape& block, std::size_t length, std::ptrdiff_t stride) {
    BlockSource source{&item, length, stride, SmallVec<std::size_t>(block.size(), 0)};
    const Shape& own = item.index_shape;
    const std::size_t lead = block.size() - own.size();
    std::size_t step = 1;
    for (std::size_t d = own.size(); d-- > 0;) {
        if (own[d] != 1) source.block_strides[lead + d] = step;
        step *= own[d];
    }
    return source;
}

}  // namespace

void BlockOffsets::fill(std::size_t begin, std::size_t end, std::ptrdiff_t* out) const {
    if (begin >= end) return;
    const std::size_t nb = block.size();
    SmallVec<std::size_t> index(nb, 0);
    std::size_t rest = begin;
    for (std::size_t e = nb; e-- > 0;) {
        index[e] = rest % block[e];
        rest /= block[e];
    }
    SmallVec<std::size_t> at(sources.size(), 0);
    for (std::size_t k = 0; k < sources.size(); ++k)
        for (std::size_t e = 0; e < nb; ++e) at[k] += index[e] * sources[k].block_strides[e];

    for (std::size_t b = begin; b < end; ++b) {
        std::ptrdiff_t offset = 0;
        for (std::size_t k = 0; k < sources.size(); ++k) {
            const std::int64_t v = sources[k].item->index_at(at[k]);
            if (!within(v, sources[k].axis_length)) throw_out_of_bounds();
            offset += static_cast<std::ptrdiff_t>(v) * sources[k].axis_stride;
        }
        *out++ = offset;
        for (std::size_t e = nb; e-- > 0;) {
            for (std::size_t k = 0; k < sources.size(); ++k) at[k] += sources[k].block_strides[e];
            if (++index[e] < block[e]) break;
            for (std::size_t k = 0; k < sources.size(); ++k) at[k] -= block[e] * sources[k].block_strides[e];
            index[e] = 0;
        }
    }
}

Selection plan_selection(const std::vector<IndexItem>& items) {
    Selection selection;
    if (items.size() == 1 && items[0].kind == ItemKind::WholeMask) {
        selection.whole_mask = true;
        selection.block_shape = items[0].index_shape;
        selection.shape = items[0].index_shape;
        return selection;
    }
    std::size_t first = items.size(), last = 0, advanced_count = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const IndexItem& item = items[i];
        if (!item.is_advanced()) continue;
        if (item.kind != ItemKind::Integer) selection.advanced = true;
        if (!broadcast_shapes(selection.block_shape, item.index_shape, selection.block_shape))
            throw_value_error("shape mismatch in advanced index");
        if (first == items.size()) first = i;
        last = i;
        ++advanced_count;
    }
    const bool consecutive = advanced_count == 0 || last - first + 1 == advanced_count;
    // Consecutive advanced items keep the block in their place (every item
    // before the first one is a slice); otherwise the block leads.
    selection.block_at = consecutive && advanced_count ? first : 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].kind != ItemKind::Slice) continue;
        if (selection.shape.size() == selection.block_at)
            for (std::size_t d : selection.block_shape) selection.shape.push_back(d);
        selection.shape.push_back(items[i].slice.count);
    }
    if (selection.shape.size() == selection.block_at)
        for (std::size_t d : selection.block_shape) selection.shape.push_back(d);
    checked_element_count(selection.shape);
    return selection;
}

std::size_t selection_size(const Selection& selection) { return checked_element_count(selection.shape); }

SelectionWalk plan_selection_walk(const std::vector<IndexItem>& items, const Selection& selection,
                                  const Shape& shape, const Strides& strides, bool parallel) {
    SelectionWalk walk;
    if (selection.whole_mask) {
        const std::vector<std::int64_t>& positions = items[0].indices;
        WalkAxis axis{positions.size(), 1, positions.data()};
        if (!is_row_major(shape, strides)) {
            walk.mask_offsets.reserve(positions.size());
            for (std::int64_t p : positions)
                walk.mask_offsets.push_back(flat_to_offset(static_cast<std::size_t>(p), shape, strides));
            axis.indices = walk.mask_offsets.data();
        }
        walk.axes.push_back(axis);
        return walk;
    }

    const Shape& block = selection.block_shape;
    std::size_t single = items.size();  // the one advanced item, when there is one
    std::size_t advanced = 0;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].is_advanced()) single = ++advanced == 1 ? i : items.size();
    const std::size_t block_size = checked_element_count(block);
    WalkAxis block_axis{block_size, 0};
    if (single < items.size() && !block.empty()) {
        // One index list or array is the block itself: check it, then walk it as it is.
        const IndexItem& item = items[single];
        const std::size_t length = shape[single];
        // A piece gives one verdict, after all its indices.
        pool::for_pieces(block_size, kCheckGrain, parallel, [&](std::size_t begin, std::size_t end) {
            bool inside = true;
            if (item.values) {
                const DoublePositions positions(length);
                for (std::size_t b = begin; b < end; ++b) {
                    std::size_t position = 0;
                    inside &= positions.locate(item.values[b], position);
                }
            } else {
                for (std::size_t b = begin; b < end; ++b) inside &= within(item.indices[b], length);
            }
            if (!inside) throw_out_of_bounds();
        });
        if (item.values) {
            block_axis.values = item.values;
            block_axis.values_axis = item.axis_length;
        } else {
            block_axis.indices = item.indices.data();
        }
        block_axis.stride = strides[single];
    } else if (block.empty()) {
        // A block without axes (integers only, or no advanced item) is one
        // index tuple: a constant offset.
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (!items[i].is_advanced()) continue;
            const std::int64_t v = items[i].index_at(0);
            if (!within(v, shape[i])) throw_out_of_bounds();
            walk.base += static_cast<std::ptrdiff_t>(v) * strides[i];
        }
    } else {
        auto offsets = std::make_unique<BlockOffsets>();
        offsets->block = block;
        offsets->sources.reserve(advanced);
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i].is_advanced())
                offsets->sources.push_back(block_source(items[i], block, shape[i], strides[i]));
        if (block.empty()) {
            // A block without axes is one index tuple: a constant offset.
            walk.base += offsets->at(0);
        } else {
            // Computing the offsets checks every index; they are computed again
            // as the walk reaches them.
            pool::for_pieces(block_size, kCheckGrain, parallel, [&](std::size_t begin, std::size_t end) {
                std::ptrdiff_t chunk[kBlockChunk];
                for (std::size_t b = begin; b < end; b += kBlockChunk)
                    offsets->fill(b, end - b < kBlockChunk ? end : b + kBlockChunk, chunk);
            });
            block_axis.block = offsets.get();
            walk.block = std::move(offsets);
        }
    }
    auto add_block = [&] {
        if (!block.empty()) walk.axes.push_back(block_axis);
    };
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].kind != ItemKind::Slice) continue;
        if (walk.axes.size() == selection.block_at) add_block();
        const SliceRange& range = items[i].slice;
        if (range.count) walk.base += static_cast<std::ptrdiff_t>(range.start) * strides[i];
        // The step is walked only between two selected elements; with fewer
        // it is never taken, and a vast slice step must not overflow it.
        const std::ptrdiff_t step = range.count > 1 ? static_cast<std::ptrdiff_t>(range.step) * strides[i] : 0;
        walk.axes.push_back(WalkAxis{range.count, step, nullptr, nullptr});
    }
    if (walk.axes.size() == selection.block_at) add_block();
    return walk;
}

F64Array gather(const F64Array& source, const SelectionWalk& walk, const Shape& shape, bool parallel) {
    F64Array out = F64Array::uninitialized(shape);
    const std::size_t size = out.size();
    const double* from = source.origin();
    double* to = out.storage();
    auto piece = [&](std::size_t begin, std::size_t end) {
        for_each_selected(
            walk, begin, end, [&](std::size_t position, std::ptrdiff_t offset) { to[position] = from[offset]; },
            [&](std::size_t position, std::ptrdiff_t offset, std::size_t count) {
                std::memcpy(to + position, from + offset, count * sizeof(double));
            });
    };
    pool::for_pieces(size, kGatherGrain, parallel, piece);
    return out;
}

bool gather_at_positions(const double* from, std::ptrdiff_t stride, std::size_t length, const double* values,
                         std::ptrdiff_t step, std::size_t count, double* out) noexcept {
    // Every position lies outside an empty axis, which has no element 0 to
    // read in their place.
    if (length == 0) return count == 0;
    const DoublePositions positions(length);
    // An outside position reads element 0 and spoils the verdict, so the
    // loop runs without a branch per element.
    bool inside = true;
    for (std::size_t k = 0; k < count; ++k) {
        std::size_t position = 0;
        inside &= positions.locate(values[static_cast<std::ptrdiff_t>(k) * step], position);
        out[k] = from[static_cast<std::ptrdiff_t>(position) * stride];
    }
    return inside;
}

void scatter(F64Array& target, const SelectionWalk& walk, std::size_t size, const double* values,
             std::size_t count) {
    double* to = target.origin();
    if (count == 1) {
        const double value = values[0];
        for_each_selected(walk, 0, size, [&](std::size_t, std::ptrdiff_t offset) { to[offset] = value; });
        return;
    }
    for_each_selected(walk, 0, size, [&](std::size_t position, std::ptrdiff_t offset) {
        to[offset] = values[position];
    });
}

NdArray gather_value(const NdArray& source, const std::vector<IndexItem>& items, const Selection& selection,
                     bool parallel) {
    const Shape& shape = source.data.shape();
    SelectionWalk walk = plan_selection_walk(items, selection, shape, source.data.strides(), parallel);
    NdArray out{gather(source.data, walk, selection.shape, parallel), std::nullopt};
    if (source.imag) {
        // The two parts may differ in layout; the walk follows each one's strides.
        if (source.imag->strides() == source.data.strides()) {
            out.imag = gather(*source.imag, walk, selection.shape, parallel);
        } else {
            SelectionWalk imag_walk = plan_selection_walk(items, selection, shape, source.imag->strides(), parallel);
            out.imag = gather(*source.imag, imag_walk, selection.shape, parallel);
        }
    }
    return out;
}

void scatter_value(NdArray& target, const std::vector<IndexItem>& items, const Selection& selection,
                   const NdArray& value) {
    const Shape& shape = target.data.shape();
    const std::size_t size = selection_size(selection);
    // Planning checks every index, so a failure comes before any change.
    SelectionWalk walk = plan_selection_walk(items, selection, shape, target.data.strides(), false);
    if (value.imag && !target.imag) target.imag = F64Array::zeros(shape);
    // The value is already a private copy: read it in place where it is row-major.
    std::optional<F64Array> holder;
    scatter(target.data, walk, size, row_major_elements(value.data, holder), value.data.size());
    if (!target.imag) return;
    if (!(target.imag->strides() == target.data.strides()))
        walk = plan_selection_walk(items, selection, shape, target.imag->strides(), false);
    if (value.imag) {
        scatter(*target.imag, walk, size, row_major_elements(*value.imag, holder), value.imag->size());
    } else {
        const double zero = 0.0;
        scatter(*target.imag, walk, size, &zero, 1);
    }
}

const double* row_major_elements(const F64Array& array, std::optional<F64Array>& holder) {
    if (array.is_row_major()) return array.origin();
    holder = F64Array::from_view(array.view());
    return holder->origin();
}

std::ptrdiff_t flat_to_offset(std::size_t flat, const Shape& shape, const Strides& strides) noexcept {
    std::ptrdiff_t offset = 0;
    for (std::size_t d = shape.size(); d-- > 0;) {
        offset += static_cast<std::ptrdiff_t>(flat % shape[d]) * strides[d];
        flat /= shape[d];
    }
    return offset;
}

F64Array masked_elements(const F64Array& a, const double* flags, std::size_t length) {
    const bool on_pool = length >= kMaskParallelThreshold;
    const std::size_t grain = on_pool ? kMaskGrain : (length > 0 ? length : 1);
    // starts[p]: where piece p's elements begin in the result.
    std::vector<std::size_t> starts((length + grain - 1) / grain + 1, 0);
    pool::for_pieces(length, grain, on_pool, [&](std::size_t begin, std::size_t end) {
        starts[begin / grain + 1] = count_true(flags + begin, end - begin);
    });
    for (std::size_t p = 1; p < starts.size(); ++p) starts[p] += starts[p - 1];
    F64Array out = F64Array::uninitialized(Shape{starts.back()});
    if (out.size() == 0) return out;
    std::optional<F64Array> holder;
    const double* elements = row_major_elements(a, holder);
    double* to = out.storage();
    pool::for_pieces(length, grain, on_pool, [&](std::size_t begin, std::size_t end) {
        select_true(elements + begin, flags + begin, end - begin, to + starts[begin / grain]);
    });
    return out;
}

}  // namespace th::indexing

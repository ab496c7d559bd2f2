// The selection of several positions at once (vector_select): the
// quicksort of quicksort.h, following only the pieces that hold a position.
// Like quicksort.h, which it serves: written over a vector kind S, with no
// instruction-set attribute of its own and internal linkage, for a file
// that includes it under its `#pragma GCC target`.
#pragma once

#include <algorithm>
#include <cstddef>

#include "core/sort/pivot_random.h"
#include "core/sort/quicksort.h"

namespace th::sort::quicksort {
namespace {

// Each position at[0, count) of a[0, n) (ascending, each below n) receives
// the key a sort would put there, with no greater key before it and no
// smaller one after: the quicksort of quicksort.h, following only the
// pieces that hold a position, so that m positions cost about log2(m)
// passes over the keys and a selection in each of m pieces. Pivots and the limit on splits
// are the sort's. A piece holding more positions waits while the smaller
// side is done, one per halving, as in sort.
template <class S>
void select_at(typename S::Key* a, std::size_t n, const std::size_t* at, std::size_t count, PivotRandom& random) {
    using Key = typename S::Key;
    struct Piece {
        std::size_t from, to;
        const std::size_t* at;
        std::size_t count;
        int depth;
    };
    Piece later[64];
    std::size_t waiting = 0;
    std::size_t from = 0, to = n;
    int depth = depth_for(n);
    for (;;) {
        while (count != 0) {
            Key* piece = a + from;
            const std::size_t length = to - from;
            if (length <= S::kSmall) {
                S::sort_small(piece, length);
                break;
            }
            if (depth-- == 0) {
                std::sort(piece, piece + length);
                break;
            }
            Key p;
            if (!pivot_or_count<S>(piece, length, random, p)) break;
            std::size_t k = partition<S, false>(piece, length, p);  // [0, k) <= p < [k, length)
            if (k == length) {
                // p is the largest key: those equal to it go behind, where
                // each position is answered.
                k = partition<S, true>(piece, length, p);
                count = static_cast<std::size_t>(std::lower_bound(at, at + count, from + k) - at);
                to = from + k;
                continue;
            }
            const std::size_t* split = std::lower_bound(at, at + count, from + k);
            const auto left = static_cast<std::size_t>(split - at);
            const Piece right_piece{from + k, to, split, count - left, depth};
            if (left == 0 || right_piece.count == 0) {
                if (left == 0) {
                    from = right_piece.from;
                    at = split;
                    count = right_piece.count;
                } else {
                    to = from + k;
                    count = left;
                }
                continue;
            }
            if (k < length - k) {
                later[waiting++] = right_piece;
                to = from + k;
                count = left;
            } else {
                later[waiting++] = {from, from + k, at, left, depth};
                from = right_piece.from;
                at = split;
                count = right_piece.count;
            }
        }
        if (waiting == 0) return;
        const Piece& next = later[--waiting];
        from = next.from;
        to = next.to;
        at = next.at;
        count = next.count;
        depth = next.depth;
    }
}

}  // namespace
}  // namespace th::sort::quicksort

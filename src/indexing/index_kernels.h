// The Python-free pieces of item access: index wrapping and checking, slice
// positions, and the parsed items of a key that the selection walks read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/f64array.h"
#include "core/numeric.h"

namespace th::indexing {

inline constexpr char kIndexOutOfBounds[] = "Index out of bounds";
inline constexpr char kTooManyIndices[] = "too many indices";

[[noreturn]] inline void throw_out_of_bounds() { throw_index_error(kIndexOutOfBounds); }

// A negative index counts from the end once; an index still negative after
// that is out of bounds and is never wrapped again. The sum is taken in
// unsigned arithmetic so no caller-given length can overflow it.
inline std::int64_t wrap_once(std::int64_t index, std::size_t length) noexcept {
    if (index >= 0) return index;
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(index) + static_cast<std::uint64_t>(length));
}

inline bool within(std::int64_t index, std::size_t length) noexcept {
    return index >= 0 && static_cast<std::uint64_t>(index) < length;
}

// Positions held as doubles, as within(wrap_once(saturating_i64(v)), length)
// reads them, decided with two comparisons instead of the saturating
// conversion's branches: trunc(v) lies in [-length, length) exactly when v
// lies in (-length - 1, length), and a NaN, which reads position 0, is
// false under both comparisons and so counts as inside. The bounds are exact
// doubles below 2^53; longer axes, and the empty one (where a NaN is outside
// too), take the integer route.
class DoublePositions {
public:
    explicit DoublePositions(std::size_t length) noexcept
        : length_(length),
          exact_(length != 0 && length < kExactLimit),
          below_(-(static_cast<double>(length) + 1.0)),
          above_(static_cast<double>(length)) {}

    // Writes the position and returns true when v lands inside the axis;
    // returns false (position 0) otherwise.
    bool locate(double v, std::size_t& position) const noexcept {
        if (!exact_) {
            const std::int64_t i = wrap_once(saturating_i64(v), length_);
            const bool inside = within(i, length_);
            position = inside ? static_cast<std::size_t>(i) : 0;
            return inside;
        }
        const bool inside = !(v <= below_) && !(v >= above_);
        // Outside values and NaN become 0.0 first, so the cast is always defined.
        const double w = inside && v == v ? v : 0.0;
        const std::int64_t i = static_cast<std::int64_t>(w);
        position = static_cast<std::size_t>(i < 0 ? i + static_cast<std::int64_t>(length_) : i);
        return inside;
    }

private:
    static constexpr std::size_t kExactLimit = std::size_t{1} << 53;
    std::size_t length_;
    bool exact_;
    double below_;
    double above_;
};

// wrap_once, then IndexError "Index out of bounds" outside [0, length).
inline std::size_t checked_position(std::int64_t index, std::size_t length) {
    std::int64_t wrapped = wrap_once(index, length);
    if (!within(wrapped, length)) throw_out_of_bounds();
    return static_cast<std::size_t>(wrapped);
}

// The positions a slice selects along an axis: start, start + step, ...,
// `count` of them, all inside [0, length).
struct SliceRange {
    std::int64_t start = 0;
    std::int64_t step = 1;
    std::size_t count = 0;
    std::int64_t at(std::size_t j) const noexcept { return start + static_cast<std::int64_t>(j) * step; }
};

// The elements of `array` in row-major order: its own memory when that is
// row-major, else a row-major copy kept in `holder`.
const double* row_major_elements(const F64Array& array, std::optional<F64Array>& holder);

// The offset (in elements, from logical element 0) of the element at a
// row-major flat position of an array of this shape and these strides.
std::ptrdiff_t flat_to_offset(std::size_t flat, const Shape& shape, const Strides& strides) noexcept;

// What an item holds on to while it lives, let go by the function given with
// it: an index array read in place stays alive and borrowed this way, and
// the kernels need not know what holding it takes.
class ItemHold {
public:
    using Release = void (*)(void* target) noexcept;
    ItemHold() noexcept = default;
    ItemHold(void* target, Release release) noexcept : target_(target), release_(release) {}
    ItemHold(ItemHold&& other) noexcept
        : target_(std::exchange(other.target_, nullptr)), release_(std::exchange(other.release_, nullptr)) {}
    ItemHold& operator=(ItemHold&& other) noexcept {
        if (this != &other) {
            reset();
            target_ = std::exchange(other.target_, nullptr);
            release_ = std::exchange(other.release_, nullptr);
        }
        return *this;
    }
    ~ItemHold() { reset(); }
    void reset() noexcept {
        if (release_) std::exchange(release_, nullptr)(target_);
    }

private:
    void* target_ = nullptr;
    Release release_ = nullptr;
};

enum class ItemKind : std::uint8_t {
    Slice,       // positions of a slice along its axis
    Integer,     // one index, wrapped once
    IndexList,   // a 1-D list of indices, each wrapped once
    IndexArray,  // indices of two or more axes, row-major, with their shape
    WholeMask,   // row-major positions of the true elements of a mask of the whole shape
};

struct IndexItem {
    ItemKind kind = ItemKind::Slice;
    SliceRange slice;                   // Slice
    std::vector<std::int64_t> indices;  // Integer (one), IndexList, IndexArray, WholeMask
    Shape index_shape;                  // Integer: (), IndexList: (n), IndexArray: its own
    // An index array read where it lies (KeyArrays::InPlace) instead of
    // `indices`: its row-major values, each converted and wrapped once when
    // it is used, so a key of n indices costs no second n-element copy. The
    // hold keeps that array alive and under a shared borrow meanwhile.
    const double* values = nullptr;
    std::size_t axis_length = 0;
    ItemHold hold;

    // The k-th index (row-major within index_shape), wrapped once.
    std::int64_t index_at(std::size_t k) const noexcept {
        return values ? wrap_once(saturating_i64(values[k]), axis_length) : indices[k];
    }

    // Items with an index shape take part in the broadcast block.
    bool is_advanced() const noexcept {
        return kind == ItemKind::Integer || kind == ItemKind::IndexList || kind == ItemKind::IndexArray;
    }
};

// How a key's index arrays are taken: converted into `indices` (the key
// outlives no borrow), or read in place, holding a shared borrow of each
// such array for as long as the items live (a key that is only read from).
enum class KeyArrays : std::uint8_t { Converted, InPlace };

}  // namespace th::indexing

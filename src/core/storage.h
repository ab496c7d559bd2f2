// The one allocation path for element storage (real and imaginary parts of
// every array). Everything that holds array elements gets them from here, so
// alignment, huge-page advice and the reuse of large freed buffers are
// decided in one place.
//
// Small buffers come from the C allocator; those up to 1 KiB, once freed,
// wait in a short list of the freeing thread for its next request of their
// size, so that a loop of tiny calls does not go back to the allocator. From
// 64 KiB up a buffer is a mapping of its own (from 2 MiB up on a huge-page
// boundary, advised to use huge pages), and once released it waits in a
// bounded cache for the next request of its size class: a loop of large
// temporaries reuses memory that is already faulted in instead of paying the
// kernel for fresh pages each time. The cache holds at most 1/16 of physical
// memory, gives the oldest entries back first, and gives back entries idle
// for a second at its next use. It is safe for any number of threads and
// never touches Python.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

namespace th::storage {

// Storage for `count` doubles, 64-byte aligned, contents unspecified: the
// code that computes the values writes them first (on the workers for
// parallel work). Throws std::bad_alloc when the size overflows or memory is
// exhausted. A count of 0 gives nullptr.
double* allocate(std::size_t count);

// As allocate, but every element is +0.0.
double* allocate_zeroed(std::size_t count);

// Gives back storage from allocate/allocate_zeroed of the same count.
void release(double* data, std::size_t count) noexcept;

}  // namespace th::storage

namespace th {

// Owned element storage: a pointer and its element count, move-only.
class Buffer {
public:
    Buffer() noexcept = default;
    explicit Buffer(std::size_t count) : data_(storage::allocate(count)), count_(count) {}
    static Buffer zeroed(std::size_t count) {
        Buffer b;
        b.data_ = storage::allocate_zeroed(count);
        b.count_ = count;
        return b;
    }
    Buffer(Buffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), count_(std::exchange(other.count_, 0)) {}
    Buffer& operator=(Buffer&& other) noexcept {
        if (this != &other) {
            storage::release(data_, count_);
            data_ = std::exchange(other.data_, nullptr);
            count_ = std::exchange(other.count_, 0);
        }
        return *this;
    }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() { storage::release(data_, count_); }

    double* data() noexcept { return data_; }
    const double* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return count_; }

private:
    double* data_ = nullptr;
    std::size_t count_ = 0;
};

// Working memory of `count` elements of a plain type (sort keys, counters),
// contents unspecified until written, taken from the element storage: large
// scratch is then reused already faulted in, and no pass zeroes it first.
template <class T>
class ScratchArray {
    static_assert(std::is_trivially_copyable_v<T> && alignof(T) <= 64);

public:
    explicit ScratchArray(std::size_t count)
        : buffer_((count * sizeof(T) + sizeof(double) - 1) / sizeof(double)), count_(count) {}

    T* data() noexcept { return reinterpret_cast<T*>(buffer_.data()); }
    const T* data() const noexcept { return reinterpret_cast<const T*>(buffer_.data()); }
    std::size_t size() const noexcept { return count_; }
    T& operator[](std::size_t i) noexcept { return data()[i]; }
    const T& operator[](std::size_t i) const noexcept { return data()[i]; }
    T* begin() noexcept { return data(); }
    T* end() noexcept { return data() + count_; }
    const T* begin() const noexcept { return data(); }
    const T* end() const noexcept { return data() + count_; }

private:
    Buffer buffer_;
    std::size_t count_;
};

}  // namespace th

#include "storage.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include <sanitizer/asan_interface.h>

namespace th::storage {
namespace {
constexpr std::size_t kAlignment = 64;

std::size_t byte_size(std::size_t count) {
    std::size_t bytes;
    if (__builtin_mul_overflow(count, sizeof(double), &bytes)) throw std::bad_alloc();
    // aligned_alloc wants a multiple of the alignment.
    std::size_t rounded;
    if (__builtin_add_overflow(bytes, kAlignment - 1, &rounded)) throw std::bad_alloc();
    return rounded & ~(kAlignment - 1);
}
}  // namespace

double* allocate(std::size_t count) {
    if (count == 0) return nullptr;
    const std::size_t bytes = byte_size(count);
    void* p = std::aligned_alloc(kAlignment, bytes);
    if (!p) throw std::bad_alloc();
    // The rounding leaves up to seven doubles past the end that the
    // allocator counts as in bounds; marking them unreadable lets the
    // address sanitizer catch a loop that runs past the last element. (A
    // no-op in builds without it.)
    const std::size_t used = count * sizeof(double);
    ASAN_POISON_MEMORY_REGION(static_cast<char*>(p) + used, bytes - used);
    return static_cast<double*>(p);
}

double* allocate_zeroed(std::size_t count) {
    double* p = allocate(count);
    if (p) std::memset(p, 0, count * sizeof(double));
    return p;
}

void release(double* data, std::size_t count) noexcept {
    if (data) ASAN_UNPOISON_MEMORY_REGION(data, byte_size(count));
    std::free(data);
}

}  // namespace th::storage

#include "storage.h"

#include <cstdlib>
#include <cstring>
#include <new>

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
    void* p = std::aligned_alloc(kAlignment, byte_size(count));
    if (!p) throw std::bad_alloc();
    return static_cast<double*>(p);
}

double* allocate_zeroed(std::size_t count) {
    double* p = allocate(count);
    if (p) std::memset(p, 0, count * sizeof(double));
    return p;
}

void release(double* data, std::size_t) noexcept { std::free(data); }

}  // namespace th::storage

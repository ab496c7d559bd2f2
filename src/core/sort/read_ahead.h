// Reading a stream ahead of a pass over it.
#pragma once

#include <cstddef>

namespace th::sort {

// Passes that do much work on each vector they read (cut it by masks,
// compare it with many keys) leave the processor's own prefetch too little
// time, and wait on their loads (44 % of the take's profile on AVX2 for
// zeros among a few tiny values): they ask for the input this many
// elements ahead. Measured at 10^6 values on one thread: the mix of every
// special value sorts in 0.87 of numpy's time with it against 1.04
// without, ten distinct values count in 0.56 against 0.87. unique's take
// of keys loses by it (0.75 to 0.83 of numpy's time on the special values),
// so it does not ask.
inline constexpr std::size_t kReadAhead = 256;

template <class T>
[[gnu::always_inline]] inline void read_ahead(const T* at) noexcept {
    __builtin_prefetch(at + kReadAhead);
}

}  // namespace th::sort

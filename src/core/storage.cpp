#include "core/storage.h"

#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include <sanitizer/asan_interface.h>

#include "core/errors.h"

namespace th::storage {
namespace {

constexpr std::size_t kAlignment = 64;
constexpr std::size_t kKiB = std::size_t{1} << 10;
constexpr std::size_t kMiB = std::size_t{1} << 20;
// Buffers from here up are mapped on their own and, once freed, kept for
// reuse. The C allocator gives heap pages back to the kernel when a free
// block of this size or more (after merging with its free neighbours) leaves
// the free top of its heap above a limit (128 KiB at first, raised after it
// has mapped and freed a larger block). The temporaries of one expression,
// freed together, crossed it, so each evaluation faulted their pages in
// anew: `(a + b) * c` of 10^5 values took about 15 times as long as its two
// operations. Smaller buffers reach the limit only when many more of them
// are freed together; mapping each of those would cost more than it saves.
constexpr std::size_t kMappedFrom = 64 * kKiB;
// A zero-filled buffer from here up is a fresh mapping: the kernel zeroes
// each page where it is first touched, on the pool threads that fill it.
// Below it work stays on the calling thread, which would take the faults one
// by one: a reused buffer cleared here costs a fifth of that.
constexpr std::size_t kZeroMappedFrom = 2 * kMiB;
// The huge page of the machine's transparent huge pages; buffers from this
// size up start on one, so every page of them can be a huge one.
constexpr std::size_t kHugePage = 2 * kMiB;
// Every class splits its doubling into this many steps (from a huge page up,
// steps of at least a huge page), so a class holds at most 1/8 more address
// space than asked for; the tail is never touched unless a later, larger
// request of the same class uses it.
constexpr std::size_t kClassesPerDoubling = 8;

// The cache of freed buffers: at most this fraction of physical memory and
// this many entries; an entry idle this long is given back at the next use.
constexpr std::size_t kCacheFractionOfMemory = 16;
constexpr std::size_t kCacheMaxEntries = 32;
constexpr std::int64_t kIdleNanoseconds = 1'000'000'000;

std::size_t element_bytes(std::size_t count) {
    std::size_t bytes;
    if (!checked_mul(count, sizeof(double), bytes)) throw std::bad_alloc();
    return bytes;
}

std::size_t round_up(std::size_t value, std::size_t step) {
    std::size_t padded;
    if (!checked_add(value, step - 1, padded)) throw std::bad_alloc();
    return padded / step * step;
}

// The mapped length of a buffer of `bytes` (from kMappedFrom up): the size
// class under which it is cached.
std::size_t size_class(std::size_t bytes) {
    std::size_t top = std::size_t{1} << (63 - __builtin_clzll(bytes - 1));  // largest power of two < bytes
    std::size_t step = top / kClassesPerDoubling;
    if (bytes > kHugePage) step = std::max(kHugePage, step);
    return round_up(bytes, step);
}

std::int64_t now_nanoseconds() noexcept {
    // The coarse clock is cheap enough to read on every allocation; its few
    // milliseconds of resolution are nothing beside a second of idleness.
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// A fresh anonymous mapping of `bytes` (a size class), zero-filled by the
// kernel on first touch. From a huge page up it starts on a huge-page
// boundary and is advised to use huge pages; where the kernel declines the
// advice, ordinary pages serve.
void* map_fresh(std::size_t bytes) {
    const std::size_t align = bytes >= kHugePage ? kHugePage : 0;
    std::size_t length;
    if (!checked_add(bytes, align, length)) throw std::bad_alloc();
    void* raw = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    char* start = static_cast<char*>(raw);
    if (align) {
        auto address = reinterpret_cast<std::uintptr_t>(start);
        char* aligned = start + ((align - address % align) % align);
        if (aligned > start) munmap(start, static_cast<std::size_t>(aligned - start));
        char* end = start + length;
        if (end > aligned + bytes) munmap(aligned + bytes, static_cast<std::size_t>(end - (aligned + bytes)));
        start = aligned;
        madvise(start, bytes, MADV_HUGEPAGE);
    }
    return start;
}

void unmap(void* base, std::size_t bytes) noexcept {
    // A later mapping at these addresses starts readable.
    ASAN_UNPOISON_MEMORY_REGION(base, bytes);
    munmap(base, bytes);
}

// A buffer of `bytes` handed out from a block of `held` bytes (its size
// class): under the address sanitizer the buffer is readable and the rest
// of the block is not, so a loop that runs past the last element, or a use
// of a buffer after it went back to a cache, is reported. (No-ops in builds
// without it.)
double* hand_out(void* block, std::size_t bytes, std::size_t held) noexcept {
    ASAN_UNPOISON_MEMORY_REGION(block, bytes);
    ASAN_POISON_MEMORY_REGION(static_cast<char*>(block) + bytes, held - bytes);
    return static_cast<double*>(block);
}

std::size_t physical_memory() noexcept {
    long pages = sysconf(_SC_PHYS_PAGES);
    long page = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page <= 0) return 0;
    return static_cast<std::size_t>(pages) * static_cast<std::size_t>(page);
}

// Freed mapped buffers kept for reuse, keyed by size class. A buffer handed
// out again still holds the values of its last owner: allocate's callers
// write every element before reading, and allocate_zeroed clears it.
// Many threads reach it without the interpreter lock (detached code and pool
// workers), so everything is under one mutex; unmapping, the slow part,
// happens after the mutex is let go.
class FreedCache {
public:
    FreedCache() : limit_(physical_memory() / kCacheFractionOfMemory) { entries_.reserve(kCacheMaxEntries + 1); }

    // A cached buffer of exactly this class, the most recently freed first
    // (its pages are the likeliest still in the caches), or nullptr.
    void* take(std::size_t bytes) {
        std::lock_guard<std::mutex> hold(mutex_);
        for (std::size_t i = entries_.size(); i-- > 0;) {
            if (entries_[i].bytes != bytes) continue;
            void* base = entries_[i].base;
            held_ -= bytes;
            entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
            note_oldest();
            return base;
        }
        return nullptr;
    }

    void put(void* base, std::size_t bytes) noexcept {
        if (bytes > limit_) {
            unmap(base, bytes);
            return;
        }
        // Unreadable while it waits, from before another thread can take it.
        ASAN_POISON_MEMORY_REGION(base, bytes);
        Victims victims;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            entries_.push_back(Entry{base, bytes, now_nanoseconds()});
            held_ += bytes;
            // The oldest entries make room first.
            std::size_t drop = 0;
            while (held_ > limit_ || entries_.size() - drop > kCacheMaxEntries) {
                held_ -= entries_[drop].bytes;
                victims.add(entries_[drop++]);
            }
            entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(drop));
            note_oldest();
        }
        victims.unmap_all();
    }

    // Gives back the entries idle for a second or more. Cheap when there is
    // nothing to give back, so every allocation can call it.
    void release_idle() noexcept {
        std::int64_t oldest = oldest_.load(std::memory_order_relaxed);
        if (oldest == 0) return;
        std::int64_t now = now_nanoseconds();
        if (now - oldest < kIdleNanoseconds) return;
        Victims victims;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            std::size_t drop = 0;
            while (drop < entries_.size() && now - entries_[drop].released_at >= kIdleNanoseconds) {
                held_ -= entries_[drop].bytes;
                victims.add(entries_[drop++]);
            }
            entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(drop));
            note_oldest();
        }
        victims.unmap_all();
    }

private:
    struct Entry {
        void* base;
        std::size_t bytes;
        std::int64_t released_at;
    };
    // The entries to unmap once the mutex is released; a fixed array, so
    // that collecting them cannot fail.
    struct Victims {
        Entry items[kCacheMaxEntries + 1];
        std::size_t count = 0;
        void add(const Entry& e) noexcept { items[count++] = e; }
        void unmap_all() noexcept {
            for (std::size_t i = 0; i < count; ++i) unmap(items[i].base, items[i].bytes);
        }
    };

    // Entries are kept in the order they were freed, oldest first.
    void note_oldest() noexcept {
        oldest_.store(entries_.empty() ? 0 : entries_.front().released_at, std::memory_order_relaxed);
    }

    std::mutex mutex_;
    std::vector<Entry> entries_;
    std::size_t held_ = 0;
    const std::size_t limit_;
    std::atomic<std::int64_t> oldest_{0};
};

// Never destroyed: arrays may still be freed while the process exits.
FreedCache& freed_cache() {
    static FreedCache* cache = new FreedCache();
    return *cache;
}

#if defined(TELO_HUB_SANITIZED) && !defined(__SANITIZE_ADDRESS__)
// The thread sanitizer's builds take every buffer from the C allocator and
// keep no freed one. The address sanitizer's keep both caches, with every
// kept buffer unreadable while it waits, so its stage covers their reuse
// and still reports a use after free.
constexpr bool kMapLargeBuffers = false;
#else
constexpr bool kMapLargeBuffers = true;
#endif

// Small freed buffers wait in short lists of the thread that freed them, one
// list per 64-byte size class, for the next request of their class. A loop
// of tiny calls then reuses the same few blocks: the C allocator serves
// every 64-byte-aligned request on its slow path, which cost a tiny call
// more than everything else it does. The lists are per thread, so taking and
// giving need no lock and no atomic. What matters is how many tiny arrays a
// loop keeps alive at once, not their size, so each class keeps blocks up to
// a byte budget (64 of 64 bytes, 4 of 1 KiB; 64 KiB at most per thread).
// The lists are emptied when their thread ends. The thread sanitizer's
// builds keep none (see kMapLargeBuffers).
constexpr std::size_t kSmallCachedUpTo = 1024;
constexpr std::size_t kSmallClasses = kSmallCachedUpTo / kAlignment;
constexpr std::size_t kSmallClassBudget = 4096;

// Plain data with a constant initialiser, so that no guard runs on each use
// and it stays readable until the thread's storage goes, after the closer
// below has emptied it. A kept block holds the link to the next one of its
// list in its first bytes.
struct SmallBlocks {
    void* head[kSmallClasses];
    std::size_t count[kSmallClasses];
    bool armed;   // the closer is registered for this thread
    bool closed;  // the thread is ending: blocks go straight back
};
constinit thread_local SmallBlocks t_small_blocks{};

void* pop_block(SmallBlocks& cache, std::size_t c) noexcept {
    void* block = cache.head[c];
    if (block) {
        ASAN_UNPOISON_MEMORY_REGION(block, sizeof(void*));
        std::memcpy(&cache.head[c], block, sizeof(void*));
        --cache.count[c];
    }
    return block;
}

// Empties the lists when its thread ends; made on a thread's first kept block.
struct SmallBlocksCloser {
    ~SmallBlocksCloser() {
        SmallBlocks& cache = t_small_blocks;
        cache.closed = true;
        for (std::size_t c = 0; c < kSmallClasses; ++c)
            while (void* block = pop_block(cache, c)) {
                ASAN_UNPOISON_MEMORY_REGION(block, (c + 1) * kAlignment);
                std::free(block);
            }
    }
};
thread_local SmallBlocksCloser t_small_blocks_closer;

// The class of a rounded small size: 64 bytes is class 0.
std::size_t small_class(std::size_t rounded) noexcept { return rounded / kAlignment - 1; }

void* take_small(std::size_t rounded) noexcept { return pop_block(t_small_blocks, small_class(rounded)); }

// False when the block is not kept (its list is full, or the thread ends).
bool keep_small(void* block, std::size_t rounded) noexcept {
    SmallBlocks& cache = t_small_blocks;
    const std::size_t c = small_class(rounded);
    if (cache.closed || cache.count[c] >= kSmallClassBudget / rounded) return false;
    if (!cache.armed) {
        // The first use of the closer registers its destructor for this thread.
        static_cast<void>(&t_small_blocks_closer);
        cache.armed = true;
    }
    std::memcpy(block, &cache.head[c], sizeof(void*));
    ASAN_POISON_MEMORY_REGION(block, rounded);
    cache.head[c] = block;
    ++cache.count[c];
    return true;
}

double* allocate_small(std::size_t bytes) {
    const std::size_t rounded = round_up(bytes, kAlignment);
    void* p = std::aligned_alloc(kAlignment, rounded);
    if (!p) throw std::bad_alloc();
    // The rounding leaves up to seven doubles past the end that the C
    // allocator counts as in bounds.
    return hand_out(p, bytes, rounded);
}

}  // namespace

double* allocate(std::size_t count) {
    if (count == 0) return nullptr;
    const std::size_t bytes = element_bytes(count);
    if (!kMapLargeBuffers) return allocate_small(bytes);
    // Every allocation, small ones too, is a use of the cache at which idle
    // entries go back: a process that has moved on to small arrays still
    // returns the memory of its big ones.
    FreedCache& cache = freed_cache();
    cache.release_idle();
    if (bytes <= kSmallCachedUpTo) {
        const std::size_t rounded = round_up(bytes, kAlignment);
        if (void* kept = take_small(rounded)) return hand_out(kept, bytes, rounded);
    }
    if (bytes < kMappedFrom) return allocate_small(bytes);
    const std::size_t mapped = size_class(bytes);
    void* block = cache.take(mapped);
    return hand_out(block ? block : map_fresh(mapped), bytes, mapped);
}

double* allocate_zeroed(std::size_t count) {
    if (count == 0) return nullptr;
    const std::size_t bytes = element_bytes(count);
    if (kMapLargeBuffers && bytes >= kZeroMappedFrom) {
        freed_cache().release_idle();
        // A fresh mapping is already zero: no pass over it on the calling
        // thread, and each page is first touched by whoever writes it.
        const std::size_t mapped = size_class(bytes);
        return hand_out(map_fresh(mapped), bytes, mapped);
    }
    double* p = allocate(count);
    std::memset(p, 0, count * sizeof(double));
    return p;
}

void release(double* data, std::size_t count) noexcept {
    if (!data) return;
    // `count` was accepted by allocate, so its byte size cannot overflow.
    const std::size_t bytes = count * sizeof(double);
    if (kMapLargeBuffers && bytes <= kSmallCachedUpTo &&
        keep_small(data, (bytes + kAlignment - 1) / kAlignment * kAlignment))
        return;
    if (!kMapLargeBuffers || bytes < kMappedFrom) {
        ASAN_UNPOISON_MEMORY_REGION(data, (bytes + kAlignment - 1) / kAlignment * kAlignment);
        std::free(data);
        return;
    }
    FreedCache& cache = freed_cache();
    cache.put(data, size_class(bytes));
    cache.release_idle();
}

}  // namespace th::storage

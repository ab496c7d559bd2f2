// A vector that keeps its first few elements inline. Shapes and strides of
// almost every array have at most a handful of axes; keeping them inline
// spares the tiny-call path two heap allocations per array.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <new>
#include <type_traits>

namespace th {

template <class T, std::size_t N = 6>
class SmallVec {
    static_assert(std::is_trivially_copyable_v<T>, "SmallVec holds plain values");

public:
    using value_type = T;
    using iterator = T*;
    using const_iterator = const T*;

    SmallVec() noexcept = default;
    explicit SmallVec(std::size_t n, T value = T{}) { assign(n, value); }
    SmallVec(std::initializer_list<T> init) { assign(init.begin(), init.end()); }
    template <class It, class = decltype(*std::declval<It>())>
    SmallVec(It first, It last) { assign(first, last); }

    SmallVec(const SmallVec& other) { assign(other.begin(), other.end()); }
    SmallVec(SmallVec&& other) noexcept { take(other); }
    SmallVec& operator=(const SmallVec& other) {
        if (this != &other) assign(other.begin(), other.end());
        return *this;
    }
    SmallVec& operator=(SmallVec&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    ~SmallVec() { release(); }

    template <class It>
    void assign(It first, It last) {
        std::size_t n = static_cast<std::size_t>(std::distance(first, last));
        size_ = 0;
        reserve(n);
        std::copy(first, last, data_);
        size_ = n;
    }
    void assign(std::size_t n, T value) {
        size_ = 0;
        reserve(n);
        std::fill(data_, data_ + n, value);
        size_ = n;
    }

    void reserve(std::size_t n) {
        if (n <= capacity_) return;
        T* grown = static_cast<T*>(::operator new(n * sizeof(T)));
        if (size_) std::memcpy(grown, data_, size_ * sizeof(T));
        if (data_ != inline_.items) ::operator delete(data_);
        data_ = grown;
        capacity_ = n;
    }
    void resize(std::size_t n, T value = T{}) {
        reserve(n);
        if (n > size_) std::fill(data_ + size_, data_ + n, value);
        size_ = n;
    }
    void push_back(T value) {
        if (size_ == capacity_) reserve(capacity_ * 2);
        data_[size_++] = value;
    }
    void insert(std::size_t pos, T value) {
        push_back(value);
        std::rotate(data_ + pos, data_ + size_ - 1, data_ + size_);
    }
    void erase(std::size_t pos) {
        std::copy(data_ + pos + 1, data_ + size_, data_ + pos);
        --size_;
    }
    void pop_back() { --size_; }
    void clear() noexcept { size_ = 0; }

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    T* data() noexcept { return data_; }
    const T* data() const noexcept { return data_; }
    T& operator[](std::size_t i) noexcept { return data_[i]; }
    const T& operator[](std::size_t i) const noexcept { return data_[i]; }
    T& back() noexcept { return data_[size_ - 1]; }
    const T& back() const noexcept { return data_[size_ - 1]; }
    T* begin() noexcept { return data_; }
    T* end() noexcept { return data_ + size_; }
    const T* begin() const noexcept { return data_; }
    const T* end() const noexcept { return data_ + size_; }

    // A plain loop: std::equal turns into a call of memcmp, which costs more
    // than comparing the few elements a shape holds.
    friend bool operator==(const SmallVec& a, const SmallVec& b) noexcept {
        if (a.size_ != b.size_) return false;
        for (std::size_t i = 0; i < a.size_; ++i)
            if (!(a.data_[i] == b.data_[i])) return false;
        return true;
    }

private:
    void release() noexcept {
        if (data_ != inline_.items) ::operator delete(data_);
        data_ = inline_.items;
        capacity_ = N;
        size_ = 0;
    }
    void take(SmallVec& other) noexcept {
        if (other.data_ == other.inline_.items) {
            // The whole inline block, whatever the size: a copy of fixed
            // length is a few register moves, one of the size a library call.
            std::memcpy(inline_.items, other.inline_.items, sizeof(inline_.items));
            data_ = inline_.items;
            capacity_ = N;
        } else {
            data_ = other.data_;
            capacity_ = other.capacity_;
            other.data_ = other.inline_.items;
            other.capacity_ = N;
        }
        size_ = other.size_;
        other.size_ = 0;
    }

    // Raw room for the inline elements: a union member is not initialised,
    // so an element type with default values costs no pass over all N
    // slots when a vector is made.
    union Room {
        Room() noexcept {}
        T items[N];
    } inline_;
    T* data_ = inline_.items;
    std::size_t size_ = 0;
    std::size_t capacity_ = N;
};

}  // namespace th

// Errors of the numeric core. The core knows nothing of Python: it throws
// these, and the entry boundary turns them into the matching Python
// exceptions. Messages are the exact texts users see.
#pragma once

#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <utility>

namespace th {

// The Python exception type an error becomes.
enum class ErrorKind : std::uint8_t {
    Value,
    Type,
    Index,
    Buffer,
    Overflow,
    NotImplemented,
    Runtime,
    System,
    Memory,
};

// A user-facing error: an exception type and its message (none for the
// message-less OverflowError of len()).
class Error : public std::exception {
public:
    Error(ErrorKind kind, std::string message)
        : kind_(kind), message_(std::move(message)), has_message_(true) {}
    explicit Error(ErrorKind kind) : kind_(kind), has_message_(false) {}

    ErrorKind kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; }
    bool has_message() const noexcept { return has_message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    ErrorKind kind_;
    std::string message_;
    bool has_message_;
};

// An array's storage that could not be had. Still a std::bad_alloc, so
// that work which falls back to another road when memory is short does so
// as before; the entry boundary raises it as a MemoryError with its text,
// which says how much was asked and for what shape.
class AllocationFailure : public std::bad_alloc {
public:
    explicit AllocationFailure(std::string message) : message_(std::move(message)) {}
    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

[[noreturn]] inline void throw_value_error(std::string message) {
    throw Error(ErrorKind::Value, std::move(message));
}
[[noreturn]] inline void throw_type_error(std::string message) {
    throw Error(ErrorKind::Type, std::move(message));
}
[[noreturn]] inline void throw_index_error(std::string message) {
    throw Error(ErrorKind::Index, std::move(message));
}

// Shape errors of the array container; they reach Python as ValueError
// "ShapeError/<Kind>: <description>".
enum class ShapeErrorKind : std::uint8_t {
    IncompatibleShape,
    IncompatibleLayout,
    RangeLimited,
    OutOfBounds,
    Unsupported,
    Overflow,
};

const char* shape_error_name(ShapeErrorKind kind) noexcept;
const char* shape_error_description(ShapeErrorKind kind) noexcept;
std::string shape_error_text(ShapeErrorKind kind);

class ShapeError : public std::exception {
public:
    explicit ShapeError(ShapeErrorKind kind) : kind_(kind) {}
    ShapeErrorKind kind() const noexcept { return kind_; }
    const char* what() const noexcept override { return shape_error_description(kind_); }

private:
    ShapeErrorKind kind_;
};

// A broken internal promise (a failed check that user input cannot reach).
// It leaves the module as the panic exception, never as an ordinary error.
class InternalFault : public std::exception {
public:
    explicit InternalFault(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

#define TH_CHECK(cond, message)                                   \
    do {                                                          \
        if (!(cond)) throw ::th::InternalFault(message);          \
    } while (0)

// Products of sizes from user input: every element count and byte size goes
// through these, so an overflow is an error and never a short allocation.
inline bool checked_mul(std::size_t a, std::size_t b, std::size_t& out) noexcept {
    return !__builtin_mul_overflow(a, b, &out);
}
inline bool checked_add(std::size_t a, std::size_t b, std::size_t& out) noexcept {
    return !__builtin_add_overflow(a, b, &out);
}

}  // namespace th

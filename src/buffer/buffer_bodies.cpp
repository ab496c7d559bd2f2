// The buffer group's bodies: arrays from raw bytes and to typed bytes, the
// integer helpers and the gather of one range per axis. All run attached,
// on the calling thread.
#include <cstring>
#include <limits>
#include <string>

#include "binding/arrays.h"
#include "binding/convert.h"
#include "binding/declare.h"
#include "buffer/buffer_kernels.h"
#include "buffer/interface_bodies.h"

namespace th {
namespace {

// A bytes object (or an instance of a subclass): its address and length.
std::string_view bytes_arg(const Param& p) {
    // The view points into the bytes object and owns nothing, so it is good only while the
    // argument lives. The bodies copy or decode out of it before they return.
    return with_note(p, [](PyObject* object) {
        if (!PyBytes_Check(object)) throw wrong_class_error(object, "bytes");
        return std::string_view(PyBytes_AS_STRING(object), static_cast<std::size_t>(PyBytes_GET_SIZE(object)));
    });
}

PyObject* str_arg(const Param& p) {
    return with_note(p, [](PyObject* object) {
        if (!PyUnicode_Check(object)) throw wrong_class_error(object, "str");
        return object;
    });
}

std::string_view str_view(PyObject* text) {
    Py_ssize_t length = 0;
    // The UTF-8 text is cached inside the str object, so the view must not outlive it. Text with a
    // lone surrogate has no UTF-8 form and takes the error path.
    const char* utf8 = PyUnicode_AsUTF8AndSize(text, &length);
    if (!utf8) throw_fetched();
    return std::string_view(utf8, static_cast<std::size_t>(length));
}

std::vector<std::int64_t> i64_list_arg(const Param& p) {
    return with_note(p, [](PyObject* object) {
        std::vector<std::int64_t> values;
        for_each_sequence_item(object, [&](PyObject* item) { values.push_back(to_i64(item)); });
        return values;
    });
}

// A decimal text of a 128-bit integer, for the exact sum.
PyObject* int128_to_pylong(__int128 value) {
    // The longest text is 39 digits, a sign and the closing zero, 41 characters, so 48 hold any
    // value. Digits come out lowest first, hence the filling from the end.
    char text[48];
    char* end = text + sizeof text;
    char* p = end;
    *--p = '\0';
    const bool negative = value < 0;
    // Negating after the cast to unsigned is defined even for -2^127, whose magnitude has no
    // signed form.
    unsigned __int128 magnitude = negative ? -static_cast<unsigned __int128>(value) : static_cast<unsigned __int128>(value);
    do {
        *--p = static_cast<char>('0' + static_cast<int>(magnitude % 10));
        magnitude /= 10;
    } while (magnitude);
    if (negative) *--p = '-';
    return check(PyLong_FromString(p, nullptr, 10));
}

buffer::Range range_item(PyObject* item) {
    if (!PyTuple_Check(item)) throw wrong_class_error(item, "tuple");
    const Py_ssize_t n = PyTuple_GET_SIZE(item);
    if (n != 3)
        throw_value_error("expected tuple of length 3, but got tuple of length " + std::to_string(n));
    return buffer::Range{to_i64(PyTuple_GET_ITEM(item, 0)), to_i64(PyTuple_GET_ITEM(item, 1)),
                         to_i64(PyTuple_GET_ITEM(item, 2))};
}

}  // namespace

PyObject* buffer_bytes_to_floats(PyObject*, const Arguments& args) {
    std::string_view bytes = bytes_arg(args[0]);
    // Bytes past the last whole value are dropped: 20 bytes hold 2 values, so a count of -1 or 5
    // gives 2 and a count of 1 gives 1.
    const std::size_t whole = bytes.size() / sizeof(double);
    const std::int64_t count = with_note(args[1], [](PyObject* object) {
        // The integer conversion refuses None and floats alike.
        if (!PyLong_Check(object) && !PyIndex_Check(object)) throw wrong_class_error(object, "int");
        return to_i64(object);
    });
    // A negative count, as the default, takes every whole value.
    const std::size_t n = count >= 0 && static_cast<std::uint64_t>(count) < whole ? static_cast<std::size_t>(count) : whole;
    F64Array result = F64Array::uninitialized(Shape{n});
    if (n) std::memcpy(result.origin(), bytes.data(), n * sizeof(double));
    return wrap_ndarray(std::move(result));
}

PyObject* buffer_from_buffer_typed(PyObject*, const Arguments& args) {
    std::string_view bytes = bytes_arg(args[0]);
    std::string_view typestr = str_view(str_arg(args[1]));
    Shape shape = with_note(args[2], [](PyObject* object) {
        Shape lengths;
        for_each_sequence_item(object, [&](PyObject* item) { lengths.push_back(to_u64(item)); });
        return lengths;
    });
    const buffer::Typestr type = buffer::parse_typestr(typestr);
    // parse_typestr lets a size of 0 through. It is refused here because zero bytes per element
    // would make the length test below pass for any shape.
    if (type.size == 0) throw_value_error("invalid array interface typestr");
    // The bytes are tested against the product taken modulo 2^64, before the
    // true count is checked when the array is made.
    std::uint64_t n = 1;
    // An empty shape leaves n at 1, so a zero-dimensional array takes one element; a length of 0
    // on some axis makes it 0.
    for (std::size_t d : shape) n *= d;
    std::uint64_t needed = 0;
    // Shape (2, 3) with "<f4" needs 24 bytes. Longer input is accepted and its tail is not read.
    if (__builtin_mul_overflow(n, type.size, &needed) || needed > bytes.size())
        throw_value_error("buffer smaller than shape requires");
    // Only a shape with elements needs a known conversion; with n at 0 a well-formed but
    // unsupported typestr still gives an empty array. The length test comes first, so its error
    // wins when both apply.
    if (n > 0 && !buffer::is_supported(type)) buffer::throw_unsupported();
    F64Array result = F64Array::uninitialized(std::move(shape));
    if (n > 0)
        buffer::decode_elements(reinterpret_cast<const unsigned char*>(bytes.data()), type, static_cast<std::size_t>(n),
                                result.origin());
    return wrap_ndarray(std::move(result));
}

PyObject* buffer_array_interface(PyObject*, const Arguments& args) {
    PyObject* arr = with_note(args[0], [](PyObject* object) {
        if (!is_ndarray(object)) throw wrong_class_error(object, "ndarray");
        return object;
    });
    PyObject* typestr = str_arg(args[1]);
    // The borrow lasts until the function returns, so it covers the reading of the array's data
    // while the dictionary is built.
    SharedBorrow borrow(as_ndarray(arr)->borrow);
    return array_interface_dict(as_ndarray(arr)->value.data, typestr);
}

PyObject* buffer_isum(PyObject*, const Arguments& args) {
    std::vector<std::int64_t> values = i64_list_arg(args[0]);
    // Exact: fewer than 2^63 values below 2^63 in magnitude fit in 128 bits.
    __int128 sum = 0;
    // Two values of 2^63 - 1 give 18446744073709551614, past the 64-bit range, which is why the
    // result goes through the decimal text. An empty input gives 0.
    for (std::int64_t v : values) sum += v;
    return int128_to_pylong(sum);
}

PyObject* buffer_imax(PyObject*, const Arguments& args) {
    std::vector<std::int64_t> values = i64_list_arg(args[0]);
    if (values.empty()) throw_value_error("max() arg is an empty sequence");
    // The lowest value is a neutral start, since the empty input has already been refused.
    std::int64_t best = std::numeric_limits<std::int64_t>::min();
    for (std::int64_t v : values) best = v > best ? v : best;
    return check(PyLong_FromLongLong(best));
}

PyObject* buffer_tuple_getitem(PyObject*, const Arguments& args) {
    ArrayArg a(args[0]);
    PyObject* list = args[1].object();
    if (!PyList_Check(list)) throw wrong_class_error(list, "list");
    std::vector<buffer::Range> ranges;
    for_each_list_item(list, list_length(list), [&](PyObject* item) { ranges.push_back(range_item(item)); });
    // gather_ranges takes the axis count from the ranges and indexes the source's shape and
    // strides with it, so the two must agree before the call.
    if (ranges.size() != a->data.ndim()) throw_value_error("tuple length must match ndim");
    return wrap_ndarray(buffer::gather_ranges(a->data.view(), ranges));
}

}  // namespace th

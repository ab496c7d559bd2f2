/*
 * Turns Python arguments into the shape of a draw, either from one size argument or from lengths
 * given as separate positional arguments, with an empty shape standing for a single value.
 */
#include "random/random_bodies.h"

#include "binding/convert.h"

namespace th {
namespace {

// The length an object converts to, or nothing (its error dropped).
bool try_length(PyObject* object, std::size_t& length) {
    try {
        length = to_u64(object);
        return true;
    } catch (const FetchedError&) {
        return false;
    }
}

}  // namespace

Shape parse_size(const Param& size_param) {
    Shape shape;
    if (size_param.is_none()) return shape;
    PyObject* size = size_param.object();
    std::size_t length = 0;
    // Tried before the sequence types; a failed conversion is no error yet, as size may still be a
    // tuple or list.
    if (try_length(size, length)) {
        shape.push_back(length);
        return shape;
    }
    if (PyTuple_Check(size)) {
        const Py_ssize_t n = PyTuple_GET_SIZE(size);
        for (Py_ssize_t i = 0; i < n; ++i) shape.push_back(to_u64(PyTuple_GET_ITEM(size, i)));
        return shape;
    }
    if (PyList_Check(size)) {
        for_each_list_item(size, list_length(size), [&](PyObject* item) { shape.push_back(to_u64(item)); });
        return shape;
    }
    throw_value_error("size must be an integer or tuple");
}

Shape read_shape(const Arguments& args, int size_at) {
    if (!args.signature().varargs) return parse_size(args[size_at]);
    Shape shape;
    PyObject* rest = args.rest();
    const Py_ssize_t n = PyTuple_GET_SIZE(rest);
    for (Py_ssize_t i = 0; i < n; ++i) {
        std::size_t length = 0;
        // Skipping keeps the order of the rest: (2, -1, 3) gives the shape (2, 3), and no length
        // at all gives one value.
        if (try_length(PyTuple_GET_ITEM(rest, i), length)) shape.push_back(length);
    }
    return shape;
}

}  // namespace th

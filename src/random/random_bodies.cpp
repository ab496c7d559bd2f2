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

Shape parse_size(PyObject* size) {
    Shape shape;
    if (!given(size)) return shape;
    std::size_t length = 0;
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

Shape shape_from_args(PyObject* args) {
    Shape shape;
    const Py_ssize_t n = PyTuple_GET_SIZE(args);
    for (Py_ssize_t i = 0; i < n; ++i) {
        std::size_t length = 0;
        if (try_length(PyTuple_GET_ITEM(args, i), length)) shape.push_back(length);
    }
    return shape;
}

}  // namespace th

// Argument conversions shared by the manipulation bodies.
#include "binding/convert.h"
#include "manipulation/manipulation_bodies.h"

namespace th::manip {

std::optional<std::int64_t> optional_axis_arg(PyObject* object, const char* name) {
    if (!object || object == Py_None) return std::nullopt;
    return i64_arg(object, name);
}

std::vector<std::int64_t> i64_list_arg(PyObject* object, const char* name) {
    return with_note(name, [&] {
        std::vector<std::int64_t> out;
        for_each_sequence_item(object, [&](PyObject* item) { out.push_back(to_i64(item)); });
        return out;
    });
}

std::vector<std::uint64_t> u64_list_arg(PyObject* object, const char* name) {
    return with_note(name, [&] {
        std::vector<std::uint64_t> out;
        for_each_sequence_item(object, [&](PyObject* item) { out.push_back(to_u64(item)); });
        return out;
    });
}

}  // namespace th::manip

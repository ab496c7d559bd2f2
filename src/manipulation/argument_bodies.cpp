// Argument conversions shared by the manipulation bodies.
#include "binding/convert.h"
#include "manipulation/manipulation_bodies.h"

namespace th::manip {
namespace {

// Every item of a sequence parameter through one converter; the first item
// it refuses fails the whole parameter.
template <class T, T (*Convert)(PyObject*)>
std::vector<T> list_arg(const Param& p) {
    return with_note(p, [](PyObject* object) {
        std::vector<T> out;
        for_each_sequence_item(object, [&](PyObject* item) { out.push_back(Convert(item)); });
        return out;
    });
}

}  // namespace

std::vector<std::int64_t> i64_list_arg(const Param& p) { return list_arg<std::int64_t, to_i64>(p); }

std::vector<std::uint64_t> u64_list_arg(const Param& p) { return list_arg<std::uint64_t, to_u64>(p); }

std::vector<double> float_list_arg(const Param& p) { return list_arg<double, to_double>(p); }

}  // namespace th::manip

/*
 * Builds fresh Python objects from the sort engine's state: a string for the calling thread's last
 * route, a dict from the table of named limits.
 */
#include "sorting/route_bodies.h"

#include "core/sort/route.h"
#include "core/sort/routes.h"

namespace th {
namespace {

PyObject* last_sort_route(PyObject*, PyObject*) {
    return check(PyUnicode_FromString(sort::route_name(sort::last_route())));
}

PyObject* sort_limits(PyObject*, PyObject*) {
    PyRef limits = check_ref(PyDict_New());
    for (const sort::NamedLimit& limit : sort::kNamedLimits) {
        PyRef value = check_ref(PyLong_FromSize_t(limit.value));
        // The dict takes its own reference to the value, so `value` still owns one to drop each
        // turn.
        if (PyDict_SetItemString(limits.get(), limit.name, value.get()) < 0) throw_fetched();
    }
    // Gives the dict's one reference to the caller; until here `limits` owns it, also when a step
    // throws.
    return limits.release();
}

}  // namespace

PyMethodDef kSortRouteProbes[] = {
    {"_last_sort_route", binary_shim<last_sort_route>, METH_NOARGS,
     "The route the last sort, argsort or unique on this thread took, by name."},
    {"_sort_limits", binary_shim<sort_limits>, METH_NOARGS, "The limits that pick a sort's route, by name."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace th

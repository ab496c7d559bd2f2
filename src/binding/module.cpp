// The module entry and the module body: classes, the function tables in
// their fixed order, then the submodules.
#include "ndarray/attributes.h"
#include "binding/groups.h"
#include "ndarray/iteration.h"
#include "ndarray/ndarray.h"
#include "binding/arrays.h"
#include "random/random_objects.h"
#include "sorting/route_bodies.h"

namespace th {
namespace {

// A submodule: its functions, then its classes (its __all__ lists them in
// that order), then the submodule itself into the module.
void add_submodule(PyObject* module, const char* name, const GroupTable& table,
                   void (*add_classes)(PyObject* submodule) = nullptr) {
    PyRef submodule = module_new(name);
    register_functions(submodule.get(), table.functions);
    if (add_classes) add_classes(submodule.get());
    module_add_submodule(module, submodule.get());
}

void module_exec(PyObject* module) {
    close_attach_gate_at_exit();
    add_ndarray_class(module);
    add_ndarray_iter_class(module);
    for (const GroupTable* group : kRegisteredGroups) register_functions(module, group->functions);
    add_submodule(module, "random", random_group, add_random_classes);
    add_submodule(module, "linalg", linalg_group);
}

int module_exec_entry(PyObject* module) noexcept {
    return guarded(
        [&] {
            if (!module) throw_fetched();
            if (!PyModule_Check(module)) throw wrong_class_error(module, "module");
            module_exec(module);
            return 0;
        },
        -1);
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&module_exec_entry)},
    TH_MODULE_GIL_SLOT
    {0, nullptr},
};

PyModuleDef module_def = {
    // The only methods of the definition itself are the private probes of
    // the sort engine: the tables' functions go through __all__.
    PyModuleDef_HEAD_INIT, "telo_hub", "", 0, kSortRouteProbes, module_slots, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace th

PyMODINIT_FUNC PyInit_telo_hub(void) { return PyModuleDef_Init(&th::module_def); }

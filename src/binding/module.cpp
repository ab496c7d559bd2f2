// The module entry and the module body: classes, the function groups in
// their fixed order, the module's own functions, then the submodules.
#include "ndarray/attributes.h"
#include "binding/groups.h"
#include "indexing/indexing.h"
#include "ndarray/iteration.h"
#include "ndarray/ndarray.h"

namespace th {
namespace {

// The functions the module body adds itself, in this order.
PyMethodDef module_functions[] = {
    TH_FUNCTION("getitem_multi", getitem_multi, "getitem_multi(a, key, shape)\n--\n\n"),
    TH_FUNCTION("getitem_scalar", getitem_scalar, "getitem_scalar(a, indices)\n--\n\n"),
    TH_FUNCTION("setitem_multi", setitem_multi, "setitem_multi(a, key, shape, value)\n--\n\n"),
    TH_FUNCTION("iscomplex_cpx", iscomplex_cpx, "iscomplex_cpx(data)\n--\n\n"),
    TH_FUNCTION("masked_select", masked_select,
                "masked_select(a, mask, block)\n--\n\n"
                "Boolean-mask selection: the mask covers the leading axes of `a`, and `block` is the\n"
                "element count of the remaining axes. For every true mask position its `block`\n"
                "contiguous row-major elements are taken, all concatenated into one flat result."),
    TH_SENTINEL_METHOD,
};

void add_submodule(PyObject* module, const char* name, void (*fill)(PyObject*)) {
    PyRef submodule = module_new(name);
    fill(submodule.get());
    module_add_submodule(module, submodule.get());
}

void module_exec(PyObject* module) {
    add_ndarray_class(module);
    add_ndarray_iter_class(module);
    register_functions_creation(module);
    register_functions_mathematics(module);
    register_functions_arithmetic(module);
    register_functions_logic(module);
    register_functions_bitwise(module);
    register_functions_statistics(module);
    register_functions_sorting(module);
    register_functions_searching(module);
    register_functions_setops(module);
    register_functions_manipulation(module);
    register_functions_poly(module);
    register_functions_io(module);
    register_functions_buffer(module);
    register_functions_formatting(module);
    register_functions(module, module_functions);
    add_submodule(module, "random", register_functions_random);
    add_submodule(module, "linalg", register_functions_linalg);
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
    PyModuleDef_HEAD_INIT, "telo_hub", "", 0, nullptr, module_slots, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace th

PyMODINIT_FUNC PyInit_telo_hub(void) { return PyModuleDef_Init(&th::module_def); }

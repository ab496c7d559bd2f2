// The registration of every function group, called by the module body in
// this order. Each group owns its table and the order of its functions.
#pragma once

#include "binding/compat.h"

namespace th {

void register_functions_creation(PyObject* module);
void register_functions_mathematics(PyObject* module);
void register_functions_arithmetic(PyObject* module);
void register_functions_logic(PyObject* module);
void register_functions_bitwise(PyObject* module);
void register_functions_statistics(PyObject* module);
void register_functions_sorting(PyObject* module);
void register_functions_searching(PyObject* module);
void register_functions_setops(PyObject* module);
void register_functions_manipulation(PyObject* module);
void register_functions_poly(PyObject* module);
void register_functions_io(PyObject* module);
void register_functions_buffer(PyObject* module);
void register_functions_formatting(PyObject* module);
// The submodules.
void register_functions_random(PyObject* random);
void register_functions_linalg(PyObject* linalg);

}  // namespace th

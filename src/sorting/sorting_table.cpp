#include "binding/groups.h"

namespace th {

// The sorting functions are not built yet: the group registers nothing.
void register_functions_sorting(PyObject*) {}

}  // namespace th

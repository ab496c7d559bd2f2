#include "binding/groups.h"

namespace th {

// The searching functions are not built yet: the group registers nothing.
void register_functions_searching(PyObject*) {}

}  // namespace th

#include "binding/groups.h"

namespace th {

// The mathematical functions are not built yet: the group registers nothing.
void register_functions_mathematics(PyObject*) {}

}  // namespace th

#include "binding/groups.h"

namespace th {

// The bitwise functions are not built yet: the group registers nothing.
void register_functions_bitwise(PyObject*) {}

}  // namespace th

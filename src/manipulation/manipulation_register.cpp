#include "lib/groups.h"

namespace th {

// The manipulation functions are not built yet: the group registers nothing.
void register_functions_manipulation(PyObject*) {}

}  // namespace th

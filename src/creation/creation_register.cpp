#include "lib/groups.h"

namespace th {

// The creation functions are not built yet: the group registers nothing.
void register_functions_creation(PyObject*) {}

}  // namespace th

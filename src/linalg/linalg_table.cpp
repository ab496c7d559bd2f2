#include "binding/groups.h"

namespace th {

// The linear-algebra functions are not built yet: the group registers nothing.
void register_functions_linalg(PyObject*) {}

}  // namespace th

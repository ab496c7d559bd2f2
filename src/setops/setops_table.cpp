#include "binding/groups.h"

namespace th {

// The set operations are not built yet: the group registers nothing.
void register_functions_setops(PyObject*) {}

}  // namespace th

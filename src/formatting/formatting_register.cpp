#include "lib/groups.h"

namespace th {

// The formatting helpers are not built yet: the group registers nothing.
void register_functions_formatting(PyObject*) {}

}  // namespace th

#include "lib/groups.h"

namespace th {

// The arithmetic functions are not built yet: the group registers nothing.
void register_functions_arithmetic(PyObject*) {}

}  // namespace th

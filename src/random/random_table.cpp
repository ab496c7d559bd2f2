#include "binding/groups.h"

namespace th {

// The random-number functions are not built yet: the group registers nothing.
void register_functions_random(PyObject*) {}

}  // namespace th

#include "binding/groups.h"

namespace th {

// The buffer functions are not built yet: the group registers nothing.
void register_functions_buffer(PyObject*) {}

}  // namespace th

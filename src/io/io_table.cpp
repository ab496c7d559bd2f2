#include "binding/groups.h"

namespace th {

// The file functions are not built yet: the group registers nothing.
void register_functions_io(PyObject*) {}

}  // namespace th

#include "binding/groups.h"

namespace th {

// The statistics functions are not built yet: the group registers nothing.
void register_functions_statistics(PyObject*) {}

}  // namespace th

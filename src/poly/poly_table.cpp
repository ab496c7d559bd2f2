#include "binding/groups.h"

namespace th {

// The polynomial functions are not built yet: the group registers nothing.
void register_functions_poly(PyObject*) {}

}  // namespace th

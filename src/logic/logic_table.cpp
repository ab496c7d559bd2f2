#include "binding/groups.h"

namespace th {

// The comparison and logic functions are not built yet: the group registers nothing.
void register_functions_logic(PyObject*) {}

}  // namespace th

// The module's private probes of the sort engine, for the tests: the route
// the last sort-family call on this thread took, and the limits that pick
// the routes. They sit in the module's own method list, outside the
// function tables and __all__, so the public surface stays as it is.
#pragma once

#include "binding/binding.h"

namespace th {

// _last_sort_route() and _sort_limits(), ended by the empty entry.
extern PyMethodDef kSortRouteProbes[];

}  // namespace th

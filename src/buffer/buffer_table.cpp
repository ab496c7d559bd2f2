// The buffer group's table, registered after the file group.
#include "binding/groups.h"

// Each row ties a Python signature to its body. The default of -1 for count falls in the negative
// case of buffer_bytes_to_floats, so leaving it out converts every whole value.
#define BUFFER_FUNCTIONS(ROW, ROW_TEMPLATE)                                 \
    ROW("bytes_to_floats(bytes, count=...)", buffer_bytes_to_floats, "", "count=-1")        \
    ROW("from_buffer_typed(bytes, typestr, shape)", buffer_from_buffer_typed) \
    ROW("array_interface(arr, typestr)", buffer_array_interface)            \
    ROW("isum(values)", buffer_isum)                                        \
    ROW("imax(values)", buffer_imax)                                        \
    ROW("tuple_getitem(a, ranges)", buffer_tuple_getitem)

TH_GROUP_TABLE(buffer, BUFFER_FUNCTIONS, TH_NO_ROWS)

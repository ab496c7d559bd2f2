// The file group's table, registered after the polynomial group.
#include "binding/groups.h"

#define IO_FUNCTIONS(ROW, ROW_TEMPLATE)                                              \
    ROW("save_npy(filename, a)", io_save_npy)                                        \
    ROW("load_npy(filename)", io_load_npy)

TH_GROUP_TABLE(io, IO_FUNCTIONS, TH_NO_ROWS)

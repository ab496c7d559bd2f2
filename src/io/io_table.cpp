// The file group's table, registered after the polynomial group.
#include "binding/groups.h"

// A body reads its arguments by position, in the order the signature text lists them: io_save_npy
// takes args[0] as filename and args[1] as a, so reordering parameters means changing the body
// too.
#define IO_FUNCTIONS(ROW, ROW_TEMPLATE)                                             \
    ROW("save_npy(filename, a)", io_save_npy)                                       \
    ROW("load_npy(filename)", io_load_npy)                                          \
    ROW("save_text(filename, a, fmt=\"%.18e\", delimiter=\" \")", io_save_text)     \
    ROW("load_text(filename, delimiter=None, skiprows=0)", io_load_text)            \
    ROW("savez_npz(filename, arrays, names)", io_savez_npz)                         \
    ROW("load_npz(filename)", io_load_npz)

// The list is passed by its macro name, so a new row above needs no edit here.
TH_GROUP_TABLE(io, IO_FUNCTIONS, TH_NO_ROWS)

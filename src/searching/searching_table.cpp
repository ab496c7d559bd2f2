// The searching group's table.
#include "binding/groups.h"

// Each row pairs a Python signature with its body and, in some, a docstring. Bodies read arguments
// by position, so the parameter order here must match their args[i]: select_rs takes its default
// from args[2]. The None defaults of where are what its body reads as "not given". A // comment
// inside the list would swallow the rows after it, because continued lines are joined first.
#define SEARCHING_FUNCTIONS(ROW, ROW_TEMPLATE)                                                          \
    ROW("where(condition, x=None, y=None)", searching_where)                                            \
    ROW("nonzero(a)", searching_nonzero)                                                                \
    ROW("nonzero_arrs(a)", searching_nonzero_arrs,                                                      \
        "The coordinate lists of nonzero, each as a 1-D array, sparing a loop in Python.")              \
    ROW("argwhere(a)", searching_argwhere)                                                              \
    ROW("flatnonzero(a)", searching_flatnonzero)                                                        \
    ROW("count_nonzero(a)", searching_count_nonzero)                                                    \
    ROW("extract(condition, a)", searching_extract)                                                     \
    ROW("select_rs(condlist, choicelist, default=0.0)", searching_select_rs,                            \
        "Chooses among several conditions in one pass (the last true condition wins), "                 \
        "sparing repeated calls of where.")                                                             \
    ROW("ix_rs(args)", searching_ix_rs, "An open mesh from a tuple of sequences: one array per item.")  \
    ROW("_arange_arrays(shape)", searching_arange_arrays,                                               \
        "One counting array 0, 1, ..., n - 1 per length of a shape, for building arrays from a "        \
        "function of their indices.")

// The receiver reaches the body as its self parameter, not through args.
#define SEARCHING_METHODS(ROW, ROW_TEMPLATE) ROW("nonzero($self)", searching_nonzero_method)

// The lists are passed by name, so both must be defined before this line.
TH_GROUP_TABLE(searching, SEARCHING_FUNCTIONS, SEARCHING_METHODS)

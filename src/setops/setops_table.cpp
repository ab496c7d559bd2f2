// The set-operation group's table.
#include "binding/groups.h"

// Pairs each set operation's call signature, held as text with its parameter names and defaults,
// with the identifier that implements it. The list yields nothing until it is invoked with row
// macros, and ROW decides what a pair becomes. Commas inside the quoted signatures don't split
// macro arguments. A // comment between rows would swallow the rows after it, since continued
// lines are joined first.
#define SETOPS_FUNCTIONS(ROW, ROW_TEMPLATE)                                                                    \
    ROW("unique(a)", setops_unique)                                                                            \
    ROW("unique_full(a, return_index=False, return_inverse=False, return_counts=False)", setops_unique_full)   \
    ROW("unique_axis(a, axis, return_index=False, return_inverse=False, return_counts=False, sorted=True)",    \
        setops_unique_axis)                                                                                    \
    ROW("unique_all_rs(x)", setops_unique_all_rs)                                                              \
    ROW("intersect1d(ar1, ar2)", setops_intersect1d)                                                           \
    ROW("union1d(ar1, ar2)", setops_union1d)                                                                   \
    ROW("setdiff1d(ar1, ar2)", setops_setdiff1d)                                                               \
    ROW("setxor1d(ar1, ar2)", setops_setxor1d)                                                                 \
    ROW("isin(element, test, invert=False)", setops_isin)

// The list is passed by bare name: a function-like macro expands only when parentheses follow, so
// it arrives here unexpanded.
TH_GROUP_TABLE(setops, SETOPS_FUNCTIONS, TH_NO_ROWS)

// The sorting group's table.
#include "binding/groups.h"

// The bodies read their arguments by index, so the parameter order in a signature must match the
// args[] positions used in sort_bodies.cpp.
#define SORTING_FUNCTIONS(ROW, ROW_TEMPLATE)                       \
    ROW("sort(a, axis=...)", sorting_sort, "", "axis=-1")                         \
    ROW("argsort(a, axis=...)", sorting_argsort, "", "axis=-1")                   \
    ROW("partition(a, kth, axis=...)", sorting_partition, "", "axis=-1")          \
    ROW("argpartition(a, kth, axis=...)", sorting_argpartition, "", "axis=-1")    \
    ROW("lexsort(keys)", sorting_lexsort)                          \
    ROW("sort_complex(a)", sorting_sort_complex)                   \
    ROW("searchsorted(a, v, side=\"left\")", sorting_searchsorted)

// The receiver reaches a method body apart from its arguments, so axis is args[0] here but args[1]
// in the function forms.
#define SORTING_METHODS(ROW, ROW_TEMPLATE)                 \
    ROW("sort($self, axis=...)", sorting_sort_method, "", "axis=-1")      \
    ROW("argsort($self, axis=...)", sorting_argsort_method, "", "axis=-1")

TH_GROUP_TABLE(sorting, SORTING_FUNCTIONS, SORTING_METHODS)

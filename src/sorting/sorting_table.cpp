// The sorting group's table.
#include "binding/groups.h"

#define SORTING_FUNCTIONS(ROW, ROW_TEMPLATE)                       \
    ROW("sort(a, axis=...)", sorting_sort)                         \
    ROW("argsort(a, axis=...)", sorting_argsort)                   \
    ROW("partition(a, kth, axis=...)", sorting_partition)          \
    ROW("argpartition(a, kth, axis=...)", sorting_argpartition)    \
    ROW("lexsort(keys)", sorting_lexsort)                          \
    ROW("sort_complex(a)", sorting_sort_complex)                   \
    ROW("searchsorted(a, v, side=\"left\")", sorting_searchsorted)

#define SORTING_METHODS(ROW, ROW_TEMPLATE)                 \
    ROW("sort($self, axis=...)", sorting_sort_method)      \
    ROW("argsort($self, axis=...)", sorting_argsort_method)

TH_GROUP_TABLE(sorting, SORTING_FUNCTIONS, SORTING_METHODS)

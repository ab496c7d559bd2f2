// The class's own rows: the methods of `ndarray` that belong to no group.
#include "binding/groups.h"

#define NDARRAY_METHODS(ROW, ROW_TEMPLATE)   \
    ROW("copy($self)", ndarray_copy)         \
    ROW("tolist($self)", ndarray_tolist)     \
    ROW("astype($self, dtype)", ndarray_astype)

TH_GROUP_TABLE(ndarray, TH_NO_ROWS, NDARRAY_METHODS)

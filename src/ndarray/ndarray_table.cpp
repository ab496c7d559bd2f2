// The class's own rows: the methods of `ndarray` that belong to no group,
// and iscomplex_cpx, which the module body adds after the selection
// functions.
#include "binding/groups.h"

#define NDARRAY_FUNCTIONS(ROW, ROW_TEMPLATE) ROW("iscomplex_cpx(data)", iscomplex_cpx)

#define NDARRAY_METHODS(ROW, ROW_TEMPLATE)   \
    ROW("copy($self)", ndarray_copy)         \
    ROW("tolist($self)", ndarray_tolist)     \
    ROW("astype($self, dtype)", ndarray_astype)

TH_GROUP_TABLE(ndarray, NDARRAY_FUNCTIONS, NDARRAY_METHODS)

// The indexing group's table: the selection functions the module body adds
// after the groups, and the item methods of `ndarray`.
#include "binding/groups.h"

#define INDEXING_FUNCTIONS(ROW, ROW_TEMPLATE)                                                                   \
    ROW("getitem_multi(a, key, shape)", getitem_multi)                                                          \
    ROW("getitem_scalar(a, indices)", getitem_scalar)                                                           \
    ROW("setitem_multi(a, key, shape, value)", setitem_multi)                                                   \
    ROW("masked_select(a, mask, block)", masked_select,                                                         \
        "Boolean-mask selection: the mask covers the leading axes of `a`; `block` is the element count of the " \
        "remaining axes (the size of the tail block).\n"                                                        \
        "For every true mask position its `block` contiguous elements are taken in row-major order, all "       \
        "concatenated into one flat result.\n"                                                                  \
        "This moves a per-element loop of the Python side into native code, taking million-element cases from " \
        "hundreds of milliseconds to below a millisecond.")

#define INDEXING_METHODS(ROW, ROW_TEMPLATE)                                    \
    ROW("__getitem_slice__($self, py_slice)", ndarray_getitem_slice)           \
    ROW("__setitem_slice__($self, py_slice, value)", ndarray_setitem_slice)    \
    ROW("fill($self, value)", ndarray_fill)                                    \
    ROW("item($self, *args)", ndarray_item)                                    \
    ROW("take($self, indices, axis)", ndarray_take)                            \
    ROW("put($self, indices, values)", ndarray_put)

TH_GROUP_TABLE(indexing, INDEXING_FUNCTIONS, INDEXING_METHODS)

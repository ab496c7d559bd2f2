// The indexing group's table: the item methods of `ndarray`. Its module
// functions are among the direct rows (ndarray/direct_table.cpp).
#include "binding/groups.h"

#define INDEXING_METHODS(ROW, ROW_TEMPLATE)                                    \
    ROW("__getitem_slice__($self, py_slice)", ndarray_getitem_slice)           \
    ROW("__setitem_slice__($self, py_slice, value)", ndarray_setitem_slice)    \
    ROW("fill($self, value)", ndarray_fill)                                    \
    ROW("item($self, *args)", ndarray_item)                                    \
    ROW("take($self, indices, axis)", ndarray_take)                            \
    ROW("put($self, indices, values)", ndarray_put)

TH_GROUP_TABLE(indexing, TH_NO_ROWS, INDEXING_METHODS)

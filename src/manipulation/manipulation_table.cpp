// The manipulation group's table, in its fixed order, and the shape methods
// it gives `ndarray`.
#include "binding/groups.h"

// The group's contents are held as two lists of rows, one for module functions and one for
// `ndarray` methods, and TH_GROUP_TABLE receives both along with the group name. Each row pairs a
// signature text with the body that serves it. The lists expand to nothing by themselves: the row
// macro handed in as ROW decides what a row becomes. The bodies read their arguments by position,
// so the parameter order in a signature has to agree with the `args` indices in its body;
// `insert_rs`, for instance, reads `axis` from args[3].
#define MANIPULATION_FUNCTIONS(ROW, ROW_TEMPLATE)                                     \
    ROW("concatenate(arrays, axis)", manipulation_concatenate)                        \
    ROW("stack(arrays, axis)", manipulation_stack)                                    \
    ROW("transpose(a)", manipulation_transpose)                                       \
    ROW("swapaxes(a, axis1, axis2)", manipulation_swapaxes)                           \
    ROW("vstack(arrays)", manipulation_vstack)                                        \
    ROW("hstack(arrays)", manipulation_hstack)                                        \
    ROW("column_stack(arrays)", manipulation_column_stack)                            \
    ROW("tile(a, reps)", manipulation_tile)                                           \
    ROW("squeeze(a)", manipulation_squeeze)                                           \
    ROW("flatten(a)", manipulation_flatten)                                           \
    ROW("flatten_full(a, order=\"C\")", manipulation_flatten_full)                    \
    ROW("reshape(a, shape)", manipulation_reshape)                                    \
    ROW("expand_dims(a, axis)", manipulation_expand_dims)                             \
    ROW("broadcast_to(a, shape)", manipulation_broadcast_to)                          \
    ROW("roll(a, shift, axis)", manipulation_roll)                                    \
    ROW("rot90(a, k)", manipulation_rot90)                                            \
    ROW("flip(a, axis=None)", manipulation_flip)                                      \
    ROW("resize_rs(a, new_shape)", manipulation_resize_rs)                            \
    ROW("delete_rs(a, indices, axis=None)", manipulation_delete_rs)                   \
    ROW("insert_rs(a, indices, values, axis=None)", manipulation_insert_rs)           \
    ROW("split_rs(a, indices_or_sections, axis=0)", manipulation_split_rs)

// `flatten` and `ravel` are two names for one body, so a change to ndarray_flatten reaches both. A
// `//` comment inside either list would swallow the rows after it, because the backslashes join
// the lines before comments are removed.
#define MANIPULATION_METHODS(ROW, ROW_TEMPLATE)                                       \
    ROW("reshape($self, shape)", ndarray_reshape)                                     \
    ROW("flatten($self)", ndarray_flatten)                                            \
    ROW("ravel($self)", ndarray_flatten)                                              \
    ROW("squeeze($self)", ndarray_squeeze)                                            \
    ROW("repeat($self, repeats, axis=None)", ndarray_repeat)                          \
    ROW("resize($self, new_shape)", ndarray_resize)

// The macro names go in unexpanded by any row, so both lists must be defined above this line.
TH_GROUP_TABLE(manipulation, MANIPULATION_FUNCTIONS, MANIPULATION_METHODS)

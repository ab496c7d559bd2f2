// The manipulation group's table, in its fixed order.
#include "binding/groups.h"
#include "manipulation/manipulation.h"

namespace th {
namespace {

PyMethodDef manipulation_functions[] = {
    TH_FUNCTION("concatenate", manipulation_concatenate, "concatenate(arrays, axis)\n--\n\n"),
    TH_FUNCTION("stack", manipulation_stack, "stack(arrays, axis)\n--\n\n"),
    TH_FUNCTION("transpose", manipulation_transpose, "transpose(a)\n--\n\n"),
    TH_FUNCTION("swapaxes", manipulation_swapaxes, "swapaxes(a, axis1, axis2)\n--\n\n"),
    TH_FUNCTION("vstack", manipulation_vstack, "vstack(arrays)\n--\n\n"),
    TH_FUNCTION("hstack", manipulation_hstack, "hstack(arrays)\n--\n\n"),
    TH_FUNCTION("column_stack", manipulation_column_stack, "column_stack(arrays)\n--\n\n"),
    TH_FUNCTION("tile", manipulation_tile, "tile(a, reps)\n--\n\n"),
    TH_FUNCTION("squeeze", manipulation_squeeze, "squeeze(a)\n--\n\n"),
    TH_FUNCTION("flatten", manipulation_flatten, "flatten(a)\n--\n\n"),
    TH_FUNCTION("flatten_full", manipulation_flatten_full, "flatten_full(a, order=\"C\")\n--\n\n"),
    TH_FUNCTION("reshape", manipulation_reshape, "reshape(a, shape)\n--\n\n"),
    TH_FUNCTION("expand_dims", manipulation_expand_dims, "expand_dims(a, axis)\n--\n\n"),
    TH_FUNCTION("broadcast_to", manipulation_broadcast_to, "broadcast_to(a, shape)\n--\n\n"),
    TH_FUNCTION("roll", manipulation_roll, "roll(a, shift, axis)\n--\n\n"),
    TH_FUNCTION("rot90", manipulation_rot90, "rot90(a, k)\n--\n\n"),
    TH_FUNCTION("flip", manipulation_flip, "flip(a, axis=None)\n--\n\n"),
    TH_FUNCTION("resize_rs", manipulation_resize_rs, "resize_rs(a, new_shape)\n--\n\n"),
    TH_FUNCTION("delete_rs", manipulation_delete_rs, "delete_rs(a, indices, axis=None)\n--\n\n"),
    TH_FUNCTION("insert_rs", manipulation_insert_rs, "insert_rs(a, indices, values, axis=None)\n--\n\n"),
    TH_FUNCTION("split_rs", manipulation_split_rs, "split_rs(a, indices_or_sections, axis=0)\n--\n\n"),
    TH_SENTINEL_METHOD,
};

}  // namespace

void register_functions_manipulation(PyObject* module) { register_functions(module, manipulation_functions); }

}  // namespace th

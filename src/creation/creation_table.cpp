// The creation group's table, registered first among the groups.
#include "binding/groups.h"
#include "creation/creation_bodies.h"

// Pairs each creation function's Python signature text with the body that serves it, as a list
// macro that expands to nothing until it is given two row macros. ROW names a body directly, with
// optional help text as a third argument. ROW_TEMPLATE names a template instance whose fill value
// is fixed in the row: ones_like(a) reaches filled_like(args[0], 1.0). Those bodies read args[0]
// alone, so the shape or array must stay the first parameter. A // comment between rows would
// swallow the rows after it, since the backslashes join them into one line.
#define CREATION_FUNCTIONS(ROW, ROW_TEMPLATE)                                                          \
    ROW("array(data)", creation_array)                                                                 \
    ROW("build_array(data)", creation_build_array,                                                     \
        "Flattens nested data and infers its dtype in one native pass, builds the array and\n"         \
        "returns (array, dtype code); non-numeric or ragged data raise an error instead.")             \
    ROW_TEMPLATE("zeros(shape)", filled_body<0.0>)                                                     \
    ROW_TEMPLATE("ones(shape)", filled_body<1.0>)                                                      \
    ROW("eye(n, m=None, k=0)", creation_eye)                                                           \
    ROW("arange(start, stop, step=1.0)", creation_arange)                                              \
    ROW("linspace(start, stop, num=50, endpoint=True)", creation_linspace)                             \
    ROW("full(shape, fill_value)", creation_full)                                                      \
    ROW_TEMPLATE("empty(shape)", filled_body<0.0>)                                                     \
    ROW_TEMPLATE("zeros_like(a)", filled_like_body<0.0>)                                               \
    ROW_TEMPLATE("ones_like(a)", filled_like_body<1.0>)                                                \
    ROW_TEMPLATE("empty_like(a)", filled_like_body<0.0>)                                               \
    ROW("full_like(a, fill_value)", creation_full_like)                                                \
    ROW("logspace(start, stop, num, base)", creation_logspace)                                         \
    ROW("geomspace(start, stop, num)", creation_geomspace)                                             \
    ROW("meshgrid(*args, indexing=\"xy\")", creation_meshgrid)

// The list is passed by bare name: without parentheses a function-like macro stays unexpanded, so
// its rows appear only once it is applied to row macros.
TH_GROUP_TABLE(creation, CREATION_FUNCTIONS, TH_NO_ROWS)

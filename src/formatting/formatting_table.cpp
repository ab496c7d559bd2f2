// The formatting group: eight helpers, one per style and text form,
// registered last among the groups.
#include "binding/groups.h"
#include "formatting/formatting_bodies.h"

// Pairs each Python signature with an instantiation of format_body, so the repr and str forms of a
// style share one formatter and differ only in the string template argument. The parentheses
// around each body keep the comma between its template arguments from splitting the macro argument
// in two.
#define FORMATTING_FUNCTIONS(ROW, ROW_TEMPLATE)                                                     \
    ROW_TEMPLATE("_format_complex_repr(arr)", (format_body<format_complex_array, "complex128">))    \
    ROW_TEMPLATE("_format_complex_str(arr)", (format_body<format_complex_array, "">))              \
    ROW_TEMPLATE("_format_int_repr(arr)", (format_body<format_int_array, "int64">))                \
    ROW_TEMPLATE("_format_int_str(arr)", (format_body<format_int_array, "">))                      \
    ROW_TEMPLATE("_format_float_repr(arr)", (format_body<format_float_array, "float64">))          \
    ROW_TEMPLATE("_format_float_str(arr)", (format_body<format_float_array, "">))                  \
    ROW_TEMPLATE("_format_int_val_repr(arr)", (format_body<format_int_val_array, "int64">))        \
    ROW_TEMPLATE("_format_int_val_str(arr)", (format_body<format_int_val_array, "">))

// Functions come second and methods third, the slot the indexing group fills with its `ndarray`
// methods; this group has none.
TH_GROUP_TABLE(formatting, FORMATTING_FUNCTIONS, TH_NO_ROWS)

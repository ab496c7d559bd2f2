// The bitwise group's table.
#include "binding/groups.h"
#include "bitwise/bitwise_bodies.h"

#define BITWISE_FUNCTIONS(ROW, ROW_TEMPLATE)                                   \
    ROW_TEMPLATE("invert(x)", bitwise_unary_body<bitwise::LogicalNot>)         \
    ROW_TEMPLATE("bitwise_and(x1, x2)", bitwise_binary_body<bitwise::BitAnd>)  \
    ROW_TEMPLATE("bitwise_or(x1, x2)", bitwise_binary_body<bitwise::BitOr>)    \
    ROW_TEMPLATE("bitwise_xor(x1, x2)", bitwise_binary_body<bitwise::BitXor>)  \
    ROW_TEMPLATE("bitwise_not(x)", bitwise_unary_body<bitwise::BitNot>)        \
    ROW_TEMPLATE("left_shift(x1, x2)", bitwise_binary_body<bitwise::ShiftLeft>) \
    ROW_TEMPLATE("right_shift(x1, x2)", bitwise_binary_body<bitwise::ShiftRight>) \
    ROW("binary_repr(num, width)", bitwise_binary_repr)

TH_GROUP_TABLE(bitwise, BITWISE_FUNCTIONS, TH_NO_ROWS)

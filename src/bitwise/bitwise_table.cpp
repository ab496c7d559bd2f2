// The bitwise group's table.
#include "binding/groups.h"
#include "binding/elementwise_bodies.h"
#include "bitwise/bitwise_kernels.h"

// Binds each signature to its body, mostly a shared template whose functor does the arithmetic:
// two-operand rows broadcast, one-operand rows map serially. invert takes LogicalNot, so invert(5)
// is 0.0 while bitwise_not(5) is -6.0.
#define BITWISE_FUNCTIONS(ROW, ROW_TEMPLATE)                                  \
    ROW_TEMPLATE("invert(x)", serial_map_body<bitwise::LogicalNot>)           \
    ROW_TEMPLATE("bitwise_and(x1, x2)", binary_body<bitwise::BitAnd>)         \
    ROW_TEMPLATE("bitwise_or(x1, x2)", binary_body<bitwise::BitOr>)           \
    ROW_TEMPLATE("bitwise_xor(x1, x2)", binary_body<bitwise::BitXor>)         \
    ROW_TEMPLATE("bitwise_not(x)", serial_map_body<bitwise::BitNot>)          \
    ROW_TEMPLATE("left_shift(x1, x2)", binary_body<bitwise::ShiftLeft>)       \
    ROW_TEMPLATE("right_shift(x1, x2)", binary_body<bitwise::ShiftRight>)     \
    ROW("binary_repr(num, width)", bitwise_binary_repr)

// kMethodGroups leaves this group out, so method rows added here would not reach ndarray.
TH_GROUP_TABLE(bitwise, BITWISE_FUNCTIONS, TH_NO_ROWS)

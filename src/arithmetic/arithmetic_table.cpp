// The arithmetic group's table.
#include "arithmetic/arithmetic_bodies.h"
#include "binding/groups.h"

// Pairs each signature text with a body fixed at compile time: the four operations that have a
// complex path take complex_capable_body, while power and mod_ take real_only_body, which refuses
// complex arguments; TH_GROUP_TABLE then receives these rows plus TH_NO_ROWS.
#define ARITHMETIC_FUNCTIONS(ROW, ROW_TEMPLATE)                                        \
    ROW_TEMPLATE("add(x1, x2)", complex_capable_body<ComplexArithmetic::Add>)          \
    ROW_TEMPLATE("subtract(x1, x2)", complex_capable_body<ComplexArithmetic::Subtract>) \
    ROW_TEMPLATE("multiply(x1, x2)", complex_capable_body<ComplexArithmetic::Multiply>) \
    ROW_TEMPLATE("divide(x1, x2)", complex_capable_body<ComplexArithmetic::Divide>)    \
    ROW_TEMPLATE("power(x1, x2)", real_only_body<ops::Power>)                          \
    ROW_TEMPLATE("mod_(x1, x2)", real_only_body<ops::Remainder>)

TH_GROUP_TABLE(arithmetic, ARITHMETIC_FUNCTIONS, TH_NO_ROWS)

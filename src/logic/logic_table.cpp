// The comparison and logic group's table.
#include "binding/elementwise_bodies.h"
#include "binding/groups.h"
#include "logic/logic_kernels.h"

// The list takes its row macros as parameters, so whoever expands it decides what a row becomes.
// Each row pairs a Python signature with the body that serves it: ROW names a plain function,
// ROW_TEMPLATE a template instance. Bodies such as logic_isclose read arguments by position, so
// the order in the text must match: rtol is args[2] and atol args[3].
#define LOGIC_FUNCTIONS(ROW, ROW_TEMPLATE)                                           \
    ROW_TEMPLATE("greater(x1, x2)", comparison_body<Comparison::Greater>)            \
    ROW_TEMPLATE("less(x1, x2)", comparison_body<Comparison::Less>)                  \
    ROW_TEMPLATE("equal(x1, x2)", comparison_body<Comparison::Equal>)                \
    ROW_TEMPLATE("not_equal(x1, x2)", comparison_body<Comparison::NotEqual>)         \
    ROW_TEMPLATE("greater_equal(x1, x2)", comparison_body<Comparison::GreaterEqual>) \
    ROW_TEMPLATE("less_equal(x1, x2)", comparison_body<Comparison::LessEqual>)       \
    ROW_TEMPLATE("logical_and(x1, x2)", binary_body<logic::LogicalAnd>)              \
    ROW_TEMPLATE("logical_or(x1, x2)", binary_body<logic::LogicalOr>)                \
    ROW_TEMPLATE("logical_xor(x1, x2)", binary_body<logic::LogicalXor>)              \
    ROW("isclose(a, b, rtol=1e-05, atol=1e-08)", logic_isclose)                      \
    ROW("allclose(a, b, rtol, atol)", logic_allclose)                                \
    ROW("array_equal(a, b)", logic_array_equal)                                      \
    ROW("all(a)", logic_all)                                                         \
    ROW("any(a)", logic_any)                                                         \
    ROW_TEMPLATE("isnan(x)", serial_map_body<logic::IsNan>)                          \
    ROW_TEMPLATE("isinf(x)", serial_map_body<logic::IsInf>)                          \
    ROW_TEMPLATE("isfinite(x)", serial_map_body<logic::IsFinite>)                    \
    ROW_TEMPLATE("maximum(x1, x2)", binary_body<logic::Maximum>)                     \
    ROW_TEMPLATE("minimum(x1, x2)", binary_body<logic::Minimum>)

// Kept apart from the functions because these bodies read the array from self, while the functions
// of the same names read args[0].
#define LOGIC_METHODS(ROW, ROW_TEMPLATE) \
    ROW("all($self)", logic_all_method)  \
    ROW("any($self)", logic_any_method)

// Both lists are passed by bare name: a function-like macro without parentheses is not expanded,
// which leaves the choice of row macros to the table macro.
TH_GROUP_TABLE(logic, LOGIC_FUNCTIONS, LOGIC_METHODS)

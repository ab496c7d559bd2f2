#include "arithmetic/arithmetic.h"
#include "binding/groups.h"

namespace th {

namespace {
PyMethodDef arithmetic_functions[] = {
    TH_FUNCTION("add", arithmetic_add, "add(x1, x2)\n--\n\n"),
    TH_FUNCTION("subtract", arithmetic_subtract, "subtract(x1, x2)\n--\n\n"),
    TH_FUNCTION("multiply", arithmetic_multiply, "multiply(x1, x2)\n--\n\n"),
    TH_FUNCTION("divide", arithmetic_divide, "divide(x1, x2)\n--\n\n"),
    TH_FUNCTION("power", arithmetic_power, "power(x1, x2)\n--\n\n"),
    TH_FUNCTION("mod_", arithmetic_mod, "mod_(x1, x2)\n--\n\n"),
    TH_SENTINEL_METHOD,
};
}  // namespace

void register_functions_arithmetic(PyObject* module) { register_functions(module, arithmetic_functions); }

}  // namespace th

// binary_repr: one integer as a text of binary digits.
#include "binding/declare.h"
#include "bitwise/bitwise_kernels.h"

namespace th {

// Reads both arguments, then settles the two conditions binary_text relies on, the width cap and
// the fit, before asking for the digits.
PyObject* bitwise_binary_repr(PyObject*, const Arguments& args) {
    const std::int64_t n = i64_arg(args[0]);
    std::uint64_t width = 0;
    const bool has_width = !args[1].is_none();
    if (has_width) {
        width = u64_arg(args[1]);
        if (width > bitwise::kMaxReprWidth)
            throw_value_error("binary_repr width must be at most " + std::to_string(bitwise::kMaxReprWidth));
        // -5 in width 3 is refused, being below -4; width 4 gives 1011.
        if (!bitwise::width_fits(n, width))
            throw_value_error("binary_repr width " + std::to_string(width) + " is too small for " + std::to_string(n));
    }
    // Null makes binary_text take the bit length of |n|: -5 gives 011.
    return text_to_str(bitwise::binary_text(n, has_width ? &width : nullptr));
}

}  // namespace th

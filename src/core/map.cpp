/*
 * Applies a kernel to every element of one array, optionally with a number on one side. Below the
 * threshold a dense block is one run straight over its memory; everything else goes through
 * elementwise_pass, serially in row order or in pieces sized by map_grain.
 */
#include "core/map.h"

#include "core/broadcast.h"
#include "core/layout.h"

namespace th {

namespace {
constexpr std::size_t kSmallestMapGrain = 2048;
}

std::size_t map_grain(std::size_t parallel_threshold) noexcept {
    // A threshold of 32768 gives pieces of 4096; 8000 would give 1000 and is raised to 2048.
    const std::size_t grain = parallel_threshold / 8;
    if (grain < kSmallestMapGrain) return kSmallestMapGrain;
    return grain < kElementwiseGrain ? grain : kElementwiseGrain;
}

namespace detail {

F64Array map_pass(const ElementKernel& kernel, const ArrayView& x, const double* value, ScalarSide side,
                  std::size_t parallel_threshold) {
    // The value, if any, is an operand of stride 0: the run loops keep it in
    // a register beside the array's elements.
    const bool left = value && side == ScalarSide::Left;
    const bool parallel = x.size() >= parallel_threshold;
    std::ptrdiff_t lowest = 0;
    if (!parallel && is_dense_block(x.shape, x.strides, lowest)) {
        // One run over the whole block, in memory order.
        F64Array out = F64Array::uninitialized_like(x);
        // With a negative stride the logical first element is not at the lowest address, where the
        // run has to start.
        double* first = writable(x.origin + lowest);
        double* at[3] = {out.storage(), first, nullptr};
        std::ptrdiff_t steps[3] = {1, 1, 0};
        if (value) {
            // Slots 1 and 2 are the kernel's left and right operands; a value on the left makes
            // the steps {1, 0, 1}.
            at[left ? 1 : 2] = writable(value);
            at[left ? 2 : 1] = first;
            steps[1] = left ? 0 : 1;
            steps[2] = left ? 1 : 0;
        }
        const ElementRun context{kernel.op, false};
        if (out.size()) kernel.run(&context, at, steps, out.size());
        return out;
    }
    // The inputs hold only a pointer to these strides, so they must live until the pass returns.
    const Strides still(value ? x.ndim() : 0, 0);
    PassInputs inputs{1, {x.origin, nullptr}, {&x.strides, nullptr}};
    if (value)
        inputs = PassInputs{2, {left ? value : x.origin, left ? x.origin : value},
                            {left ? &still : &x.strides, left ? &x.strides : &still}};
    if (!parallel) return elementwise_pass(kernel, x.shape, Order::Row, inputs, false, kElementwiseGrain);
    LayoutClass layout = classify_layout(x.shape, x.strides);
    return elementwise_pass(kernel, x.shape, collected_order(&layout, 1), inputs, true, map_grain(parallel_threshold));
}

}  // namespace detail

}  // namespace th

// The module's direct rows: the selection functions, the complex-item check
// and the FFT entry points, registered after the groups in this order. Their
// bodies live with their groups; this table, in the one folder that may
// reach every group, only puts them in order.
#include "binding/groups.h"
#include "fft/fft_bodies.h"

#define DIRECT_FUNCTIONS(ROW, ROW_TEMPLATE)                                                                     \
    ROW("getitem_multi(a, key, shape)", getitem_multi)                                                          \
    ROW("getitem_scalar(a, indices)", getitem_scalar)                                                           \
    ROW("setitem_multi(a, key, shape, value)", setitem_multi)                                                   \
    ROW("iscomplex_cpx(data)", iscomplex_cpx)                                                                   \
    ROW("masked_select(a, mask, block)", masked_select,                                                         \
        "Boolean-mask selection: the mask covers the leading axes of `a`; `block` is the element count of the " \
        "remaining axes (the size of the tail block).\n"                                                        \
        "For every true mask position its `block` contiguous elements are taken in row-major order, all "       \
        "concatenated into one flat result.\n"                                                                  \
        "This moves a per-element loop of the Python side into native code, taking million-element cases from " \
        "hundreds of milliseconds to below a millisecond.")                                                     \
    ROW_TEMPLATE("py_fft_ndarray(a)", transform_body<fft::forward>)                                             \
    ROW_TEMPLATE("py_ifft_ndarray(a)", transform_body<fft::inverse>)                                            \
    ROW_TEMPLATE("py_rfft_ndarray(a)", transform_body<fft::forward_half>)                                       \
    ROW("py_irfft_ndarray(a, n)", fft_inverse_half)

TH_GROUP_TABLE(direct, DIRECT_FUNCTIONS, TH_NO_ROWS)

// The FFT entry points' table; the module body adds them right after
// masked_select.
#include "binding/groups.h"

#define FFT_FUNCTIONS(ROW, ROW_TEMPLATE)                 \
    ROW("py_fft_ndarray(a)", fft_forward)                \
    ROW("py_ifft_ndarray(a)", fft_inverse)               \
    ROW("py_rfft_ndarray(a)", fft_forward_half)          \
    ROW("py_irfft_ndarray(a, n)", fft_inverse_half)

TH_GROUP_TABLE(fft, FFT_FUNCTIONS, TH_NO_ROWS)

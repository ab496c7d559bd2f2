// The statistics group's table: its functions join the module, its methods
// belong to `ndarray`.
#include "binding/groups.h"

// A row pairs the signature text a caller sees with the name of the body behind it; the commas
// inside the quoted text do not split the macro's arguments. The `diff` row alone has two more
// arguments: its text shows `axis=...`, and the last argument spells the default as `axis=-1`.
// Lines are joined before comments are removed, so a `//` note after a row would swallow the rows
// below it, and a row added at the end needs a backslash on the row before it.
#define STATISTICS_FUNCTIONS(ROW, ROW_TEMPLATE)                               \
    ROW("sum(x, axis=None)", statistics_sum)                                  \
    ROW("mean(x, axis=None)", statistics_mean)                                \
    ROW("std(x, axis=None)", statistics_std)                                  \
    ROW("var(x, axis=None)", statistics_var)                                  \
    ROW("min(x, axis=None)", statistics_min)                                  \
    ROW("max(x, axis=None)", statistics_max)                                  \
    ROW("argmin(x)", statistics_argmin)                                       \
    ROW("argmax(x)", statistics_argmax)                                       \
    ROW("median(x, axis=None)", statistics_median)                            \
    ROW("average(a, axis=None, weights=None, returned=False)", statistics_average) \
    ROW("percentile(x, q, axis=None, keepdims=False)", statistics_percentile) \
    ROW("ptp(x, axis=None)", statistics_ptp)                                  \
    ROW("histogram(a, bins=10, range=None)", statistics_histogram)            \
    ROW("histogram2d_rs(x, y, bins=10)", statistics_histogram2d_rs)           \
    ROW("corrcoef_rs(a)", statistics_corrcoef_rs)                             \
    ROW("cov(a, rowvar=True)", statistics_cov)                                \
    ROW("bincount(x, minlength=0)", statistics_bincount)                      \
    ROW("gradient(f)", statistics_gradient)                                   \
    ROW("diff(a, n=1, axis=...)", statistics_diff, "", "axis=-1")                            \
    ROW("trapz(y, dx=1.0)", statistics_trapz)                                 \
    ROW("digitize(x, bins)", statistics_digitize)                             \
    ROW("argmax_axis(a, axis=None)", statistics_argmax_axis)                  \
    ROW("argmin_axis(a, axis=None)", statistics_argmin_axis)

// Here the text starts with `$self`, the CPython mark for the bound instance, so `a.sum(0)` fills
// `axis`, not the first name. `argmin` and `argmax` take no axis here, as in the function list,
// where the `_axis` rows take one.
#define STATISTICS_METHODS(ROW, ROW_TEMPLATE)         \
    ROW("sum($self, axis=None)", ndarray_sum)         \
    ROW("mean($self, axis=None)", ndarray_mean)       \
    ROW("var($self, axis=None)", ndarray_var)         \
    ROW("std($self, axis=None)", ndarray_std)         \
    ROW("prod($self, axis=None)", ndarray_prod)       \
    ROW("min($self, axis=None)", ndarray_min)         \
    ROW("max($self, axis=None)", ndarray_max)         \
    ROW("argmin($self)", ndarray_argmin)              \
    ROW("argmax($self)", ndarray_argmax)              \
    ROW("cumsum($self, axis=None)", ndarray_cumsum)   \
    ROW("cumprod($self, axis=None)", ndarray_cumprod)

// A function-like macro named without parentheses is not expanded, so both lists arrive whole, to
// be expanded with a ROW given later. The order matters: functions second, methods third.
TH_GROUP_TABLE(statistics, STATISTICS_FUNCTIONS, STATISTICS_METHODS)

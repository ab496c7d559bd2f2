"""What the module registers and where: the classes, each function group in
its fixed order, the module's own functions, then the submodules."""
import functools

import pytest

import telo_hub as t

CLASSES = ["ndarray", "ndarray_iter"]

# One row per group, in the order the module body registers them; a group
# that is not built yet registers nothing. "module" is the functions the
# module body adds itself after the groups.
GROUPS = {
    "creation": ["array", "build_array", "zeros", "ones", "eye", "arange", "linspace", "full", "empty",
                 "zeros_like", "ones_like", "empty_like", "full_like", "logspace", "geomspace", "meshgrid"],
    "mathematics": ["sin", "cos", "tan", "sqrt", "exp", "log", "log10", "log2", "log1p", "abs", "cosh", "sinh",
                    "tanh", "acosh", "asinh", "atanh", "asin", "acos", "atan", "expm1", "trunc", "fix", "square",
                    "cbrt", "sign", "reciprocal", "floor", "ceil", "round", "arctan2", "deg2rad", "rad2deg", "hypot", "gcd",
                    "lcm", "nextafter", "copysign", "ldexp", "signbit", "rint", "spacing", "sinc", "heaviside", "clip",
                    "cross", "frexp", "i0", "interp", "convolve", "correlate"],
    "arithmetic": ["add", "subtract", "multiply", "divide", "power", "mod_"],
    "logic": ["greater", "less", "equal", "not_equal", "greater_equal", "less_equal", "logical_and", "logical_or",
              "logical_xor", "isclose", "allclose", "array_equal", "all", "any", "isnan", "isinf", "isfinite",
              "maximum", "minimum"],
    "bitwise": ["invert", "bitwise_and", "bitwise_or", "bitwise_xor", "bitwise_not", "left_shift", "right_shift",
                "binary_repr"],
    "statistics": ["sum", "mean", "std", "var", "min", "max", "argmin", "argmax", "median", "average", "percentile",
                   "ptp", "histogram", "histogram2d_rs", "corrcoef_rs", "cov", "bincount", "gradient", "diff", "trapz",
                   "digitize", "argmax_axis", "argmin_axis"],
    "sorting": ["sort", "argsort", "partition", "argpartition", "lexsort", "sort_complex", "searchsorted"],
    "searching": ["where", "nonzero", "nonzero_arrs", "argwhere", "flatnonzero", "count_nonzero", "extract",
                  "select_rs", "ix_rs", "_arange_arrays"],
    "setops": ["unique", "unique_full", "unique_axis", "unique_all_rs", "intersect1d", "union1d", "setdiff1d",
               "setxor1d", "isin"],
    "manipulation": ["concatenate", "stack", "transpose", "swapaxes", "vstack", "hstack", "column_stack", "tile",
                     "squeeze", "flatten", "flatten_full", "reshape", "expand_dims", "broadcast_to", "roll", "rot90",
                     "flip", "resize_rs", "delete_rs", "insert_rs", "split_rs"],
    "poly": ["polyval_rs", "polyder_rs", "polyint_rs", "polyroots_rs", "polyfit_rs", "polyadd", "polysub", "polymul"],
    "io": ["save_npy", "load_npy", "save_text", "load_text", "savez_npz", "load_npz"],
    "buffer": ["bytes_to_floats", "from_buffer_typed", "array_interface", "isum", "imax", "tuple_getitem"],
    "formatting": ["_format_complex_repr", "_format_complex_str", "_format_int_repr", "_format_int_str",
                   "_format_float_repr", "_format_float_str", "_format_int_val_repr", "_format_int_val_str"],
    "module": ["getitem_multi", "getitem_scalar", "setitem_multi", "iscomplex_cpx", "masked_select",
               "py_fft_ndarray", "py_ifft_ndarray", "py_rfft_ndarray", "py_irfft_ndarray"],
}
# The submodules come last in the module, each filled by its own group.
SUBMODULES = {
    "random": ["seed", "rand", "randn", "randint", "uniform", "normal", "beta", "gamma", "exponential", "get_state"],
    "linalg": ["dot", "vdot", "inner", "matmul", "inv", "det", "norm", "solve", "eig", "eigvals", "svd", "qr",
               "cholesky", "matrix_power", "pinv", "trace", "diagonal", "svdvals", "eigh", "solve_banded"],
}
# Classes a submodule adds after its functions.
SUBMODULE_CLASSES = {"random": ["RandomState", "Generator"]}


def registered_slice(group):
    """Where the group's names must sit in the module's __all__: right after
    the classes and every group registered before it."""
    order = list(GROUPS)
    start = len(CLASSES) + sum(len(GROUPS[g]) for g in order[: order.index(group)])
    return slice(start, start + len(GROUPS[group]))


@pytest.mark.parametrize("group", list(GROUPS) + list(SUBMODULES))
def test_group_registers_its_functions_in_order(group):
    if group in SUBMODULES:
        module, names = getattr(t, group), SUBMODULES[group]
        assert getattr(module, "__all__", []) == names + SUBMODULE_CLASSES.get(group, [])
    else:
        module, names = t, GROUPS[group]
        assert t.__all__[registered_slice(group)] == names
    for name in names:
        f = getattr(module, name)
        assert callable(f) and f.__module__ == module.__name__, name


def test_module_holds_exactly_the_registered_names():
    functions = [name for names in GROUPS.values() for name in names]
    assert t.__all__ == CLASSES + functions + list(SUBMODULES)
    assert len(t.__all__) == len(set(t.__all__))
    assert all(hasattr(t, name) for name in t.__all__)
    assert t.__doc__ == ""
    assert [getattr(t, name).__name__ for name in SUBMODULES] == list(SUBMODULES)
    assert not hasattr(t, "ArrayFlags")


# Text signatures a caller reads, and a word the docstring must hold where
# the function documents more than its signature says.
SIGNATURES = [
    *[(name, "(x1, x2)", None) for name in GROUPS["arithmetic"]],
    *[(name, "(arr)", None) for name in GROUPS["formatting"]],
    ("meshgrid", '(*args, indexing="xy")', None),
    ("build_array", "(data)", "dtype"),
    ("roll", "(a, shift, axis)", None),
    ("sort", "(a, axis=...)", None),
    ("ndarray.argsort", "($self, axis=...)", None),
    ("searchsorted", '(a, v, side="left")', None),
    ("where", "(condition, x=None, y=None)", None),
    ("select_rs", "(condlist, choicelist, default=0.0)", "last true condition"),
    ("masked_select", "(a, mask, block)", "a per-element loop of the Python side into native code"),
    ("ndarray.nonzero", "($self)", None),
    ("ndarray.repeat", "($self, repeats, axis=None)", None),
    ("save_text", '(filename, a, fmt="%.18e", delimiter=" ")', None),
    ("load_text", "(filename, delimiter=None, skiprows=0)", None),
    ("bytes_to_floats", "(bytes, count=...)", None),
    ("tuple_getitem", "(a, ranges)", None),
    ("arctan2", "(y, x)", None),
    ("round", "(x, ndigits)", None),
    ("frexp", "(x)", "int64"),
    ("interp", "(x, xp, fp, left=None, right=None)", None),
    ("convolve", '(a, v, mode="full")', None),
    ("correlate", '(a, v, mode="valid")', None),
    ("isclose", "(a, b, rtol=1e-05, atol=1e-08)", None),
    ("allclose", "(a, b, rtol, atol)", None),
    ("ndarray.clip", "($self, a_min, a_max)", None),
    ("ndarray.conj", "($self)", "共轭"),
    ("ndarray.conjugate", "($self)", None),
    ("ndarray.__round__", "($self, ndigits)", None),
    ("ndarray.all", "($self)", None),
]


@pytest.mark.parametrize("path, signature, documents", SIGNATURES, ids=[row[0] for row in SIGNATURES])
def test_text_signature(path, signature, documents):
    f = functools.reduce(getattr, path.split("."), t)
    assert f.__text_signature__ == signature
    if documents:
        assert documents in f.__doc__

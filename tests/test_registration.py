"""What the module registers and where: the classes, each function group in
its fixed order, the module's own functions, then the submodules."""
import functools
import inspect
import os
import pathlib
import re
import struct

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


# Every callable whose text signature gives a parameter a default: the module
# functions of the module and its submodules and the methods of their classes.
MODULES = [t, t.random, t.linalg]


def public_callables():
    """(id, owner, name) for each function and class method that declares a
    default, found from the objects, so a new row is covered without asking."""
    found = []
    for module in MODULES:
        prefix = "" if module is t else module.__name__.rpartition(".")[2] + "."
        for name in module.__all__:
            obj = getattr(module, name)
            if isinstance(obj, type):
                found += [(f"{obj.__name__}.{m}", obj, m) for m in vars(obj) if declares_defaults(getattr(obj, m))]
            elif callable(obj) and declares_defaults(obj):
                found.append((prefix + name, module, name))
    return found


def declares_defaults(f):
    try:
        parameters = inspect.signature(f).parameters.values()
    except (TypeError, ValueError):  # no text signature: nothing declared
        return False
    return any(p.default is not p.empty for p in parameters)


# A default written `...` shows no value in the signature; the value the row
# gives it instead.
ELIDED_DEFAULTS = {"axis": -1, "count": -1}


class Fresh:
    """An argument made anew for each call, so a call that changes its inputs
    or writes files leaves nothing behind for the next."""

    def __init__(self, make):
        self.make = make


def fresh_array(values):
    return Fresh(lambda: t.array(values))


def text_file(content):
    def make():
        with open("in.txt", "w") as f:
            f.write(content)
        return "in.txt"
    return Fresh(make)


VEC = fresh_array([3.0, -0.0, 1.5, -2.0, 0.5, 1.5])
SORTED = fresh_array([-2.0, -0.0, 0.5, 1.5, 1.5, 3.0])
MAT = fresh_array([[3.0, -0.0, 1.5], [-2.0, 0.5, 4.0]])
ROWS = fresh_array([[1.0, 2.0], [-0.0, 5.0], [1.0, 2.0]])

# One sample call per callable: its required arguments, chosen so that a
# wrong default would show (2-D data where an axis is optional, points outside
# the table where interp's ends are optional, ties where searchsorted's side
# is). A method's `self` is a fresh MAT, RandomState(SEED) or Generator(SEED).
SAMPLES = {
    "eye": (3,), "arange": (0.0, 5.0), "linspace": (0.0, 1.0), "meshgrid": (VEC, fresh_array([1.0, 2.0])),
    "interp": (fresh_array([-1.0, 0.25, 1.5, 9.0]), fresh_array([0.0, 1.0, 2.0]), fresh_array([1.0, -2.0, 4.0])),
    "convolve": (VEC, fresh_array([1.0, -1.0, 0.5])), "correlate": (VEC, fresh_array([1.0, -1.0, 0.5])),
    "isclose": (VEC, fresh_array([3.00000001, 1e-9, 1.5, -2.0, 0.50001, 1.6])),
    **dict.fromkeys(["sum", "mean", "std", "var", "min", "max", "median", "average", "ptp", "cov", "diff",
                     "argmax_axis", "argmin_axis", "sort", "argsort", "flatten_full", "flip", "linalg.norm"], (MAT,)),
    "percentile": (MAT, 30.0), "histogram": (VEC,), "histogram2d_rs": (VEC, SORTED),
    "bincount": (fresh_array([0.0, 2.0, 2.0]),), "trapz": (VEC,),
    "partition": (MAT, [1]), "argpartition": (MAT, [1]), "searchsorted": (SORTED, 1.5),
    "where": (MAT,), "select_rs": ([fresh_array([1.0, 0.0, 0.0])], [fresh_array([7.0, 8.0, 9.0])]),
    "unique_full": (VEC,), "unique_axis": (ROWS, 0), "isin": (VEC, fresh_array([1.5, 3.0])),
    "delete_rs": (MAT, [1]), "insert_rs": (MAT, [1], [9.0]), "split_rs": (MAT, 2),
    "polyder_rs": (fresh_array([1.0, -2.0, 3.0, 0.5]),), "polyint_rs": (fresh_array([1.0, -2.0, 3.0, 0.5]),),
    "save_text": ("out.txt", MAT), "load_text": (text_file("1 2.5\n-0.0 4\n"),),
    "bytes_to_floats": (struct.pack("<3d", 1.5, -0.0, 2.0),),
    "random.randint": (0, 10), "random.uniform": (), "random.normal": (), "random.beta": (2.0, 3.0),
    "random.gamma": (2.0,), "random.exponential": (),
    **dict.fromkeys([f"ndarray.{m}" for m in ["argsort", "sort", "cumprod", "cumsum", "diagonal", "max", "mean",
                                              "min", "prod", "std", "sum", "var", "trace"]], ()),
    "ndarray.repeat": (2,), "ndarray.__pow__": (2.0,), "ndarray.__rpow__": (2.0,),
    "RandomState.normal": (), "RandomState.random": (), "RandomState.uniform": (), "RandomState.randint": (5,),
    **dict.fromkeys([f"Generator.{m}" for m in ["cauchy", "exponential", "laplace", "logistic", "normal", "random",
                                                "standard_normal", "uniform"]], ()),
    "Generator.beta": (2.0, 3.0), "Generator.binomial": (10, 0.5), "Generator.choice": (VEC,),
    "Generator.gamma": (2.0,), "Generator.integers": (5,), "Generator.poisson": (3.0,), "Generator.weibull": (1.5,),
}
SEED = 20240607


def make(value):
    if isinstance(value, Fresh):
        return value.make()
    if isinstance(value, (list, tuple)):
        return type(value)(make(item) for item in value)
    return value


def bits(x):
    """What a result is, to the bit: floats by their bytes (so -0.0 and NaN
    payloads count), arrays by dtype, shape and every element."""
    if isinstance(x, t.ndarray):
        return ("ndarray", x.dtype, x.shape, bits(x.tolist()))
    if isinstance(x, float):
        return struct.pack("<d", x)
    if isinstance(x, complex):
        return struct.pack("<2d", x.real, x.imag)
    if isinstance(x, (list, tuple)):
        return (type(x).__name__, *map(bits, x))
    if isinstance(x, dict):
        return ("dict", *sorted((bits(k), bits(v)) for k, v in x.items()))
    if isinstance(x, (t.random.RandomState, t.random.Generator)):
        return ("stream at", bits(x.random()))  # where the object's stream stands
    assert x in (None, NotImplemented) or isinstance(x, (bool, int, str, bytes)), type(x)
    return (type(x).__name__, x)


def outcome(owner, name, args, tail, kwargs, directory):
    """Everything one call leaves: its result or exception, its arguments
    afterwards, the files it wrote and where the module's stream stands."""
    directory.mkdir()
    cwd = os.getcwd()
    os.chdir(directory)  # the same relative names in every call
    try:
        t.random.seed(SEED)
        if isinstance(owner, type):
            self = MAT.make() if owner is t.ndarray else owner(SEED)
            f, args = getattr(owner, name), (self, *make(args))
        else:
            f, args = getattr(owner, name), make(args)
        try:
            result = ("returned", bits(f(*args, *tail, **kwargs)))
        except Exception as e:
            result = ("raised", type(e), str(e), getattr(e, "__notes__", None))
        files = {p.name: p.read_bytes() for p in directory.iterdir()}
        return result, bits(args), files, ("module stream at", bits(t.random.rand()))
    finally:
        os.chdir(cwd)


def explicit_defaults(signature):
    """Each optional parameter alone, then all of them: (label, positional
    tail, keywords) that pass the signature's defaults explicitly."""
    optional = [p for p in signature.parameters.values() if p.default is not p.empty]
    values = {p.name: ELIDED_DEFAULTS[p.name] if p.default is ... else p.default for p in optional}
    # A positional-only default cannot be named; it goes by position, after
    # the earlier positional-only defaults.
    by_position = [p.name for p in optional if p.kind is p.POSITIONAL_ONLY]
    calls = []
    for chosen in [[p.name] for p in optional] + [list(values)] * (len(optional) > 1):
        last = max((by_position.index(n) + 1 for n in chosen if n in by_position), default=0)
        tail = tuple(values[n] for n in by_position[:last])
        calls.append((",".join(chosen), tail, {n: values[n] for n in chosen if n not in by_position}))
    return calls


# Callables whose left-out and explicit defaults differ today, with how.
DEFAULT_MISMATCHES = {}


@pytest.mark.parametrize("key, owner, name", [
    pytest.param(key, owner, name, id=key,
                 marks=[pytest.mark.xfail(strict=True, reason=DEFAULT_MISMATCHES[key])]
                 if key in DEFAULT_MISMATCHES else [])
    for key, owner, name in public_callables()])
def test_left_out_argument_behaves_as_its_default(key, owner, name, tmp_path):
    assert key in SAMPLES, f"add a sample call of {key} to SAMPLES"
    args = SAMPLES[key]
    signature = inspect.signature(getattr(owner, name))
    parameters = list(signature.parameters.values())[isinstance(owner, type):]
    required = [p for p in parameters if p.default is p.empty and p.kind is not p.VAR_POSITIONAL]
    takes_rest = any(p.kind is p.VAR_POSITIONAL for p in parameters)
    assert len(args) == len(required) or takes_rest and len(args) > len(required), "the required arguments, no more"

    left_out = outcome(owner, name, args, (), {}, tmp_path / "left_out")
    assert left_out[0][0] == "returned", f"the sample call of {key} fails: {left_out[0]}"
    for i, (label, tail, kwargs) in enumerate(explicit_defaults(signature.replace(parameters=parameters))):
        explicit = outcome(owner, name, args, tail, kwargs, tmp_path / f"explicit{i}")
        assert explicit == left_out, f"{key}: {label} passed as its default"


def test_every_sample_names_a_callable_with_defaults():
    assert set(SAMPLES) <= {key for key, _, _ in public_callables()}


SOURCE = pathlib.Path(__file__).resolve().parent.parent / "src"
ROW_MACRO = re.compile(r"#define\s+(\w+)\(\s*ROW\s*,\s*ROW_TEMPLATE\s*\)")
ROW_TEXT = re.compile(r'\bROW(?:_TEMPLATE)?\(\s*"((?:[^"\\]|\\.)*)"')
CLASS_TABLE = re.compile(r'TH_CLASS_TABLE\(\s*\w+\s*,\s*"(\w+)"\s*,\s*(\w+)\s*\)')
CLASSES_BY_NAME = {obj.__name__: obj for module in MODULES for obj in map(module.__dict__.get, module.__all__)
                   if isinstance(obj, type)}


def table_rows(text):
    """(macro, text signature) of each row of a table file, the escapes of
    the C string (its quotes) undone."""
    macros = list(ROW_MACRO.finditer(text))
    for macro, following in zip(macros, macros[1:] + [None]):
        block = text[macro.end():following.start() if following else len(text)]
        for row in ROW_TEXT.finditer(block):
            yield macro.group(1), re.sub(r"\\(.)", r"\1", row.group(1))


def test_every_row_is_registered_by_its_table():
    if not SOURCE.is_dir():
        pytest.skip("the source tree is not beside the tests")
    missing = []
    for path in sorted(SOURCE.glob("*/*_table.cpp")):
        folder = path.parent.name
        text = path.read_text(encoding="utf-8")
        classes = {macro: CLASSES_BY_NAME[name] for name, macro in CLASS_TABLE.findall(text)}
        rows = list(table_rows(text))
        assert rows, f"no rows read from {path.name}"
        for macro, signature in rows:
            name, _, parameters = signature.partition("(")
            if parameters.startswith("$self"):
                owner = classes.get(macro, t.ndarray)
            else:
                owner = getattr(t, folder) if folder in SUBMODULES else t
            f = getattr(owner, name, None)
            if not callable(f) or f.__text_signature__ != "(" + parameters:
                missing.append(f"{owner.__name__}.{signature}")
    assert missing == []

"""Moving values between telo_hub arrays and numpy, and comparing bits."""
import numpy as np

import telo_hub as t


def to_ours(x):
    x = np.asarray(x)
    if x.size == 0:
        return t.zeros(x.shape)  # nested lists cannot spell an empty first axis
    return t.ndarray(x.tolist()) if x.ndim else t.ndarray(x.item())


def to_numpy(a):
    return np.asarray(a.tolist(), dtype=complex if a.dtype == "complex128" else float).reshape(a.shape)


def assert_same_bits(ours, expected):
    """Every element identical to the bit (signed zeros apart from NaN payloads)."""
    assert ours.dtype == "float64"
    got = to_numpy(ours)
    expected = np.asarray(expected, dtype=float)
    assert got.shape == expected.shape
    nan = np.isnan(expected)
    assert (np.isnan(got) == nan).all(), (got, expected)
    assert (got[~nan].view(np.uint64) == expected[~nan].view(np.uint64)).all(), (got, expected)


def assert_within_one_ulp(ours, expected):
    """Equal specials, and finite values at most one unit in the last place apart."""
    got = to_numpy(ours)
    expected = np.asarray(expected, dtype=float)
    finite = np.isfinite(expected)
    assert (np.isnan(got) == np.isnan(expected)).all()
    assert (got[~finite & ~np.isnan(expected)] == expected[~finite & ~np.isnan(expected)]).all()
    assert (np.abs(got[finite] - expected[finite]) <= np.spacing(np.abs(expected[finite]))).all()


def sum8(values):
    """The whole-array sum of a dense block, in memory order: eight partial
    sums s0..s7 (value i of each block of eight into s(i)), combined as
    0.0 + (s0+s4), + (s1+s5), + (s2+s6), + (s3+s7), then the last values
    one by one. A cumulative sum down the columns adds strictly in order."""
    values = np.asarray(values, dtype=float).ravel()
    full = values.size - values.size % 8
    s = np.cumsum(values[:full].reshape(-1, 8), axis=0)[-1] if full else np.zeros(8)
    total = 0.0 + float(s[0] + s[4])
    total = total + float(s[1] + s[5])
    total = total + float(s[2] + s[6])
    total = total + float(s[3] + s[7])
    for v in values[full:]:
        total = total + float(v)
    return total


def outputs_on_vector_paths(module, expression):
    """The printed repr of `expression`, evaluated in a fresh process after
    `import <module> as m`, on each vector path that TELO_HUB_CPU can cap to."""
    from child import outputs_on_vector_paths as outputs_of

    return outputs_of(f"import {module} as m; print(repr({expression}))")

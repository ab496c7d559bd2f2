"""The four FFT entry points: the values of an array in row-major order
transformed as one sequence; numpy's transforms are the oracle (any exact
algorithm is allowed, so values agree within a tolerance)."""
import hashlib

import numpy as np
import pytest

import telo_hub as t
from child import outputs_on_vector_paths
from oracle import to_numpy, to_ours

A = t.ndarray
LENGTHS = [0, 1, 2, 3, 4, 5, 7, 8, 12, 17, 64, 97, 360, 1000, 1021, 4096, 65537]


def signal(n, seed=0, complex_=True):
    rng = np.random.default_rng(seed)
    x = rng.standard_normal(n)
    return x + 1j * rng.standard_normal(n) if complex_ else x


def close(ours, expected):
    got = to_numpy(ours)
    assert got.shape == np.shape(expected)
    scale = max(1.0, np.abs(expected).max(initial=0.0))
    np.testing.assert_allclose(got, expected, rtol=0, atol=1e-11 * scale)


def test_registration_follows_masked_select():
    names = t.__all__
    start = names.index("masked_select")
    assert names[start:start + 5] == ["masked_select", "py_fft_ndarray", "py_ifft_ndarray", "py_rfft_ndarray",
                                      "py_irfft_ndarray"]
    assert t.py_irfft_ndarray.__text_signature__ == "(a, n)" and t.py_fft_ndarray.__doc__ is None


@pytest.mark.parametrize("n", LENGTHS)
@pytest.mark.parametrize("complex_", [False, True])
def test_transforms_agree_with_numpy(n, complex_):
    x = signal(n, n, complex_)
    a = to_ours(x)
    for ours, theirs in ((t.py_fft_ndarray, np.fft.fft), (t.py_ifft_ndarray, np.fft.ifft)):
        got = ours(a)
        assert got.dtype == "complex128"
        close(got, theirs(x) if n else np.zeros(0))
    half = t.py_rfft_ndarray(a)
    assert half.dtype == "complex128"
    close(half, np.fft.fft(x)[: n // 2 + 1] if n else np.zeros(0))


def test_values_are_read_in_row_major_order():
    r = t.py_fft_ndarray(A([[1, 2], [3, 4]]))
    assert r.shape == (4,) and r.tolist() == [10, -2 + 2j, -2, -2 - 2j]
    x = np.arange(12.0).reshape(3, 4)
    close(t.py_fft_ndarray(to_ours(x.T.copy()).T), np.fft.fft(x.ravel()))
    close(t.py_fft_ndarray(A(3.5)), [3.5])
    assert t.py_fft_ndarray(A([1, 1, 1, 1])).imag.tolist() == [0.0] * 4


def test_round_trips():
    x = signal(1000, 3)
    close(t.py_ifft_ndarray(t.py_fft_ndarray(to_ours(x))), x)
    y = signal(64, 4, complex_=False)
    back = t.py_irfft_ndarray(t.py_rfft_ndarray(to_ours(y)), None)
    assert back.dtype == "float64"
    close(back, y)


def irfft_by_the_buffer_rule(spectrum, length):
    """The real parts of the scaled inverse of the spectrum completed to
    `length` bins: every given bin as it is, the conjugate mirror only for
    the bins past the spectrum, zeros elsewhere."""
    m = len(spectrum)
    s = np.zeros(length, complex)
    for i in range(length):
        if i < m:
            s[i] = spectrum[i]
        elif length - i < m:
            s[i] = np.conj(spectrum[length - i])
    return np.fft.ifft(s).real


@pytest.mark.parametrize("m", [1, 2, 3, 4, 9])
@pytest.mark.parametrize("n", [None, 0, 1, 2, 3, 4, 5, 8, 15, 16, 17])
def test_irfft_agrees_with_numpy_for_every_length(m, n):
    spectrum = signal(m, m)
    length = 2 * (m - 1) if n is None else n
    got = t.py_irfft_ndarray(to_ours(spectrum), n)
    assert got.dtype == "float64" and got.shape == (length,)
    if length:
        close(got, irfft_by_the_buffer_rule(spectrum, length))
    if length >= 2 * (m - 1) and length:
        # A Hermitian buffer: numpy's rule then differs only in forcing out
        # the imaginary parts of the bins at 0 and length/2, which only
        # changes the imaginary output that the real result drops.
        close(got, np.fft.irfft(spectrum, length))


@pytest.mark.parametrize("n", [1, 2, 5, 16, 97, 1000, 1021, 4096, 65537, 65538])
@pytest.mark.parametrize("extra", [0, 3])
def test_irfft_of_a_hermitian_buffer_is_as_accurate_as_the_complex_transform(n, extra):
    # n >= 2(m - 1) is computed by the real-output transform; its error
    # against numpy stays within that of our complex transform of the
    # completed buffer (plus one rounding of the largest value), with zero
    # bins past the spectrum when n exceeds 2(m - 1).
    m = max(1, (n - extra) // 2 + 1)
    spectrum = signal(m, n + extra)
    completed = np.zeros(n, complex)
    completed[: min(m, n)] = spectrum[:n]
    for i in range(m, n):
        if n - i < m:
            completed[i] = np.conj(spectrum[n - i])
    expected = np.fft.irfft(spectrum, n)
    scale = max(1.0, np.abs(expected).max())
    real_error = np.abs(to_numpy(t.py_irfft_ndarray(to_ours(spectrum), n)) - expected).max()
    complex_error = np.abs(to_numpy(t.py_ifft_ndarray(to_ours(completed))).real - expected).max()
    assert real_error <= max(complex_error, 2**-52 * scale)


def irfft_digest():
    """The bytes of the real-output inverse at radix-2, mixed-radix, prime
    and odd lengths, and of a spectrum with no imaginary parts."""
    parts = [t.py_irfft_ndarray(to_ours(signal(n // 2 + 1, n)), n) for n in (16, 360, 1021, 4097, 2**16)]
    parts.append(t.py_irfft_ndarray(to_ours(signal(33, 1, complex_=False)), 64))
    return hashlib.sha256(b"".join(to_numpy(p).tobytes() for p in parts)).hexdigest()


def test_irfft_gives_the_same_bits_on_every_vector_path():
    # The transform has a build of its own for AVX2; TELO_HUB_CPU caps a
    # child to each path, and every one must give this process's bytes.
    script = """
        from test_fft import irfft_digest
        print(irfft_digest())
    """
    digests = {level: out.strip() for level, out in outputs_on_vector_paths(script).items()}
    assert set(digests.values()) == {irfft_digest()}, digests


def test_irfft_keeps_every_given_bin_when_n_crops():
    # numpy mirrors bin 1 into bin 2 here ([2, 2.845..., 5.154...]); every
    # given bin is kept as it is instead, so bin 2 stays -2.
    spectrum = [10, -2 + 2j, -2]
    np.testing.assert_allclose(t.py_irfft_ndarray(A(spectrum), 3).tolist(),
                               [2.0, 3.4226497308103743, 4.577350269189625], rtol=0, atol=1e-15)
    np.testing.assert_allclose(irfft_by_the_buffer_rule(np.array(spectrum), 3),
                               [2.0, 3.4226497308103743, 4.577350269189625], rtol=0, atol=1e-15)
    assert not np.allclose(np.fft.irfft(spectrum, 3), irfft_by_the_buffer_rule(np.array(spectrum), 3))


def test_irfft_written_cases():
    assert t.py_irfft_ndarray(A([5.0]), None).shape == (0,)
    assert t.py_irfft_ndarray(t.zeros(0), 8).shape == (0,)
    assert t.py_irfft_ndarray(A([1.0, 2.0]), 0).shape == (0,)


def test_arguments_and_refusals():
    with pytest.raises(OverflowError) as info:
        t.py_irfft_ndarray(A([1.0]), -1)
    assert info.value.__notes__ == ["while processing 'n'"]
    with pytest.raises(TypeError) as info:
        t.py_fft_ndarray([1.0, 2.0])
    assert info.value.__notes__ == ["while processing 'a'"]
    with pytest.raises(TypeError, match="n"):
        t.py_irfft_ndarray(A([1.0]))
    for n in (2**61, 2**64 - 1):
        with pytest.raises(MemoryError):
            t.py_irfft_ndarray(A([1.0, 2.0]), n)



"""A short tour of telo_hub."""
import os
import tempfile

import telo_hub as t


def show(label, value):
    print(f"{label:<40} {value}")


print("-- arrays")
a = t.array([[1, 2, 3], [4, 5, 6]])
print(repr(a))
show("a.shape, a.ndim, a.size, a.dtype", (a.shape, a.ndim, a.size, a.dtype))
c = t.ndarray([1, 2j, 3 + 4j])
show("c = ndarray([1, 2j, 3+4j]) -> c.dtype", c.dtype)
show("c.real, c.imag", (c.real.tolist(), c.imag.tolist()))
show("iscomplex_cpx([1, 2j, 3+0j])", t.iscomplex_cpx([1, 2j, 3 + 0j]).tolist())

print("\n-- creation and shape")
show("arange(0, 12).reshape((3, 4))", t.arange(0, 12).reshape((3, 4)).tolist())
show("linspace(0, 1, 5)", t.linspace(0, 1, 5).tolist())
show("eye(2, 3, k=1)", t.eye(2, 3, k=1).tolist())
show("a.T.flatten()", a.T.flatten().tolist())
show("concatenate([a, a], 0).shape", t.concatenate([a, a], 0).shape)
show("split_rs(arange(0, 6), [4, 2])", [p.tolist() for p in t.split_rs(t.arange(0, 6), [4, 2])])

print("\n-- arithmetic and broadcasting")
show("a + [10, 20, 30]", (a + t.array([10, 20, 30])).tolist())
show("2.0 - a[0]", (2.0 - a[0]).tolist())
show("a > 3", (a > 3).tolist())
show("(1+2j) / (3+4j) elementwise", (t.ndarray([1 + 2j]) / t.ndarray([3 + 4j])).tolist())
show("mod_([-7], [3]): sign of the dividend", t.mod_(t.array([-7.0]), t.array([3.0])).tolist())

print("\n-- mathematics, logic and statistics")
x = t.linspace(0, 1, 5)
show("sin(linspace(0, 1, 5))", [round(v, 6) for v in t.sin(x).tolist()])
show("cbrt([27, -8]), correctly rounded", t.cbrt(t.array([27.0, -8.0])).tolist())
show("isclose([1, inf], [1 + 1e-9, inf])", t.isclose(t.array([1.0, float("inf")]), t.array([1 + 1e-9, float("inf")])).tolist())
show("sum, mean, std of a", (t.sum(a).tolist(), t.mean(a).tolist(), round(t.std(a).tolist(), 6)))
show("sum along axis 0", t.sum(a, 0).tolist())
show("median([3, nan, 1])", t.median(t.array([3.0, float("nan"), 1.0])).tolist())

print("\n-- sorting and sets")
s = t.array([3.0, float("nan"), -0.0, 1.0, 0.0])
show("sort([3, nan, -0, 1, 0]): NaN last", t.sort(s).tolist())
show("argsort, stable", t.argsort(s).tolist())
show("unique([2, 1, 2, 3])", t.unique(t.array([2.0, 1.0, 2.0, 3.0])).tolist())
show("searchsorted([1, 2, 3], 2.5)", t.searchsorted(t.array([1.0, 2.0, 3.0]), 2.5))

print("\n-- linear algebra and FFT")
sq = t.array([[2.0, 1.0], [1.0, 3.0]])
show("linalg.det([[2, 1], [1, 3]])", t.linalg.det(sq))
show("linalg.inv(...)", [[round(v, 6) for v in row] for row in t.linalg.inv(sq).tolist()])
show("matmul(a, a.T)", t.linalg.matmul(a, a.T).tolist())
show("py_fft_ndarray([1, 0, 0, 0])", t.py_fft_ndarray(t.array([1.0, 0.0, 0.0, 0.0])).tolist())

print("\n-- random numbers: one seed, the same draws at any thread count")
g0 = t.random.Generator(42)
show("Generator(42).random(3)", [round(v, 6) for v in g0.random(3).tolist()])
show("Generator(42).integers(0, 10, 5)", t.random.Generator(42).integers(0, 10, 5).tolist())

print("\n-- indexing")
g = t.arange(0, 12).reshape((3, 4))
show("getitem_multi(g, (::-1, 0:4:2))", t.getitem_multi(g, (slice(None, None, -1), slice(0, 4, 2)), (3, 4)).tolist())
m = t.array([[1, 2, 3], [4, 5, 6]])
m[0] = 9.0
show("m[0] = 9.0", m.tolist())

print("\n-- text forms")
show("str(ndarray([nan, inf, 1e-9]))", str(t.ndarray([float("nan"), float("inf"), 1e-9])))
show("_format_float_str([1.5, 2.25, 3.0])", t._format_float_str(t.ndarray([1.5, 2.25, 3.0])))

print("\n-- files")
with tempfile.TemporaryDirectory() as folder:
    path = os.path.join(folder, "a.npy")
    t.save_npy(path, a)
    show("save_npy then load_npy", t.load_npy(path).tolist())
show("memoryview(a).shape: no copy", memoryview(a).shape)

print("\n-- errors are Python exceptions")
for label, call in [
    ("ndarray([[1, 2], [3]])", lambda: t.ndarray([[1, 2], [3]])),
    ("zeros((2, 3)) + zeros(4)", lambda: t.zeros((2, 3)) + t.zeros(4)),
    ("arange(0, 6).reshape((4, -1))", lambda: t.arange(0, 6).reshape((4, -1))),
]:
    try:
        call()
    except Exception as error:  # noqa: BLE001 - the tour shows each message
        show(label, f"{type(error).__name__}: {error}")

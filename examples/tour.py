"""A short tour of telo_hub."""
import telo_hub as t


def show(label, value):
    print(f"{label:<34} {value}")


a = t.ndarray([[1, 2, 3], [4, 5, 6]])
show("a = ndarray([[1, 2, 3], [4, 5, 6]])", a.tolist())
show("a.shape, a.ndim, a.size, a.dtype", (a.shape, a.ndim, a.size, a.dtype))

c = t.ndarray([1, 2j, 3 + 4j])
show("c = ndarray([1, 2j, 3+4j])", c.tolist())
show("c.dtype, c.real, c.imag", (c.dtype, c.real.tolist(), c.imag.tolist()))
show("iscomplex_cpx([1, 2j, 3+0j])", t.iscomplex_cpx([1, 2j, 3 + 0j]).tolist())

show("astype('int') of [1.7, -1.7, -0.5]", t.ndarray([1.7, -1.7, -0.5]).astype("int").tolist())
show("rows of a", [row.tolist() for row in a])
show("elements of [5, 6] (0-d arrays)", [x.shape for x in t.ndarray([5, 6])])

try:
    t.ndarray([[1, 2], [3]])
except ValueError as error:
    show("ndarray([[1, 2], [3]])", f"ValueError: {error}")
try:
    t.ndarray([1.0]).astype(float)
except TypeError as error:
    show("astype(float)", f"TypeError: {error} {error.__notes__}")

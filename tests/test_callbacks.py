"""The Python code a call runs on the way: __float__, __index__, tolist and
a key's `_array`. Ordinary errors of such code are answered by the call's
own fallback where it has one; anything else passes through as it was
raised. And such code that reads the array the call is changing meets the
borrow error, never an internal fault."""

import pytest

import telo_hub as t


class Halt(BaseException):
    """A program's own exception outside the Exception tree."""


def hook(name, exception):
    """An object whose only hook `name` raises `exception`."""

    def fail(self):
        raise exception

    return type("Hook", (), {name: property(fail) if name == "_array" else fail})()


A = t.ndarray([[1.0, 2.0], [3.0, 4.0]])

# Each call reaches its hook where an ordinary error of the hook would be
# discarded and another road taken.
DISCARDING_SITES = {
    "convert-number": ("__float__", lambda h: t.ndarray(h)),
    "convert-list-item": ("__float__", lambda h: t.ndarray([1.0, h])),
    "convert-tolist": ("tolist", lambda h: t.ndarray([[1.0], h])),
    "build-tolist": ("tolist", lambda h: t.build_array([h])),
    "assign": ("__float__", lambda h: A.copy().__setitem__(0, h)),
    "operand": ("__float__", lambda h: A + h),
    "shape": ("__index__", lambda h: t.zeros(h)),
    "reshape": ("__index__", lambda h: A.reshape(h)),
    "split-cuts": ("__index__", lambda h: t.split_rs(A, [h], 0)),
    "key-integer": ("__index__", lambda h: t.getitem_multi(A, (h,), (2, 2))),
    "key-list": ("__index__", lambda h: t.getitem_multi(A, ([h],), (2, 2))),
    "key-array": ("_array", lambda h: t.getitem_multi(A, (h,), (2, 2))),
}

NOT_ERRORS = [KeyboardInterrupt, SystemExit, Halt]


@pytest.mark.parametrize("kind", NOT_ERRORS, ids=lambda k: k.__name__)
@pytest.mark.parametrize("site", sorted(DISCARDING_SITES))
def test_exceptions_that_are_no_errors_pass_through(site, kind):
    name, call = DISCARDING_SITES[site]
    raised = kind("from the hook")
    with pytest.raises(kind) as info:
        call(hook(name, raised))
    assert info.value is raised
    assert not hasattr(info.value, "__notes__")
    assert A.tolist() == [[1.0, 2.0], [3.0, 4.0]]


@pytest.mark.parametrize("site", sorted(DISCARDING_SITES))
def test_ordinary_errors_of_a_hook_are_still_answered_by_the_call(site):
    """The same hooks raising an Exception: the call's own answer, never the
    hook's error."""
    name, call = DISCARDING_SITES[site]
    raised = ArithmeticError("from the hook")
    try:
        call(hook(name, raised))
    except Exception as e:  # the call's own refusal, if it has one
        assert e is not raised


# Every road that reads an array, taken from inside a callback that the
# array's own `fill` runs while it holds the exclusive borrow.
READS = {
    "shape": lambda x: x.shape,
    "iter": iter,
    "list": list,
    "in": lambda x: 1.0 in x,
    "sum": sum,
    "iscomplex_cpx": t.iscomplex_cpx,
    "left-operand": lambda x: x * 2.0,
    "right-operand": lambda x: 1.0 - x,
    "left-of-an-array": lambda x: x / t.ndarray([1.0]),
    "power-base": lambda x: x ** 2.0,
    "other-operand": lambda x: t.ndarray([1.0]) + x,
    "other-complex-operand": lambda x: t.ndarray([1j]) - x,
    "other-power": lambda x: t.ndarray([2.0]) ** x,
    "other-compare": lambda x: t.ndarray([1.0]) < x,
    "len": len,
    "tolist": lambda x: x.tolist(),
    "generator-shuffle": lambda x: t.random.Generator(1).shuffle(x),
    "generator-choice": lambda x: t.random.Generator(1).choice(x),
    "generator-permutation": lambda x: t.random.Generator(1).permutation(x),
}


@pytest.mark.parametrize("road", sorted(READS))
def test_a_read_meeting_an_exclusive_borrow_raises_the_borrow_error(road, capfd):
    x = t.ndarray([1.0, 2.0])
    seen = []

    class Reader:
        def __float__(self):
            try:
                READS[road](x)
            except BaseException as e:
                seen.append(e)
                raise
            return 5.0

    with pytest.raises(RuntimeError) as info:
        x.fill(Reader())
    assert str(info.value) == "Already mutably borrowed"
    assert seen == [info.value]
    assert x.tolist() == [1.0, 2.0]
    assert capfd.readouterr().err == ""

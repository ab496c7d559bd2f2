"""The random submodule, RandomState and Generator: exact values against the
plain-Python model of the engine (random_model.py), the checks and their
messages, element counts, statistics of the free samplers at fixed seeds,
threads, pool sizes and fork."""
import math
import os

import numpy as np
import pytest

import random_model as model
from child import outputs_on_vector_paths, run_python
import telo_hub as t

R = t.random
I64_MIN, I64_MAX = -(1 << 63), (1 << 63) - 1


def values(a):
    return np.array(a.tolist(), dtype=float).reshape(a.shape)


def first_draw(seed):
    return model.Rng(seed).next_u64()


def same_bits(got, expected):
    got, expected = np.asarray(got, dtype=float), np.asarray(expected, dtype=float)
    assert got.shape == expected.shape
    assert (got.view(np.uint64) == expected.view(np.uint64)).all(), (got, expected)


# ---------------------------------------------------------------- registration


def test_submodule_lists_functions_then_classes():
    assert R.__all__ == ["seed", "rand", "randn", "randint", "uniform", "normal", "beta", "gamma",
                         "exponential", "get_state", "RandomState", "Generator"]
    assert R.normal.__doc__ is None or R.normal.__text_signature__ == "(loc=0.0, scale=1.0, size=None)"
    assert R.Generator.integers.__text_signature__ == "($self, low, high=None, size=None, endpoint=False)"
    assert [name for name in dir(R.RandomState) if not name.startswith("_")] == sorted(
        ["rand", "randn", "randint", "random", "normal", "uniform", "seed"])


# ---------------------------------------------------------------- exact values


@pytest.mark.parametrize("seed", [0, 42, 2**64 - 1])
@pytest.mark.parametrize("call,rule", [
    (lambda o: o.rand(5), model.RULES["uniform"](0.0, 1.0)),
    (lambda o: o.random(5), model.RULES["uniform"](0.0, 1.0)),
    (lambda o: o.uniform(-3.0, 1e-3, 5), model.RULES["uniform"](-3.0, 1e-3)),
], ids=["rand", "random", "uniform"])
def test_random_state_fill_is_the_chunk_stream_of_one_owner_draw(seed, call, rule):
    # A sized call's call_seed is the object's first draw itself.
    same_bits(values(call(R.RandomState(seed))), model.fill(first_draw(seed), 5, rule))


@pytest.mark.parametrize("seed", [7, 42])
@pytest.mark.parametrize("call,rule", [
    (lambda g: g.random(4), model.RULES["uniform"](0.0, 1.0)),
    (lambda g: g.uniform(1.0, 1.0 + 2**-40, 4), model.RULES["uniform"](1.0, 1.0 + 2**-40)),
    (lambda g: g.cauchy(2.0, 0.5, 4), model.RULES["cauchy"](2.0, 0.5)),
    (lambda g: g.weibull(1.5, 3.0, 4), model.RULES["weibull"](1.5, 3.0)),
], ids=["random", "uniform", "cauchy", "weibull"])
def test_generator_fills_use_the_drawn_value_as_call_seed(seed, call, rule):
    same_bits(values(call(R.Generator(seed))), model.fill(first_draw(seed), 4, rule))


@pytest.mark.parametrize("call,rule", [
    (lambda g: g.random(), model.RULES["uniform"](0.0, 1.0)),
    (lambda g: g.cauchy(), model.RULES["cauchy"](0.0, 1.0)),
    (lambda g: g.weibull(2.0), model.RULES["weibull"](2.0, 1.0)),
    (lambda g: g.laplace(1.0, 2.0), lambda x: model.laplace(x, 1.0, 2.0)),
    (lambda g: g.logistic(-1.0, 0.5), lambda x: model.logistic(x, -1.0, 0.5)),
], ids=["random", "cauchy", "weibull", "laplace", "logistic"])
def test_generator_unsized_draws_from_a_per_call_generator(call, rule):
    out = call(R.Generator(42))
    assert out.shape == ()  # a zero-dimensional array, never a float
    same_bits(values(out), rule(model.Rng(first_draw(42)).next_u64()))


@pytest.mark.parametrize("method,rule", [("laplace", model.laplace), ("logistic", model.logistic)])
def test_laplace_and_logistic_draw_sized_arrays_serially(method, rule):
    g = model.Rng(first_draw(5))
    expected = [rule(g.next_u64(), 0.5, -2.0) for _ in range(6)]
    same_bits(values(getattr(R.Generator(5), method)(0.5, -2.0, (2, 3))), np.reshape(expected, (2, 3)))


def test_unsized_random_state_draws_straight_from_the_object():
    rs = R.RandomState(9)
    owner = model.Rng(9)
    same_bits(values(rs.rand()), model.u52(owner.next_u64()))
    same_bits(values(rs.random(())), model.u52(owner.next_u64()))
    # the third draw is the call seed of a sized call
    same_bits(values(rs.rand(1)), model.fill(owner.next_u64(), 1, model.u52))


@pytest.mark.parametrize("n", [65535, 65536, 65537, 3 * 65536 + 1])
def test_fill_chunks_are_seeded_by_their_index(n):
    got = values(R.RandomState(3).random(n))
    seed = first_draw(3)
    for index in sorted({0, 65535 % n, n - 1, min(65536, n - 1)}):
        assert got[index] == model.fill_at(seed, index, model.u52), index


def test_size_none_and_size_one_draw_differently():
    a, b = R.Generator(1).random(), R.Generator(1).random(1)
    assert a.shape == () and b.shape == (1,)
    assert a.tolist() != b.tolist()[0]


def test_module_functions_follow_seed_on_this_thread():
    R.seed(42)
    first = values(R.rand(3))
    same_bits(first, model.fill(first_draw(42), 3, model.u52))
    R.seed(42)
    same_bits(values(R.rand(3)), first)
    R.seed(42)
    g = model.Rng(42)
    g.next_u64()  # rand(2, 0): an empty array still spends its call seed
    assert R.rand(2, 0).shape == (2, 0)
    assert R.randint(0, 10, 5).tolist() == [model.uniform_int(g, 0, 10) for _ in range(5)]
    same_bits(values(R.uniform(2.0, 3.0)), model.RULES["uniform"](2.0, 3.0)(g.next_u64()))


def test_normal_is_loc_plus_z_times_scale_and_exponential_uses_one_over_one_over_scale():
    z = values(R.Generator(4).standard_normal(1000))
    same_bits(values(R.Generator(4).normal(3.0, -0.7, 1000)), 3.0 + z * -0.7)
    e = values(R.Generator(4).exponential(1.0, 1000))
    scale = 7.661368727868479  # 1 / (1 / scale) differs from scale in the last bit
    assert 1.0 / (1.0 / scale) != scale
    same_bits(values(R.Generator(4).exponential(scale, 1000)), e * (1.0 / (1.0 / scale)))
    same_bits(values(R.Generator(4).exponential(0.0, 3)), [0.0, 0.0, 0.0])


def test_exponential_of_the_largest_scale_keeps_its_finite_draws():
    # 1 / (1 / scale) overflows here; the draws below 1 stay finite.
    v = values(R.Generator(4).exponential(1.7976931348623157e308, N_STAT))
    assert abs(np.isfinite(v).mean() - (1 - math.exp(-1))) < 0.005


def test_gamma_of_shape_one_is_the_exponential_sampler():
    same_bits(values(R.Generator(8).gamma(1.0, 2.5, 100)), values(R.Generator(8).exponential(1.0, 100)) * 2.5)


# 301 values run the eight-at-a-time loop over several refills of the
# engine's buffer and end on a partial group; the range just above 2^63
# rejects about every other draw.
@pytest.mark.parametrize("n", [7, 301])
@pytest.mark.parametrize("low,high,endpoint,range_", [
    (5, None, False, 5), (5, None, True, 6), (-3, 4, False, 7), (3, 3, True, 1), (0, 0, True, 1),
    (0, I64_MAX, True, 1 << 63), (I64_MIN, I64_MAX, True, 0), (I64_MIN, I64_MAX, False, 2**64 - 1),
    (0, 1000, False, 1000), (-5, 2**40, False, 2**40 + 5), (-(1 << 62), (1 << 62) + 1, False, (1 << 63) + 1),
])
def test_integers_exact(low, high, endpoint, range_, n):
    g = model.Rng(first_draw(11))
    lo = low if high is not None else 0
    expected = [model.uniform_int(g, lo, range_) for _ in range(n)]
    got = R.Generator(11).integers(low, high, n, endpoint)
    assert got.tolist() == expected
    assert all(lo <= v <= (high if high is not None else low) for v in expected) or range_ == 0


def test_randint_draws_every_element_from_the_owner():
    rs = R.RandomState(6)
    g = model.Rng(6)
    assert rs.randint(5).tolist() == model.uniform_int(g, 0, 5)
    assert rs.randint(2, 5, size=(2, 2)).tolist() == [[model.uniform_int(g, 2, 3) for _ in range(2)] for _ in range(2)]
    assert rs.randint(I64_MIN, I64_MAX, 3).tolist() == [model.uniform_int(g, I64_MIN, 2**64 - 1) for _ in range(3)]
    # a long run starting at an odd place in the engine's buffer
    assert rs.randint(-7, 2**40, 300).tolist() == [model.uniform_int(g, -7, 2**40 + 7) for _ in range(300)]
    assert rs.randint(0, 1, 4).tolist() == [0.0] * 4


@pytest.mark.parametrize("n", [1, 2, 7, 100])
def test_permutation_and_shuffle_are_fisher_yates_from_the_end(n):
    expected = model.shuffle_from_end(model.Rng(first_draw(13)), [float(i) for i in range(n)])
    assert R.Generator(13).permutation(n).tolist() == expected
    a = t.ndarray([float(i) for i in range(n)])
    assert R.Generator(13).shuffle(a) is None
    assert a.tolist() == expected
    m = t.reshape(t.ndarray([float(i) for i in range(6)]), (2, 3))
    assert R.Generator(13).permutation(m).tolist() == np.reshape(
        model.shuffle_from_end(model.Rng(first_draw(13)), range(6)), (2, 3)).tolist()


def test_shuffle_moves_imaginary_parts_with_their_real_parts():
    a = t.ndarray([complex(i, -i) for i in range(9)])
    R.Generator(2).shuffle(a)
    got = a.tolist()
    assert sorted(v.real for v in got) == list(range(9))
    assert all(v.imag == -v.real for v in got)


def test_choice_exact():
    population = [10.0, 20.0, 30.0, 40.0, 50.0]
    g = model.Rng(first_draw(17))
    assert R.Generator(17).choice(population, 6).tolist() == [population[model.index_below(g, 5)] for _ in range(6)]
    # a 2-D array samples from all its elements, row-major; without
    # replacement the whole index list is shuffled and its head taken
    order = model.shuffle_from_end(model.Rng(first_draw(17)), range(6))
    flat = population[:3] + population[2:]
    assert R.Generator(17).choice(t.ndarray([flat[:3], flat[3:]]), 3, False).tolist() == [flat[i] for i in order[:3]]
    single = R.Generator(17).choice(population)
    assert type(single) is float and single == population[model.index_below(model.Rng(first_draw(17)), 5)]
    assert R.Generator(17).choice(population, 0).shape == (0,)
    assert sorted(R.Generator(1).choice(population, 5, replace=False).tolist()) == population


@pytest.mark.parametrize("lam", [0.5, 11.5])
def test_poisson_below_twelve_multiplies_unit_values(lam):
    g = model.Rng(first_draw(19))
    assert R.Generator(19).poisson(lam, 8).tolist() == [model.poisson_small(g, lam) for _ in range(8)]


def test_binomial_edges_draw_nothing():
    g = R.Generator(3)
    assert g.binomial(7, 0.0, 3).tolist() == [0.0] * 3
    assert g.binomial(7, 1.0, 3).tolist() == [7.0] * 3
    assert g.binomial(2**64 - 1, 1.0).tolist() == float(2**64 - 1)


# ---------------------------------------------------------------- sizes


@pytest.mark.parametrize("size,shape", [
    (None, ()), ((), ()), ([], ()), (0, (0,)), (1, (1,)), (True, (1,)), ([2, 3], (2, 3)), ((2, 0), (2, 0)),
])
def test_size_forms(size, shape):
    assert R.Generator(0).random(size).shape == shape
    assert R.normal(size=size).shape == shape


@pytest.mark.parametrize("size,error", [
    (2.0, ValueError), (-1, ValueError), (2**64, ValueError), ("3", ValueError),
    ((2.0,), TypeError), ((-1,), OverflowError), ([3, None], TypeError),
])
def test_bad_sizes(size, error):
    with pytest.raises(error) as info:
        R.Generator(0).random(size)
    if error is ValueError:
        assert str(info.value) == "size must be an integer or tuple"


def test_shape_from_args_skips_what_is_no_length():
    assert R.rand(2, "x", 3).shape == (2, 3)
    assert R.rand(2.5).shape == () and R.rand(-1).shape == () and R.rand((2, 3)).shape == ()
    assert R.RandomState(0).randn(3, 1).shape == (3, 1)
    with pytest.raises(TypeError):
        R.rand(size=3)


# ---------------------------------------------------------------- checks


def msg(text):
    return "^" + text.replace("(", r"\(").replace(")", r"\)") + "$"


@pytest.mark.parametrize("call,error,text", [
    (lambda g: g.uniform(1.0, 1.0), ValueError, "low > high (or equal if exclusive) in uniform distribution"),
    (lambda g: g.uniform(math.nan, 1.0), ValueError, "low > high (or equal if exclusive) in uniform distribution"),
    (lambda g: g.uniform(0.0, math.inf), ValueError, "Non-finite range in uniform distribution"),
    (lambda g: g.uniform(-1e308, 1e308), ValueError, "Non-finite range in uniform distribution"),
    (lambda g: g.normal(0.0, math.inf), ValueError, "variation parameter is non-finite in (log)normal distribution"),
    (lambda g: g.exponential(-0.0), ValueError,
     "lambda is negative (including -0.0) or NaN in exponential distribution"),
    (lambda g: g.exponential(math.nan), ValueError,
     "lambda is negative (including -0.0) or NaN in exponential distribution"),
    (lambda g: g.beta(0.0, -1.0), ValueError, "alpha is not positive in beta distribution"),
    (lambda g: g.beta(1.0, 0.0), ValueError, "beta is not positive in beta distribution"),
    (lambda g: g.gamma(-1.0, -1.0), ValueError, "shape is not positive in gamma distribution"),
    (lambda g: g.gamma(1.0, math.nan), ValueError, "scale is not positive in gamma distribution"),
    (lambda g: g.weibull(0.0, 0.0), ValueError, "scale is not positive in Weibull distribution"),
    (lambda g: g.weibull(0.0), ValueError, "shape is not positive in Weibull distribution"),
    (lambda g: g.cauchy(0.0, 0.0), ValueError, "scale is not positive in Cauchy distribution"),
    (lambda g: g.integers(0), ValueError, "high must be > low"),
    (lambda g: g.integers(-3), ValueError, "high must be > low"),
    (lambda g: g.integers(4, 3, endpoint=True), ValueError, "high must be > low"),
    (lambda g: g.integers(0, 0, size=2.0), ValueError, "high must be > low"),
    (lambda g: g.integers(1.5), TypeError, None),
    (lambda g: g.integers(0, 2**63), OverflowError, None),
    (lambda g: g.poisson(0.0), ValueError, "lambda is not positive in Poisson distribution"),
    (lambda g: g.poisson(math.nan), ValueError, "lambda is infinite or nan in Poisson distribution"),
    (lambda g: g.poisson(1e20), ValueError, None),
    (lambda g: g.binomial(3, -0.1), ValueError, "p < 0 or is NaN in binomial distribution"),
    (lambda g: g.binomial(3, math.nan), ValueError, "p < 0 or is NaN in binomial distribution"),
    (lambda g: g.binomial(3, 1.5), ValueError, "p > 1 in binomial distribution"),
    (lambda g: g.binomial(-1, 0.5), OverflowError, None),
    (lambda g: g.choice([1.0], (2, 3)), TypeError, None),
    (lambda g: g.normal("x"), TypeError, None),
    (lambda g: g.normal(0.0, 1.0, 2.0), ValueError, "size must be an integer or tuple"),
], ids=lambda v: v if isinstance(v, str) else None)
def test_failed_checks_draw_nothing(call, error, text):
    g = R.Generator(21)
    with pytest.raises(error, match=msg(text) if text else None):
        call(g)
    assert g.random().tolist() == R.Generator(21).random().tolist()


def test_conversion_errors_name_their_parameter():
    with pytest.raises(TypeError) as info:
        R.Generator(0).normal(loc="x")
    assert info.value.__notes__ == ["while processing 'loc'"]
    with pytest.raises(OverflowError) as info:
        R.seed(-1)
    assert info.value.__notes__ == ["while processing 'val'"]
    with pytest.raises(OverflowError) as info:
        R.Generator(2**64)
    assert info.value.__notes__ == ["while processing 'seed'"]


# The three owners of a generator; each draws its distributions through the
# same reading of the parameters.
OWNERS = {"module": lambda: R, "RandomState": lambda: R.RandomState(5), "Generator": lambda: R.Generator(5)}
ALL, OBJECTS, GENERATOR = ("module", "RandomState", "Generator"), ("RandomState", "Generator"), ("Generator",)

# name, owners, valid parameters before size, their names, parameters failing a check
DISTRIBUTIONS = [
    ("uniform", ALL, (0.0, 1.0), ("low", "high"), (1.0, 1.0)),
    ("normal", ALL, (0.0, 1.0), ("loc", "scale"), (0.0, math.inf)),
    ("beta", ("module", "Generator"), (2.0, 3.0), ("a", "b"), (0.0, 1.0)),
    ("gamma", ("module", "Generator"), (2.0, 1.0), ("shape_param", "scale"), (-1.0, 1.0)),
    ("exponential", ("module", "Generator"), (1.0,), ("scale",), (-1.0,)),
    ("weibull", GENERATOR, (2.0, 1.0), ("a", "scale"), (1.0, 0.0)),
    ("cauchy", GENERATOR, (0.0, 1.0), ("loc", "scale"), (0.0, 0.0)),
    ("laplace", GENERATOR, (0.0, 1.0), ("loc", "scale"), None),
    ("logistic", GENERATOR, (0.0, 1.0), ("loc", "scale"), None),
    ("poisson", GENERATOR, (3.0,), ("lam",), (0.0,)),
    ("binomial", GENERATOR, (10, 0.5), ("n", "p"), (3, 1.5)),
    ("randint", ("module",), (0, 5), ("low", "high"), (3, 3)),
    ("randint", ("RandomState",), (0, 5), ("low", "high"), (0, None)),
]
OWNED = [pytest.param(owner, *row, id=f"{owner}.{row[0]}") for row in DISTRIBUTIONS for owner in row[1]]


@pytest.mark.parametrize("owner,name,_,params,names,failing", OWNED)
def test_parameters_convert_in_order_before_size(owner, name, _, params, names, failing):
    # A parameter that does not convert is reported before a bad size,
    # under its own name; a bad size before a parameter failing its check.
    draw = getattr(OWNERS[owner](), name)
    for i, param in enumerate(names):
        with pytest.raises(TypeError) as info:
            draw(*params[:i], "x", *params[i + 1:], 2.0)
        assert info.value.__notes__ == [f"while processing '{param}'"]
    if failing is not None:
        with pytest.raises(ValueError, match="^size must be an integer or tuple$"):
            draw(*failing, 2.0)


DEFAULTED = [  # call, owners, arguments left out, the same given as the row's defaults
    ("uniform", ALL, (), (0.0, 1.0, None)),
    ("normal", ALL, (), (0.0, 1.0, None)),
    ("exponential", ("module", "Generator"), (), (1.0, None)),
    ("gamma", ("module", "Generator"), (2.5,), (2.5, 1.0, None)),
    ("beta", ("module", "Generator"), (2.5, 0.5), (2.5, 0.5, None)),
    ("weibull", GENERATOR, (2.5,), (2.5, 1.0, None)),
    ("cauchy", GENERATOR, (), (0.0, 1.0, None)),
    ("laplace", GENERATOR, (), (0.0, 1.0, None)),
    ("logistic", GENERATOR, (), (0.0, 1.0, None)),
    ("poisson", GENERATOR, (30.0,), (30.0, None)),
    ("random", OBJECTS, (), (None,)),
    ("standard_normal", GENERATOR, (), (None,)),
    ("randint", ("module",), (0, 7), (0, 7, None)),
    ("randint", ("RandomState",), (7,), (7, None, None)),
    ("integers", GENERATOR, (7,), (7, None, None, False)),
    ("choice", GENERATOR, ([1.0, 2.0, 3.0],), ([1.0, 2.0, 3.0], None, True)),
]


@pytest.mark.parametrize("owner,call,left_out,explicit", [
    pytest.param(owner, call, left_out, explicit, id=f"{owner}.{call}")
    for call, owners, left_out, explicit in DEFAULTED for owner in owners])
def test_left_out_parameters_draw_as_their_defaults(owner, call, left_out, explicit):
    def draws(args):
        R.seed(11)
        source = OWNERS[owner]()
        results = [getattr(source, call)(*args) for _ in range(3)]
        return [r if isinstance(r, float) else r.tolist() for r in results]

    assert draws(left_out) == draws(explicit)


@pytest.mark.parametrize("call,error,text", [
    (lambda g: g.choice(3), TypeError, "a must be array-like"),
    (lambda g: g.choice((1.0, 2.0)), TypeError, "a must be array-like"),
    (lambda g: g.choice([]), ValueError, "a must be non-empty"),
    (lambda g: g.choice([1.0, 2.0, 3.0], 4, False), ValueError,
     "Cannot take a larger sample than population when 'replace=false'"),
    (lambda g: g.shuffle([1.0, 2.0]), TypeError, "Expected ndarray"),
    (lambda g: g.shuffle(t.zeros((2, 2))), ValueError, "shuffle only works for 1D arrays"),
    (lambda g: g.permutation(-1), TypeError, "Expected integer or ndarray"),
    (lambda g: g.permutation(2.5), TypeError, "Expected integer or ndarray"),
    (lambda g: g.permutation([1.0]), TypeError, "Expected integer or ndarray"),
])
def test_errors_about_a_cost_one_draw(call, error, text):
    g = R.Generator(23)
    with pytest.raises(error, match=msg(text)):
        call(g)
    spent = R.Generator(23)
    spent.random()
    assert g.random().tolist() == spent.random().tolist()


def test_shuffle_of_an_array_being_read_is_the_in_place_borrow_error():
    """interp holds `x` for reading while it converts `left`; a shuffle of
    `x` from there must not change it under the reader."""
    x = t.ndarray([1.0, 2.0, 3.0])
    seen = []

    class Left:
        def __float__(self):
            try:
                R.Generator(1).shuffle(x)
            except RuntimeError as e:
                seen.append(str(e))
                raise
            return 0.0

    with pytest.raises(RuntimeError) as info:
        t.interp(x, t.ndarray([0.0, 1.0]), t.ndarray([0.0, 1.0]), left=Left())
    assert str(info.value) == "Already borrowed" and info.value.__notes__[0] == "while processing 'a'"
    assert seen == ["Already borrowed"] and x.tolist() == [1.0, 2.0, 3.0]


def test_module_and_random_state_checks():
    with pytest.raises(TypeError):
        R.randint(5)
    for call in (lambda: R.randint(3, 3), lambda: R.RandomState(0).randint(0), lambda: R.RandomState(0).randint(5, 5),
                 lambda: R.uniform(high=0.0)):
        with pytest.raises(ValueError, match=msg("low > high (or equal if exclusive) in uniform distribution")):
            call()
    with pytest.raises(OverflowError):
        R.randint(0, 2**63)
    with pytest.raises(TypeError):
        R.RandomState(0).randint(1.5)
    with pytest.raises(TypeError):
        R.RandomState()
    with pytest.raises(TypeError):
        R.Generator(1.5)
    assert R.RandomState(True).rand(2).tolist() == R.RandomState(1).rand(2).tolist()
    rs = R.RandomState(3)
    with pytest.raises(ValueError):
        rs.normal(0.0, math.nan)
    assert rs.rand(3).tolist() == R.RandomState(3).rand(3).tolist()


def test_laplace_and_logistic_take_any_parameters():
    g = R.Generator(0)
    assert g.laplace(0.0, -1.0, 3).shape == (3,)
    assert np.isnan(values(g.logistic(math.nan, 1.0, 2))).all()
    assert values(g.logistic(1.0, 0.0, 2)).tolist() == [1.0, 1.0]


def test_seed_none_gives_different_streams():
    assert R.Generator(None).random(4).tolist() != R.Generator(None).random(4).tolist()
    assert R.RandomState(None).rand(4).tolist() != R.RandomState(None).rand(4).tolist()


def test_random_state_seed_restarts_the_object_only():
    rs = R.RandomState(1)
    rs.rand(5)
    state = R.get_state()
    rs.seed(42)
    assert rs.rand(3).tolist() == R.RandomState(42).rand(3).tolist()
    assert R.get_state() == state


# ---------------------------------------------------------------- counts


HUGE = (2**32, 2**32)  # the product wraps to 0 modulo 2^64


@pytest.mark.parametrize("call,spends", [
    (lambda o: o.random(HUGE), True),
    (lambda o: o.normal(0.0, 1.0, HUGE), True),
    (lambda o: o.integers(0, 5, HUGE), True),
    (lambda o: o.poisson(3.0, HUGE), True),
    (lambda o: o.laplace(0.0, 1.0, HUGE), True),
])
def test_overflowing_sizes_raise_before_drawing_values(call, spends):
    g = R.Generator(31)
    with pytest.raises(ValueError, match="^ShapeError/Overflow: arithmetic overflow$"):
        call(g)
    spent = R.Generator(31)
    spent.random()
    assert g.random().tolist() == spent.random().tolist()


def test_randint_failures_draw_nothing_and_leave_the_object_usable():
    rs = R.RandomState(33)
    with pytest.raises(ValueError, match="^ShapeError/Overflow: arithmetic overflow$"):
        rs.randint(0, 5, HUGE)
    with pytest.raises(MemoryError):
        rs.randint(0, 5, 2**62)
    with pytest.raises(MemoryError):
        rs.randint(0, 5, 2**50)
    with pytest.raises(ValueError, match="^ShapeError/Overflow"):
        R.randint(0, 5, HUGE)
    assert rs.rand(3).tolist() == R.RandomState(33).rand(3).tolist()


@pytest.mark.parametrize("call", [
    lambda: R.Generator(0).random(2**50), lambda: R.RandomState(0).normal(size=(2**25, 2**25)),
    lambda: R.Generator(0).permutation(2**50), lambda: R.Generator(0).choice([1.0], 2**50),
])
def test_storage_that_cannot_be_had_is_a_memory_error(call):
    with pytest.raises(MemoryError):
        call()


# Every sized draw, on its owner: a Generator, a RandomState or the module.
SIZED_DRAWS = {
    "G.random": ("G", lambda o, n: o.random(n)),
    "G.standard_normal": ("G", lambda o, n: o.standard_normal(n)),
    "G.integers": ("G", lambda o, n: o.integers(5, size=n)),
    "G.uniform": ("G", lambda o, n: o.uniform(0.0, 1.0, n)),
    "G.normal": ("G", lambda o, n: o.normal(0.0, 1.0, n)),
    "G.beta": ("G", lambda o, n: o.beta(2.0, 3.0, n)),
    "G.gamma": ("G", lambda o, n: o.gamma(2.0, 1.0, n)),
    "G.exponential": ("G", lambda o, n: o.exponential(1.0, n)),
    "G.binomial": ("G", lambda o, n: o.binomial(5, 0.5, n)),
    "G.poisson": ("G", lambda o, n: o.poisson(3.0, n)),
    "G.weibull": ("G", lambda o, n: o.weibull(2.0, 1.0, n)),
    "G.logistic": ("G", lambda o, n: o.logistic(0.0, 1.0, n)),
    "G.cauchy": ("G", lambda o, n: o.cauchy(0.0, 1.0, n)),
    "G.laplace": ("G", lambda o, n: o.laplace(0.0, 1.0, n)),
    "G.choice": ("G", lambda o, n: o.choice([1.0, 2.0], n if isinstance(n, int) else n[0] * n[1])),
    "G.permutation": ("G", lambda o, n: o.permutation(n if isinstance(n, int) else n[0] * n[1])),
    "RS.rand": ("RS", lambda o, n: o.rand(*(n if isinstance(n, tuple) else (n,)))),
    "RS.randn": ("RS", lambda o, n: o.randn(*(n if isinstance(n, tuple) else (n,)))),
    "RS.randint": ("RS", lambda o, n: o.randint(0, 5, n)),
    "RS.random": ("RS", lambda o, n: o.random(n)),
    "RS.normal": ("RS", lambda o, n: o.normal(0.0, 1.0, n)),
    "RS.uniform": ("RS", lambda o, n: o.uniform(0.0, 1.0, n)),
    "rand": ("module", lambda o, n: R.rand(*(n if isinstance(n, tuple) else (n,)))),
    "randn": ("module", lambda o, n: R.randn(*(n if isinstance(n, tuple) else (n,)))),
    "randint": ("module", lambda o, n: R.randint(0, 5, n)),
    "uniform": ("module", lambda o, n: R.uniform(0.0, 1.0, n)),
    "normal": ("module", lambda o, n: R.normal(0.0, 1.0, n)),
    "beta": ("module", lambda o, n: R.beta(2.0, 3.0, n)),
    "gamma": ("module", lambda o, n: R.gamma(2.0, 1.0, n)),
    "exponential": ("module", lambda o, n: R.exponential(1.0, n)),
}


def stream_after(owner, call, n):
    """The call's error and the next value of its owner's stream after it."""
    if owner == "module":
        R.seed(35)
        target = None
    else:
        target = R.Generator(35) if owner == "G" else R.RandomState(35)
    error = None
    try:
        call(target, n)
    except Exception as e:
        error = type(e)
    nxt = R.rand() if owner == "module" else target.random()
    return error, nxt.tolist()


@pytest.mark.parametrize("name", sorted(SIZED_DRAWS))
def test_counts_past_any_memory_are_a_memory_error_that_draws_as_any_other(name, capfd):
    """2^60 elements and more are no buffer at all: the same MemoryError,
    with the same draws spent, as a count that merely finds no memory."""
    owner, call = SIZED_DRAWS[name]
    error, expected_next = stream_after(owner, call, 2**50)
    assert error is MemoryError
    for n in (2**60, 2**62, 2**64 - 1, (2**31, 2**31)):
        assert stream_after(owner, call, n) == (MemoryError, expected_next), n
    # The sanitized build reports each allocation it refuses; nothing else
    # (no internal fault's report) may reach standard error.
    err = capfd.readouterr().err.splitlines()
    assert [line for line in err if "AddressSanitizer failed to allocate" not in line] == []


# ---------------------------------------------------------------- statistics
# Fixed seeds, so every run sees the same samples; the bounds are those of a
# test at level 0.001, so a sampler that is off fails them by far.

N_STAT = 200_000


def ks_distance(sample, cdf):
    x = np.sort(sample)
    f = cdf(x)
    n = len(x)
    return max((np.arange(1, n + 1) / n - f).max(), (f - np.arange(n) / n).max())


_erf = np.vectorize(math.erf)


@pytest.mark.parametrize("draw,cdf", [
    (lambda g: g.standard_normal(N_STAT), lambda x: 0.5 * (1 + _erf(x / math.sqrt(2)))),
    (lambda g: g.exponential(1.0, N_STAT), lambda x: 1 - np.exp(-x)),
    (lambda g: g.gamma(0.5, 1.0, N_STAT), lambda x: _erf(np.sqrt(x))),
    (lambda g: g.gamma(2.0, 1.0, N_STAT), lambda x: 1 - np.exp(-x) * (1 + x)),
    (lambda g: g.gamma(3.0, 2.0, N_STAT), lambda x: 1 - np.exp(-x / 2) * (1 + x / 2 + (x / 2) ** 2 / 2)),
    (lambda g: g.beta(2.0, 3.0, N_STAT), lambda x: 6 * x**2 - 8 * x**3 + 3 * x**4),
    (lambda g: g.beta(0.5, 0.5, N_STAT), lambda x: 2 / math.pi * np.arcsin(np.sqrt(x))),
    (lambda g: g.beta(0.5, 2.0, N_STAT), lambda x: np.sqrt(x) * (3 - x) / 2),
    (lambda g: g.beta(2.0, 0.5, N_STAT), lambda x: 1 - np.sqrt(1 - x) * (2 + x) / 2),
    (lambda g: g.beta(1.0, 1.0, N_STAT), lambda x: x),
], ids=["normal", "exponential", "gamma0.5", "gamma2", "gamma3", "beta2,3", "beta.5,.5", "beta.5,2",
        "beta2,.5", "beta1,1"])
def test_continuous_samplers_follow_their_distribution(draw, cdf):
    assert ks_distance(values(draw(R.Generator(2024))), cdf) < 1.95 / math.sqrt(N_STAT)


def test_normal_tail_has_its_mass():
    z = values(R.Generator(77).standard_normal(2_000_000))
    beyond = (np.abs(z) > 3.654152885361009).sum()
    expected = 2_000_000 * math.erfc(3.654152885361009 / math.sqrt(2))
    assert abs(beyond - expected) < 5 * math.sqrt(expected)
    assert abs(z.mean()) < 5 / math.sqrt(len(z)) and abs(z.var() - 1) < 0.005


def chi_square_passes(counts, probabilities, n):
    expected = n * np.asarray(probabilities)
    keep = expected >= 5  # the rare values are pooled into one cell
    observed, expected = counts[keep], expected[keep]
    if n - expected.sum() > 1e-9 * n:
        observed, expected = np.append(observed, n - observed.sum()), np.append(expected, n - expected.sum())
    stat = ((observed - expected) ** 2 / expected).sum()
    df = len(observed) - 1
    critical = df * (1 - 2 / (9 * df) + 3.09 * math.sqrt(2 / (9 * df))) ** 3  # Wilson-Hilferty, level 0.001
    return stat < critical


def poisson_pmf(lam, k):
    return math.exp(-lam + k * math.log(lam) - math.lgamma(k + 1))


def binomial_pmf(n, p, k):
    return math.exp(math.lgamma(n + 1) - math.lgamma(k + 1) - math.lgamma(n - k + 1) + k * math.log(p)
                    + (n - k) * math.log1p(-p))


@pytest.mark.parametrize("draw,pmf,top", [
    (lambda g: g.poisson(3.0, N_STAT), lambda k: poisson_pmf(3.0, k), 30),
    (lambda g: g.poisson(12.0, N_STAT), lambda k: poisson_pmf(12.0, k), 60),
    (lambda g: g.poisson(250.0, N_STAT), lambda k: poisson_pmf(250.0, k), 500),
    (lambda g: g.binomial(20, 0.2, N_STAT), lambda k: binomial_pmf(20, 0.2, k), 20),
    (lambda g: g.binomial(1000, 0.4, N_STAT), lambda k: binomial_pmf(1000, 0.4, k), 1000),
    (lambda g: g.binomial(200, 0.93, N_STAT), lambda k: binomial_pmf(200, 0.93, k), 200),
    (lambda g: g.binomial(60, 0.5, N_STAT), lambda k: binomial_pmf(60, 0.5, k), 60),
], ids=["poisson3", "poisson12", "poisson250", "binomial-inversion", "binomial-btpe", "binomial-mirrored",
        "binomial-half"])
def test_discrete_samplers_follow_their_distribution(draw, pmf, top):
    sample = values(draw(R.Generator(99))).astype(int)
    assert sample.min() >= 0 and sample.max() <= top
    counts = np.bincount(sample, minlength=top + 1)[: top + 1]
    assert chi_square_passes(counts, [pmf(k) for k in range(top + 1)], N_STAT)


# Parameters at the ends of their ranges, each sample scaled by `unit` back
# to moments near 1: a tiny p with a huge n (where 1 - p rounds to 1, or
# rounds enough to move (1 - p)^n), huge counts and means, huge beta
# parameters, and tiny and huge scales.
@pytest.mark.parametrize("draw,unit,mean,var", [
    (lambda g: g.binomial(4 * 10**16, 5e-17, N_STAT), 1.0, 2.0, 2.0),
    (lambda g: g.binomial(2 * 10**16, 2.5e-16, N_STAT), 1.0, 5.0, 5.0),
    (lambda g: g.binomial(2**64 - 1, 1e-19, N_STAT), 1.0, 1.8446744073709552, 1.8446744073709552),
    (lambda g: g.binomial(10**18, 1e-16, N_STAT), 1.0, 100.0, 100.0),
    (lambda g: g.binomial(2**53, 1e-12, N_STAT), 1.0, 9007.199254740992, 9007.199254740983),
    (lambda g: g.binomial(2**64 - 1, 0.3, N_STAT), 1e9, 5.534023222112866e9, 3.8738162554790064),
    (lambda g: g.poisson(1e15, N_STAT), 1e7, 1e8, 10.0),
    (lambda g: g.poisson(1.8e19, N_STAT), 1e9, 1.8e10, 18.0),
    (lambda g: g.beta(1e15, 1e15, N_STAT), 1e-8, 0.5e8, 1.25),
    (lambda g: g.beta(1.0, 1e300, N_STAT), 1e-300, 1.0, 1.0),
    (lambda g: g.beta(2.0, 1e20, N_STAT), 1e-20, 2.0, 2.0),
    (lambda g: g.beta(5e-324, 5e-324, N_STAT), 1.0, 0.5, 0.25),
    (lambda g: g.beta(1e-310, 3e-310, N_STAT), 1.0, 0.25, 0.1875),
    (lambda g: g.gamma(1e15, 1.0, N_STAT), 1e7, 1e8, 10.0),
    (lambda g: g.gamma(0.5, 1e-300, N_STAT), 1e-300, 0.5, 0.5),
    (lambda g: g.gamma(3.0, 1e300, N_STAT), 1e300, 3.0, 3.0),
    (lambda g: g.exponential(1e-300, N_STAT), 1e-300, 1.0, 1.0),
    (lambda g: g.exponential(1e-310, N_STAT), 1e-310, 1.0, 1.0),
    (lambda g: g.normal(0.0, 1e-300, N_STAT), 1e-300, 0.0, 1.0),
    (lambda g: g.laplace(0.0, 1e300, N_STAT), 1e300, 0.0, 2.0),
    (lambda g: g.logistic(0.0, 1e-300, N_STAT), 1e-300, 0.0, math.pi**2 / 3),
    (lambda g: g.uniform(0.0, 1e-300, N_STAT), 1e-300, 0.5, 1 / 12),
], ids=["binomial-p-lost", "binomial-p-rounded", "binomial-n-max", "binomial-btpe-huge-n", "binomial-btpe-2^53",
        "binomial-half-n-max", "poisson1e15", "poisson-max", "beta-huge", "beta-1,1e300", "beta-2,1e20", "beta-subnormal",
        "beta-subnormal-unequal", "gamma-huge",
        "gamma-tiny-scale", "gamma-huge-scale", "exponential-tiny", "exponential-subnormal", "normal-tiny", "laplace-huge", "logistic-tiny",
        "uniform-tiny"])
def test_extreme_parameters_keep_their_moments(draw, unit, mean, var):
    sample = values(draw(R.Generator(2027))) / unit
    assert np.isfinite(sample).all()
    assert abs(sample.mean() - mean) < 5 * math.sqrt(var / N_STAT)
    assert abs(sample.var() - var) < 6 * var * math.sqrt(3 / N_STAT)


def test_integers_and_choice_are_uniform():
    counts = np.bincount(values(R.Generator(5).integers(0, 7, N_STAT)).astype(int), minlength=7)
    assert chi_square_passes(counts, [1 / 7] * 7, N_STAT)
    picks = values(R.Generator(5).choice([float(i) for i in range(10)], N_STAT)).astype(int)
    assert chi_square_passes(np.bincount(picks, minlength=10), [0.1] * 10, N_STAT)


# ---------------------------------------------------------------- threads, pool sizes, fork


def test_process_state_seed_and_thread_streams():
    # In a fresh process: the default first seed, then the first seed given
    # stays; unseeded threads get streams of their own, derived from it.
    out = run_python("""
        import threading, telo_hub as t
        R = t.random
        print(R.get_state())
        early = []
        th = threading.Thread(target=lambda: early.append(R.rand(4).tolist())); th.start(); th.join()
        R.seed(5); R.seed(7)
        print(R.get_state())
        seeded = R.rand(4).tolist()
        later = []
        for _ in range(3):
            th = threading.Thread(target=lambda: later.append(R.rand(4).tolist())); th.start(); th.join()
        R.seed(7)
        print(R.rand(4).tolist() == seeded, len({str(s) for s in later + early + [seeded]}))
    """)
    assert out.split("\n")[:3] == ["3735928559", "5", "True 5"]


def test_vector_paths_draw_the_same_bits():
    # TELO_HUB_CPU caps the vector paths a child may take (the engine's
    # refill, the integer loop); every level must give the same values.
    script = """
        import hashlib, telo_hub as t
        g = t.random.Generator(21)
        draws = [g.integers(0, 1000, 5001), g.integers(-(1 << 62), (1 << 62) + 1, 777),
                 g.integers(-3, 2**40, 999), g.random(70001), g.standard_normal(3001),
                 g.permutation(1001), g.choice([1.0, 2.0, 3.0], 99), t.random.RandomState(4).randint(9, size=513)]
        print(hashlib.sha256(repr([a.tolist() for a in draws]).encode()).hexdigest())
    """
    digests = outputs_on_vector_paths(script)
    assert len(set(digests.values())) == 1, digests


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
def test_sized_draw_completes_in_a_forked_child():
    out = run_python("""
        import os, sys, telo_hub as t
        g = t.random.Generator(1)
        parent = g.random(10**6).tolist()[:3]   # the pool is running now
        pid = os.fork()
        if pid == 0:
            ok = t.random.Generator(1).random(10**6).tolist()[:3] == parent and t.random.rand(300000).size == 300000
            os._exit(0 if ok else 3)
        _, status = os.waitpid(pid, 0)
        print(os.waitstatus_to_exitcode(status))
    """)
    assert out.strip() == "0"

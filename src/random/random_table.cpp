// The random group's tables: the submodule's functions, then the methods of
// its two classes.
#include "binding/groups.h"
#include "random/random_objects.h"

#define RANDOM_FUNCTIONS(ROW, ROW_TEMPLATE)                           \
    ROW("seed(val)", random_seed)                                     \
    ROW("rand(*args)", random_rand)                                   \
    ROW("randn(*args)", random_randn)                                 \
    ROW("randint(low, high, size=None)", random_randint)              \
    ROW("uniform(low=0.0, high=1.0, size=None)", random_uniform)      \
    ROW("normal(loc=0.0, scale=1.0, size=None)", random_normal)       \
    ROW("beta(a, b, size=None)", random_beta)                         \
    ROW("gamma(shape_param, scale=1.0, size=None)", random_gamma)     \
    ROW("exponential(scale=1.0, size=None)", random_exponential)      \
    ROW("get_state()", random_get_state)

#define RANDOM_STATE_METHODS(ROW, ROW_TEMPLATE)                                    \
    ROW("rand($self, *args)", random_state_rand)                                   \
    ROW("randn($self, *args)", random_state_randn)                                 \
    ROW("randint($self, low, high=None, size=None)", random_state_randint)         \
    ROW("random($self, size=None)", random_state_random)                           \
    ROW("normal($self, loc=0.0, scale=1.0, size=None)", random_state_normal)       \
    ROW("uniform($self, low=0.0, high=1.0, size=None)", random_state_uniform)      \
    ROW("seed($self, val)", random_state_seed)

#define GENERATOR_METHODS(ROW, ROW_TEMPLATE)                                                 \
    ROW("random($self, size=None)", generator_random)                                        \
    ROW("standard_normal($self, size=None)", generator_standard_normal)                      \
    ROW("integers($self, low, high=None, size=None, endpoint=False)", generator_integers)    \
    ROW("choice($self, a, size=None, replace=True)", generator_choice)                       \
    ROW("shuffle($self, a)", generator_shuffle)                                              \
    ROW("permutation($self, a)", generator_permutation)                                      \
    ROW("uniform($self, low=0.0, high=1.0, size=None)", generator_uniform)                   \
    ROW("normal($self, loc=0.0, scale=1.0, size=None)", generator_normal)                    \
    ROW("beta($self, a, b, size=None)", generator_beta)                                      \
    ROW("gamma($self, shape_param, scale=1.0, size=None)", generator_gamma)                  \
    ROW("exponential($self, scale=1.0, size=None)", generator_exponential)                   \
    ROW("binomial($self, n, p, size=None)", generator_binomial)                              \
    ROW("poisson($self, lam, size=None)", generator_poisson)                                 \
    ROW("weibull($self, a, scale=1.0, size=None)", generator_weibull)                        \
    ROW("logistic($self, loc=0.0, scale=1.0, size=None)", generator_logistic)                \
    ROW("cauchy($self, loc=0.0, scale=1.0, size=None)", generator_cauchy)                    \
    ROW("laplace($self, loc=0.0, scale=1.0, size=None)", generator_laplace)

TH_GROUP_TABLE(random, RANDOM_FUNCTIONS, TH_NO_ROWS)
TH_CLASS_TABLE(random_state_table, "RandomState", RANDOM_STATE_METHODS)
TH_CLASS_TABLE(generator_table, "Generator", GENERATOR_METHODS)

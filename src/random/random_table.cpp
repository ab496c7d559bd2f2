// The random group's tables: the submodule's functions, then the methods of
// its two classes. A distribution's row names its descriptor (distributions.h)
// and the body of its owner.
#include "binding/groups.h"
#include "random/distribution_bodies.h"
#include "random/random_objects.h"

using namespace th::distributions;

// Each row pairs a text signature, which names the parameters and their defaults, with a body.
// Bodies read parameters by position: in uniform, low, high and size are args 0, 1 and 2, so
// reordering the text needs the same change in the body. Every row but the last ends in a
// backslash, and a // comment inside the list would swallow the rows after it.
#define RANDOM_FUNCTIONS(ROW, ROW_TEMPLATE)                                                        \
    ROW("seed(val)", random_seed)                                                                  \
    ROW_TEMPLATE("rand(*args)", module_distribution<UnitUniform>)                                  \
    ROW_TEMPLATE("randn(*args)", module_distribution<StandardNormal>)                              \
    ROW_TEMPLATE("randint(low, high, size=None)", module_distribution<IntBetween>)                 \
    ROW_TEMPLATE("uniform(low=0.0, high=1.0, size=None)", module_distribution<Uniform>)            \
    ROW_TEMPLATE("normal(loc=0.0, scale=1.0, size=None)", module_distribution<Normal>)             \
    ROW_TEMPLATE("beta(a, b, size=None)", module_distribution<Beta>)                               \
    ROW_TEMPLATE("gamma(shape_param, scale=1.0, size=None)", module_distribution<Gamma>)           \
    ROW_TEMPLATE("exponential(scale=1.0, size=None)", module_distribution<Exponential>)            \
    ROW("get_state()", random_get_state)

// $self marks the bound object, as in CPython's text signatures. rand and random name the same
// distribution and differ in how the shape arrives: separate lengths or one size, which read_shape
// tells apart by the signature's varargs mark. high may be left out of randint here but not in the
// module's row, and the two rows name different descriptors.
#define RANDOM_STATE_METHODS(ROW, ROW_TEMPLATE)                                                    \
    ROW_TEMPLATE("rand($self, *args)", random_state_distribution<UnitUniform>)                     \
    ROW_TEMPLATE("randn($self, *args)", random_state_distribution<StandardNormal>)                 \
    ROW_TEMPLATE("randint($self, low, high=None, size=None)",                                      \
                 random_state_distribution<IntBelowOrBetween>)                                     \
    ROW_TEMPLATE("random($self, size=None)", random_state_distribution<UnitUniform>)               \
    ROW_TEMPLATE("normal($self, loc=0.0, scale=1.0, size=None)", random_state_distribution<Normal>) \
    ROW_TEMPLATE("uniform($self, low=0.0, high=1.0, size=None)", random_state_distribution<Uniform>) \
    ROW("seed($self, val)", random_state_seed)

// Parameters without a default, such as a and b of beta, must be given, while size=None becomes an
// empty shape and so one value. The plain rows name functions directly; the others name instances
// of one template. A second template argument would put a comma in the row and split the macro's
// arguments.
#define GENERATOR_METHODS(ROW, ROW_TEMPLATE)                                                       \
    ROW_TEMPLATE("random($self, size=None)", generator_distribution<UnitUniform>)                  \
    ROW_TEMPLATE("standard_normal($self, size=None)", generator_distribution<StandardNormal>)      \
    ROW("integers($self, low, high=None, size=None, endpoint=False)", generator_integers)          \
    ROW("choice($self, a, size=None, replace=True)", generator_choice)                             \
    ROW("shuffle($self, a)", generator_shuffle)                                                    \
    ROW("permutation($self, a)", generator_permutation)                                            \
    ROW_TEMPLATE("uniform($self, low=0.0, high=1.0, size=None)", generator_distribution<Uniform>)  \
    ROW_TEMPLATE("normal($self, loc=0.0, scale=1.0, size=None)", generator_distribution<Normal>)   \
    ROW_TEMPLATE("beta($self, a, b, size=None)", generator_distribution<Beta>)                     \
    ROW_TEMPLATE("gamma($self, shape_param, scale=1.0, size=None)", generator_distribution<Gamma>) \
    ROW_TEMPLATE("exponential($self, scale=1.0, size=None)", generator_distribution<Exponential>)  \
    ROW_TEMPLATE("binomial($self, n, p, size=None)", generator_distribution<Binomial>)             \
    ROW_TEMPLATE("poisson($self, lam, size=None)", generator_distribution<Poisson>)                \
    ROW_TEMPLATE("weibull($self, a, scale=1.0, size=None)", generator_distribution<Weibull>)       \
    ROW_TEMPLATE("logistic($self, loc=0.0, scale=1.0, size=None)", generator_distribution<Logistic>) \
    ROW_TEMPLATE("cauchy($self, loc=0.0, scale=1.0, size=None)", generator_distribution<Cauchy>)   \
    ROW_TEMPLATE("laplace($self, loc=0.0, scale=1.0, size=None)", generator_distribution<Laplace>)

// The two class tables must keep the names declared extern in random_objects.h, because
// random_objects.cpp passes them as template arguments to class_slots and takes each class's
// methods from there.
TH_GROUP_TABLE(random, RANDOM_FUNCTIONS, TH_NO_ROWS)
TH_CLASS_TABLE(random_state_table, "RandomState", RANDOM_STATE_METHODS)
TH_CLASS_TABLE(generator_table, "Generator", GENERATOR_METHODS)

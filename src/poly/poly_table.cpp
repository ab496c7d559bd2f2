// The polynomial group's table.
#include "binding/groups.h"

// Pairs each polynomial function's call signature, defaults included, with the name of its body,
// leaving the expansion of a row to whoever supplies ROW.
#define POLY_FUNCTIONS(ROW, ROW_TEMPLATE)                 \
    ROW("polyval_rs(coef, x)", poly_polyval)              \
    ROW("polyder_rs(coef, m=1)", poly_polyder)            \
    ROW("polyint_rs(coef, m=1, k=0.0)", poly_polyint)     \
    ROW("polyroots_rs(coef)", poly_polyroots)             \
    ROW("polyfit_rs(x, y, deg)", poly_polyfit)            \
    ROW("polyadd(a, b)", poly_polyadd)                    \
    ROW("polysub(a, b)", poly_polysub)                    \
    ROW("polymul(a, b)", poly_polymul)

// The list is passed by name, unexpanded, so a new row above needs no change here.
TH_GROUP_TABLE(poly, POLY_FUNCTIONS, TH_NO_ROWS)

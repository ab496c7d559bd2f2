// The creation group's table, registered first among the groups.
#include "creation/creation.h"
#include "binding/groups.h"

namespace th {
namespace {

PyMethodDef creation_functions[] = {
    TH_FUNCTION("array", creation_array, "array(data)\n--\n\n"),
    TH_FUNCTION("build_array", creation_build_array,
                "build_array(data)\n--\n\n"
                "Flattens nested data and infers its dtype in one native pass, builds the array and\n"
                "returns (array, dtype code); non-numeric or ragged data raise an error instead."),
    TH_FUNCTION("zeros", creation_zeros, "zeros(shape)\n--\n\n"),
    TH_FUNCTION("ones", creation_ones, "ones(shape)\n--\n\n"),
    TH_FUNCTION("eye", creation_eye, "eye(n, m=None, k=0)\n--\n\n"),
    TH_FUNCTION("arange", creation_arange, "arange(start, stop, step=1.0)\n--\n\n"),
    TH_FUNCTION("linspace", creation_linspace, "linspace(start, stop, num=50, endpoint=True)\n--\n\n"),
    TH_FUNCTION("full", creation_full, "full(shape, fill_value)\n--\n\n"),
    TH_FUNCTION("empty", creation_empty, "empty(shape)\n--\n\n"),
    TH_FUNCTION("zeros_like", creation_zeros_like, "zeros_like(a)\n--\n\n"),
    TH_FUNCTION("ones_like", creation_ones_like, "ones_like(a)\n--\n\n"),
    TH_FUNCTION("empty_like", creation_empty_like, "empty_like(a)\n--\n\n"),
    TH_FUNCTION("full_like", creation_full_like, "full_like(a, fill_value)\n--\n\n"),
    TH_FUNCTION("logspace", creation_logspace, "logspace(start, stop, num, base)\n--\n\n"),
    TH_FUNCTION("geomspace", creation_geomspace, "geomspace(start, stop, num)\n--\n\n"),
    TH_FUNCTION("meshgrid", creation_meshgrid, "meshgrid(*args, indexing=\"xy\")\n--\n\n"),
    TH_SENTINEL_METHOD,
};

}  // namespace

void register_functions_creation(PyObject* module) { register_functions(module, creation_functions); }

}  // namespace th

// The tables of every function group, and the order the module body
// registers them in. Each group's table file holds its rows (one row per
// function, see declare.h); this header only names the tables.
#pragma once

#include "binding/declare.h"

namespace th {

extern const GroupTable creation_group;
extern const GroupTable mathematics_group;
extern const GroupTable arithmetic_group;
extern const GroupTable logic_group;
extern const GroupTable bitwise_group;
extern const GroupTable statistics_group;
extern const GroupTable sorting_group;
extern const GroupTable searching_group;
extern const GroupTable setops_group;
extern const GroupTable manipulation_group;
extern const GroupTable poly_group;
extern const GroupTable io_group;
extern const GroupTable buffer_group;
extern const GroupTable formatting_group;
// The module's direct rows, registered after the groups.
extern const GroupTable direct_group;
// Tables of methods only: the item methods and the class's own rows.
extern const GroupTable indexing_group;
extern const GroupTable ndarray_group;
// The submodules' functions.
extern const GroupTable random_group;
extern const GroupTable linalg_group;

// The tables whose module functions are registered one table after the
// other, in this order; every module function of `telo_hub` is a row of one
// of them.
inline const GroupTable* const kRegisteredGroups[] = {
    &creation_group, &mathematics_group, &arithmetic_group, &logic_group,   &bitwise_group,
    &statistics_group, &sorting_group,   &searching_group,  &setops_group,  &manipulation_group,
    &poly_group,     &io_group,          &buffer_group,     &formatting_group, &direct_group,
};

// Every table that may give `ndarray` methods; the class takes them in this order.
inline const GroupTable* const kMethodGroups[] = {
    &ndarray_group,  &indexing_group,   &manipulation_group, &creation_group, &mathematics_group,
    &arithmetic_group, &logic_group,    &bitwise_group,      &statistics_group, &sorting_group,
    &searching_group, &setops_group,    &poly_group,         &io_group,       &buffer_group,
    &formatting_group, &linalg_group,
};

}  // namespace th

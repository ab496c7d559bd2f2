// The setops group's table: no function of it is built yet.
#include "binding/groups.h"

TH_GROUP_TABLE(setops, TH_NO_ROWS, TH_NO_ROWS)

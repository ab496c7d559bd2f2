// The FFT entry points' table: none is built yet.
#include "binding/groups.h"

TH_GROUP_TABLE(fft, TH_NO_ROWS, TH_NO_ROWS)

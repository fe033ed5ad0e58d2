// A whole database file merged into an open database (the sample).
#include "target.h"

QUENZ_FUZZ_COMPRESSED_TARGET(CheckMerge, DatabaseBody)

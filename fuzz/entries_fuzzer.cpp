// A raw record stream read into a fresh database.
#include "target.h"

QUENZ_FUZZ_TARGET(CheckEntries)

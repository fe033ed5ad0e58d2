// A whole database file: loaded, then saved and merged into itself when it opened.
#include "target.h"

QUENZ_FUZZ_COMPRESSED_TARGET(CheckLoad, DatabaseBody)

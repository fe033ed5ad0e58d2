// A change image applied to an open database (the sample).
#include "target.h"

QUENZ_FUZZ_COMPRESSED_TARGET(CheckPartial, ChangeImageBody)

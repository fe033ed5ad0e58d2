// A fiscal-receipt JSON file through the receipt import.
#include "target.h"

QUENZ_FUZZ_TARGET(CheckReceipt)

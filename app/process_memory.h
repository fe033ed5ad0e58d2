// How the program's process takes memory, set before any thread starts. Called first thing by
// ApplicationMain, and by the benchmark that measures the program's window.
#pragma once

// One malloc arena for every thread. The bulk of a document (its entries, texts, inflate pieces and save
// chunks) lives in pools and mapped pages of its own; what threads take from malloc beside it is small and
// short-lived, and an arena per thread (the queue, the icon thread, the index's and the pool's helpers)
// keeps megabytes of such leftovers resident for good without making anything faster.
void ConfigureProcessMemory();

// How the program's process takes memory and threads, set before any thread starts. Called first thing by
// ApplicationMain, and by the benchmark that measures the program's window.
#pragma once

// One malloc arena for every thread. The bulk of a document (its entries, texts, inflate pieces and save
// chunks) lives in pools and mapped pages of its own; what threads take from malloc beside it is small and
// short-lived, and an arena per thread (the queue, the icon thread, the index's and the pool's helpers)
// keeps megabytes of such leftovers resident for good without making anything faster.
void ConfigureProcessMemory();

// One thread in Qt's global pool. The raster engine cuts every fill of more than about a hundred lines (a
// scroll bar, a window's background) into pieces for that pool's threads and waits for them: waking them
// costs more than the fills, and starting them while a document loads waits for the address space that the
// load's page faults hold. (A Fusion scroll bar drew in 1.6-2 ms with a thread per processor, 0.5 ms with
// one; the window's first month at 100k came 10 ms sooner, its read 7 ms sooner.) The program's own work
// runs on a pool of its own (runInBackground).
void ConfigureDrawingThreads();

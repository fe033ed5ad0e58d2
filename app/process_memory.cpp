/*
 * Sets process-wide limits on malloc's arenas and Qt's global thread pool.
 */
#include "process_memory.h"

#include <QThreadPool>
#include <malloc.h>

void ConfigureProcessMemory() {
#ifdef M_ARENA_MAX
  mallopt(M_ARENA_MAX, 1);
#endif
}

void ConfigureDrawingThreads() { QThreadPool::globalInstance()->setMaxThreadCount(1); }

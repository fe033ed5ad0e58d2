#include "trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace quenz {
namespace {

std::atomic<TraceHook> gHook{nullptr};

}  // namespace

TraceHook SetTraceHook(TraceHook hook) { return gHook.exchange(hook); }

void Trace(const char* format, ...) {
  const TraceHook hook = gHook.load(std::memory_order_acquire);
  if (hook == nullptr) return;
  // Trace lines are short codes and counts; a longer one is cut rather than allocated for.
  char line[256];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  hook(line);
}

}  // namespace quenz

#pragma once
// The engine's trace lines ("open failed: -1", "saved: 0"): a diagnostic of every failed open and every
// save. The engine writes them nowhere by itself; a program or a test that wants them sets a hook.
//
// The hook is one process-wide function pointer, read without a lock from any thread that loads or saves:
// set it once before any database is used (or while none is), and make the hook itself safe to call from
// several threads at once.
namespace quenz {

// Receives one line without its line break. Null (the default) drops every line.
using TraceHook = void (*)(const char* line);

// Sets the hook and returns the one it replaces.
TraceHook SetTraceHook(TraceHook hook);

// Formats one line as printf does and hands it to the hook; costs only a load when no hook is set.
void Trace(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace quenz

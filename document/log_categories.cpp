/*
 * Routes engine trace lines to a Qt category at info level, below its default warning threshold.
 */
#include "log_categories.h"

#include "trace.h"

Q_LOGGING_CATEGORY(lcDocument, "quenz.document", QtWarningMsg)
Q_LOGGING_CATEGORY(lcEngine, "quenz.engine", QtWarningMsg)

namespace {

void TraceToLog(const char* line) { qCInfo(lcEngine).noquote() << line; }

}  // namespace

void InstallEngineTrace() { quenz::SetTraceHook(TraceToLog); }

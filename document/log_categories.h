// The program's diagnostic lines and where they go. Every trace line (what a document read or saved,
// each step of a cloud pass, every request to Dropbox, the engine's own lines) goes to a logging category
// that shows only warnings and errors by default, so a run prints nothing unless something went wrong;
// QT_LOGGING_RULES turns the rest on, e.g. QT_LOGGING_RULES='quenz.*=true'.
//
// Categories are safe to use from any thread.
#pragma once

#include <QLoggingCategory>

// Reading, saving and the backup cache of documents.
Q_DECLARE_LOGGING_CATEGORY(lcDocument)
// The engine's trace lines, once InstallEngineTrace has run.
Q_DECLARE_LOGGING_CATEGORY(lcEngine)

// Sends the engine's trace lines to lcEngine (as info). The program calls it once at start, before any
// document opens; without it the engine's lines go nowhere.
void InstallEngineTrace();

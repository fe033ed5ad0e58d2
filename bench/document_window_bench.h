// The document window's part of the outline benchmark: how long the user waits for a document's window.
//
// Opens the file through the program's own open path (the document controller's openDocument, with the
// window manager making the window while the file loads; the window logs the owner in once the load is done
// and has the outline load the period), and times from asking to open until the first month is painted in
// the window; then steps the period back and forward, each until its month is painted
// again. Main thread, with a QApplication; the engine clock should stand still for the run, so that no
// schedule falls due.
#pragma once

#include <QString>

struct DocumentWindowTimes {
  bool ok = false;
  QString title;           // the period shown
  double readMs = 0;       // until the file was read and loaded
  double firstPaintMs = 0;
  double residentMiB = 0;  // the process's resident memory (VmRSS) once the first month is painted
  double backMs = 0;       // medians of the steps
  double forwardMs = 0;
  double stepMs() const { return (backMs + forwardMs) / 2; }
};

DocumentWindowTimes TimeDocumentWindow(const QString& path, int steps);

// The resident memory of the process (VmRSS of /proc/self/status), in MiB; -1 when it cannot be read.
double ProcessResidentMiB();

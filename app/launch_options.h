// What the command line asks of one run of the program: the documents to open and the screenshot modes
// that scripts/run and scripts/screenshots use where no display is present.
//
// A plain value, parsed on the main thread: once before the QApplication exists, only to answer --help and
// --version without a display, and again right after it is made (Qt has taken its own options such as
// -platform out of the arguments by then).
#pragma once

#include <QString>
#include <QStringList>

struct LaunchOptions {
  enum class Outcome { Run, Help, Version, Error };

  // The documents named on the command line, as absolute paths in the order given. The program never
  // opens an untitled document by itself; these are all it opens at start.
  QStringList documentPaths;
  // --screenshot PATH: the active window as a PNG once it is shown, then quit.
  QString screenshotPath;
  // --screenshot-all DIR: every screenshot scene as DIR/<controller class>.png, then quit.
  QString screenshotFolder;

  // Reads `arguments` (the program's name first, as QCoreApplication::arguments gives them). Help and
  // Version put the text to print into `message`, Error the reason followed by the usage.
  static Outcome parse(const QStringList& arguments, LaunchOptions* options, QString* message);
};

#include "application_main.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QLocale>
#include <QSessionManager>
#include <QTimer>
#include <clocale>
#include <cstdio>

#include "app_delegate.h"
#include "document_controller.h"
#include "document_window_manager.h"
#include "launch_options.h"
#include "localized_string.h"
#include "log_categories.h"
#include "process_memory.h"
#include "shutdown_signals.h"
#include "utils.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// Answers what needs no application object: a help or version request, or a command line that holds an
// error of the program's own, which is told (status 2) even where no display is present. False when the
// command line asks for a run, or when what fails to parse may be one of Qt's own options (single-dash
// words such as -platform), which only the application object takes out of it.
bool AnsweredWithoutDisplay(int argc, char** argv, int* status) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  LaunchOptions options;
  QString message;
  auto outcome = LaunchOptions::parse(arguments, &options, &message);
  if (outcome == LaunchOptions::Outcome::Error) {
    QStringList withoutQtOptions;
    for (const QString& argument : arguments) {
      const bool singleDash = argument.size() > 1 && argument.startsWith(u'-') && !argument.startsWith(u"--"_s);
      if (withoutQtOptions.isEmpty() || !singleDash) withoutQtOptions << argument;
    }
    outcome = LaunchOptions::parse(withoutQtOptions, &options, &message);
    if (outcome != LaunchOptions::Outcome::Error) return false;
  }
  if (outcome == LaunchOptions::Outcome::Run) return false;
  if (!message.endsWith(u'\n')) message += u'\n';
  const bool error = outcome == LaunchOptions::Outcome::Error;
  std::fputs(qPrintable(message), error ? stderr : stdout);
  *status = error ? 2 : 0;
  return true;
}

}  // namespace

int ApplicationMain(int argc, char** argv, const ScreenshotModes& screenshots) {
  ConfigureProcessMemory();
  ConfigureDrawingThreads();
  // The program's trace lines are silent unless QT_LOGGING_RULES asks for them; the engine's go the same way.
  InstallEngineTrace();
  // --help, --version and a mistyped option answer before the application object exists: it needs a
  // display (or a platform plugin that loads), which a terminal without one does not have.
  SetStringTableLanguages(QLocale::system().uiLanguages());
  QCoreApplication::setApplicationVersion(QStringLiteral(QUENZ_VERSION));
  if (int status = 0; AnsweredWithoutDisplay(argc, argv, &status)) return status;

  QApplication app(argc, argv);
  // The icon of every window: the one the desktop entry names.
  QApplication::setWindowIcon(QIcon(QPixmap::fromImage(Utils::imageNamed(u"application"_s))));
  // Qt has taken LC_NUMERIC from the environment; the engine's number parsing (strtod, the receipt
  // import's dates) must never see a decimal comma. Numbers shown to people go through QLocale.
  std::setlocale(LC_NUMERIC, "C");
  SetStringTableLanguages(QLocale::system().uiLanguages());

  // The names under which QSettings keeps the user defaults, and the desktop entry the windows belong to.
  QCoreApplication::setOrganizationName(u"Quenz"_s);
  QCoreApplication::setOrganizationDomain(u"quenz.com"_s);
  QCoreApplication::setApplicationName(u"quenz-finance"_s);
  QCoreApplication::setApplicationVersion(QStringLiteral(QUENZ_VERSION));
  QGuiApplication::setApplicationDisplayName(LocalizedStringForKey(u"CFBundleDisplayName"_s, u"Quenz Finance"_s));
  QGuiApplication::setDesktopFileName(u"com.quenz.finance"_s);
  // Closing the last document window brings back the start window instead of ending the program; the
  // program ends through Quit or by closing the start window.
  QApplication::setQuitOnLastWindowClosed(false);

  LaunchOptions options;
  QString message;
  const auto outcome = LaunchOptions::parse(QCoreApplication::arguments(), &options, &message);
  if (!message.endsWith(u'\n')) message += u'\n';
  switch (outcome) {
    case LaunchOptions::Outcome::Help:
    case LaunchOptions::Outcome::Version:
      std::fputs(qPrintable(message), stdout);
      return 0;
    case LaunchOptions::Outcome::Error:
      std::fputs(qPrintable(message), stderr);
      return 2;
    case LaunchOptions::Outcome::Run:
      break;
  }

  // The scenes of --screenshot-all stand alone: no document of the command line is opened around them.
  const bool scenesOnly = !options.screenshotFolder.isEmpty();
  AppDelegate delegate(std::move(options));
  delegate.setScreenshotModes(screenshots);
  DocumentController documents;
  DocumentWindowManager windows(delegate, documents);
  // Logout, shutdown, a terminal's Ctrl+C or hang-up: what is unsaved is saved, then the program ends (a
  // document that cannot be saved keeps its changes in its cache). The session manager's request to save
  // comes first at a logout, while the program may still be asked to stay.
  ShutdownSignals shutdown;
  QObject::connect(&shutdown, &ShutdownSignals::shutdownRequested, &app, [&documents](int signal) {
    qCInfo(lcDocument, "ending on signal %d", signal);
    documents.saveAll();
    QCoreApplication::exit(0);
  });
  QObject::connect(&app, &QGuiApplication::commitDataRequest, &app,
                   [&documents](QSessionManager&) { documents.saveAll(); });
  delegate.applicationDidFinishLaunching();
  // From the running loop: a document's file loads while the loop's events run on, and whatever ends the
  // program meanwhile (a signal, the screenshot of --screenshot) must reach a loop that is running.
  if (!scenesOnly)
    QTimer::singleShot(0, &windows, [&windows, &delegate] { windows.openLaunchPaths(delegate.takeLaunchPaths()); });
  const int status = QApplication::exec();
  // A document still open when the loop ended (Quit closes them all first) is saved and closed here; the
  // windows deleted later by their closing go now, before their documents.
  documents.quit();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  delegate.applicationWillTerminate();
  return status;
}

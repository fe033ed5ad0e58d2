#include "application_main.h"

#include <QApplication>
#include <QLocale>
#include <clocale>
#include <cstdio>

#include "app_delegate.h"
#include "launch_options.h"
#include "localized_string.h"

using namespace Qt::Literals::StringLiterals;

int ApplicationMain(int argc, char** argv) {
  QApplication app(argc, argv);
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

  AppDelegate delegate(std::move(options));
  delegate.applicationDidFinishLaunching();
  const int status = QApplication::exec();
  delegate.applicationWillTerminate();
  return status;
}

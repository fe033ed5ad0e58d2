/*
 * Turns the argument list into a LaunchOptions value or into a text to print. The checks run in a
 * fixed order: syntax errors, help, version, then the rules for the two screenshot options, and
 * the first that applies decides the outcome. The parser's parse() neither prints nor exits,
 * unlike its process(), so acting on the outcome is left to the caller.
 */
#include "launch_options.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

#include "localized_string.h"

using namespace Qt::Literals::StringLiterals;

// `options` is written only on Run and `message` only on the other outcomes, so a refused command
// line leaves the caller's options as they were.
LaunchOptions::Outcome LaunchOptions::parse(const QStringList& arguments, LaunchOptions* options,
                                            QString* message) {
  QCommandLineParser parser;
  parser.setApplicationDescription(LocalizedStringForKey(u"CFBundleDisplayName"_s, u"Quenz Finance"_s));
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  const QCommandLineOption screenshot(
      u"screenshot"_s,
      LocalizedStringForKey(u"cli.screenshot"_s,
                            u"Save a picture of the active window to PATH once it is shown, then quit."_s),
      LocalizedStringForKey(u"cli.value.path"_s, u"PATH"_s));
  const QCommandLineOption screenshotAll(
      u"screenshot-all"_s,
      LocalizedStringForKey(u"cli.screenshot_all"_s,
                            u"Save a picture of every window, shown with sample data, into DIR, then quit."_s),
      LocalizedStringForKey(u"cli.value.folder"_s, u"DIR"_s));
  parser.addOption(screenshot);
  parser.addOption(screenshotAll);
  parser.addPositionalArgument(u"files"_s, LocalizedStringForKey(u"cli.files"_s, u"Documents to open."_s),
                               LocalizedStringForKey(u"cli.value.files"_s, u"[FILE.zrv...]"_s));

  // Without an application object (--help is answered before one exists) Qt cannot name the program in
  // the usage line; it is the name the program was started by.
  const auto helpText = [&parser, &arguments] {
    // value(0) gives an empty name for an empty list, where at(0) would assert.
    return parser.helpText().replace(u"<executable_name>"_s, arguments.value(0));
  };
  // Fails on an unknown option or a missing value, so --help beside a misspelt option gives Error,
  // not Help.
  if (!parser.parse(arguments)) {
    *message = parser.errorText() + u"\n\n"_s + helpText();
    return Outcome::Error;
  }
  // addHelpOption also registers --help-all, which the returned option does not cover, so it is
  // asked for by name.
  if (parser.isSet(help) || parser.isSet(u"help-all"_s)) {
    *message = helpText();
    return Outcome::Help;
  }
  if (parser.isSet(version)) {
    *message = parser.applicationDescription() + u' ' + QCoreApplication::applicationVersion() + u'\n';
    return Outcome::Version;
  }

  LaunchOptions parsed;
  // An option given twice counts with its last value: --screenshot a.png --screenshot b.png keeps
  // b.png.
  if (parser.isSet(screenshot)) parsed.screenshotPath = parser.value(screenshot);
  if (parser.isSet(screenshotAll)) parsed.screenshotFolder = parser.value(screenshotAll);
  // An empty value would write "<cwd>/.png"-like names or the working folder itself: refused like a
  // missing one.
  if ((parser.isSet(screenshot) && parsed.screenshotPath.isEmpty()) ||
      (parser.isSet(screenshotAll) && parsed.screenshotFolder.isEmpty())) {
    *message = LocalizedStringForKey(u"cli.error.empty_value"_s, u"A screenshot option needs a path."_s) +
               u"\n\n"_s + helpText();
    return Outcome::Error;
  }
  if (!parsed.screenshotPath.isEmpty() && !parsed.screenshotFolder.isEmpty()) {
    *message = LocalizedStringForKey(u"cli.error.both_screenshots"_s,
                                     u"--screenshot and --screenshot-all cannot be used together."_s) +
               u"\n\n"_s + helpText();
    return Outcome::Error;
  }
  // In /tmp/work, shot.png becomes /tmp/work/shot.png. An empty path stays empty, which marks the
  // mode as not asked for.
  if (!parsed.screenshotPath.isEmpty()) parsed.screenshotPath = QFileInfo(parsed.screenshotPath).absoluteFilePath();
  if (!parsed.screenshotFolder.isEmpty()) {
    parsed.screenshotFolder = QFileInfo(parsed.screenshotFolder).absoluteFilePath();
  }
  // Absolute at once: the working folder a path was typed relative to is not guaranteed to stay.
  for (const QString& path : parser.positionalArguments()) parsed.documentPaths << QFileInfo(path).absoluteFilePath();
  *options = std::move(parsed);
  return Outcome::Run;
}

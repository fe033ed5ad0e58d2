// The About window of Help > About: the program's icon, name and version, a line on what it is, and the
// licences of the icon set whose images the program shows. The platform the menus come from has a
// standard About panel; Linux has none, so the program draws its own.
//
// Lives on the main thread; the AppDelegate owns the one window and shows it again on every request. It
// shows only fixed texts from the string table, as plain text.
#pragma once

#include <QDialog>

class AboutWindow : public QDialog {
  Q_OBJECT

 public:
  explicit AboutWindow(QWidget* parent = nullptr);

  // "Version 0.1", as the window shows it.
  static QString versionText();
};

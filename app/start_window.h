// The small window shown while no document is open. A document program on macOS lives on in its menu bar
// with every window closed; on Linux a program without a window is invisible, so this window carries the
// main menu and the four things one can do with nothing open: New, Open, Open Recent and Quit.
//
// Lives on the main thread; owned by the AppDelegate, which connects its signals to the document commands
// and shows it whenever no document is open. The window only asks: it opens, creates and quits nothing
// by itself.
#pragma once

#include <QMainWindow>
#include <QStringList>

class QCloseEvent;
class QLabel;
class QMenu;
class QPushButton;

class StartWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit StartWindow(QWidget* parent = nullptr);

  // The documents offered by Open Recent, newest first; the button is disabled while there are none.
  void setRecentDocuments(const QStringList& paths);
  QStringList recentDocuments() const { return recentDocuments_; }

 Q_SIGNALS:
  void newRequested();
  // The receiver asks for the file (AppDelegate::openDocument shows the open dialog).
  void openRequested();
  void openRecentRequested(const QString& path);
  void quitRequested();

 protected:
  // Closing the only window of a program that has nothing open means leaving it: asks for Quit.
  void closeEvent(QCloseEvent* event) override;

 private:
  QPushButton* newButton_ = nullptr;
  QPushButton* openButton_ = nullptr;
  QPushButton* openRecentButton_ = nullptr;
  QPushButton* quitButton_ = nullptr;
  QMenu* recentMenu_ = nullptr;
  QStringList recentDocuments_;
};

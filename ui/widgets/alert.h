// An alert shown as a sheet over a window: a message, an informative text, an icon by style and a row of
// buttons, the first of which is the default. It answers through a completion handler with the response of
// the button pressed (FirstButtonReturn for the first, then one more for each next one), after the sheet
// has closed.
//
// beginSheetModalForWindow() shows the alert window-modal and returns at once: no nested event loop runs,
// so work queued for the main thread goes on while the alert is up. Both texts are shown as plain text
// whatever they hold, since they often carry names from a document or messages from a server.
//
// Lives on the main thread. The alert deletes itself once it has closed and its handler has run.
#pragma once

#include <QDialog>
#include <QList>
#include <functional>

class QLabel;
class QHBoxLayout;
class QPushButton;

class Alert : public QDialog {
  Q_OBJECT

 public:
  enum class Style { Warning = 0, Informational = 1, Critical = 2 };
  static constexpr int FirstButtonReturn = 1000;

  explicit Alert(QWidget* parent = nullptr);

  void setMessageText(const QString& text);
  QString messageText() const;
  void setInformativeText(const QString& text);
  QString informativeText() const;
  void setAlertStyle(Style style);
  Style alertStyle() const { return style_; }

  // Adds a button at the end of the row; the first one added is the default (Return). An alert without
  // buttons gets a single "OK" when it is shown.
  QPushButton* addButton(const QString& title);
  const QList<QPushButton*>& buttons() const { return buttons_; }

  // Shows the alert over the top-level window of `window`. Escape answers as the button titled "Cancel"
  // when there is one, as the only button when there is just one, and is ignored otherwise.
  void beginSheetModalForWindow(QWidget* window, std::function<void(int response)> completionHandler = {});

  QLabel* messageLabel() const { return message_; }
  QLabel* informativeLabel() const { return informative_; }

 public Q_SLOTS:
  void reject() override;

 private:
  void finish(int response);

  Style style_ = Style::Warning;
  QLabel* icon_ = nullptr;
  QLabel* message_ = nullptr;
  QLabel* informative_ = nullptr;
  QHBoxLayout* buttonRow_ = nullptr;
  QList<QPushButton*> buttons_;
  std::function<void(int)> handler_;
  bool finished_ = false;
};

// The window of a suggestion pop-up: frameless, dropped under a text field, above the field's window, and
// never activated, so that the keyboard stays with the field while the user types. It shows one content
// widget (the suggestion list) edge to edge, with a thin outline drawn over it.
//
// Main thread only. Owned by its SuggestionsWindowController; a top-level widget without a parent, tied to
// the field's window only while it is shown (as its transient child).
#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>

class SuggestionsWindow : public QWidget {
  Q_OBJECT

 public:
  // The window starts at `contentRect` (in screen coordinates), hidden.
  explicit SuggestionsWindow(const QRect& contentRect = QRect(0, 0, 20, 20));

  QWidget* contentView() const { return contentView_; }
  // Shows `view` filling the window; the window takes it as its child.
  void setContentView(QWidget* view);

  // The element the pop-up belongs to (the text field it completes) while it is shown; cleared on close.
  QWidget* parentElement() const { return parentElement_; }
  void setParentElement(QWidget* element) { parentElement_ = element; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QPointer<QWidget> contentView_;
  QPointer<QWidget> parentElement_;
  QWidget* outline_ = nullptr;
};

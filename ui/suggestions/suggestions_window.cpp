#include "suggestions_window.h"

#include <QPainter>

namespace {

// The pop-up's edge, drawn above the list and transparent to the mouse.
class Outline : public QWidget {
 public:
  explicit Outline(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QColor edge = palette().color(QPalette::Shadow);
    edge.setAlpha(110);
    painter.setPen(edge);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  }
};

}  // namespace

SuggestionsWindow::SuggestionsWindow(const QRect& contentRect)
    // A tool tip is never activated by the window system; the window must not take the keyboard either.
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_X11DoNotAcceptFocus);
  setFocusPolicy(Qt::NoFocus);
  setGeometry(contentRect);
  outline_ = new Outline(this);
  outline_->setGeometry(rect());
}

void SuggestionsWindow::setContentView(QWidget* view) {
  if (contentView_ == view) return;
  if (contentView_) contentView_->hide();
  contentView_ = view;
  if (!view) return;
  view->setParent(this);
  view->setGeometry(rect());
  view->show();
  outline_->raise();
}

void SuggestionsWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (contentView_) contentView_->setGeometry(rect());
  outline_->setGeometry(rect());
  outline_->raise();
}

void SuggestionsWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  parentElement_ = nullptr;
}

#include "popover.h"

#include <algorithm>

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "localized_string.h"

using namespace Qt::Literals::StringLiterals;

bool PopoverDelegate::popoverShouldClose(Popover*) { return true; }
bool PopoverDelegate::popoverShouldDetach(Popover*) { return false; }
void PopoverDelegate::popoverDidDetach(Popover*) {}
void PopoverDelegate::popoverWillClose(Popover*) {}
void PopoverDelegate::cancelOperation(Popover* popover) { popover->performClose(); }

namespace {

constexpr int kPadding = 6;

RectEdge Opposite(RectEdge edge) {
  switch (edge) {
    case RectEdge::MinX: return RectEdge::MaxX;
    case RectEdge::MaxX: return RectEdge::MinX;
    case RectEdge::MinY: return RectEdge::MaxY;
    case RectEdge::MaxY: return RectEdge::MinY;
  }
  return RectEdge::MaxY;
}

bool IsVertical(RectEdge edge) { return edge == RectEdge::MinY || edge == RectEdge::MaxY; }

// Room between the anchor and the screen's border on one side.
int Room(const QRect& anchor, const QRect& screen, RectEdge edge) {
  switch (edge) {
    case RectEdge::MinX: return anchor.left() - screen.left();
    case RectEdge::MaxX: return screen.right() - anchor.right();
    case RectEdge::MinY: return anchor.top() - screen.top();
    case RectEdge::MaxY: return screen.bottom() - anchor.bottom();
  }
  return 0;
}

int Clamp(int value, int low, int high) { return high < low ? low : std::clamp(value, low, high); }

// The middle of the anchor (QRect::center() rounds an even extent down by one).
QPoint Middle(const QRect& r) { return QPoint(r.left() + r.width() / 2, r.top() + r.height() / 2); }

}  // namespace

Popover::Popover(QWidget* controller) : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint),
                                        controller_(controller) {
  setAttribute(Qt::WA_DeleteOnClose);
  delegate_ = dynamic_cast<PopoverDelegate*>(controller);
  controllerDelegate_ = delegate_;

  layout_ = new QVBoxLayout(this);
  layout_->setSpacing(2);
  auto* top = new QHBoxLayout;
  top->setContentsMargins(0, 0, 0, 0);
  top->addStretch(1);
  detachButton_ = new QToolButton(this);
  detachButton_->setAutoRaise(true);
  detachButton_->setIcon(style()->standardIcon(QStyle::SP_TitleBarNormalButton));
  detachButton_->setIconSize(QSize(12, 12));
  detachButton_->setFocusPolicy(Qt::NoFocus);
  const QString detachText = LocalizedStringForKey(u"Popover.Detach"_s, u"Detach into a window"_s);
  detachButton_->setToolTip(detachText);
  detachButton_->setAccessibleName(detachText);
  top->addWidget(detachButton_);
  layout_->addLayout(top);
  if (controller) {
    controller->setParent(this);
    layout_->addWidget(controller, 1);
    controller->show();
  }
  if (controller) {
    // A controller deleted while shown takes its answers with it; the empty popover closes.
    connect(controller, &QObject::destroyed, this, [this] {
      if (delegate_ == controllerDelegate_) delegate_ = nullptr;
      controllerDelegate_ = nullptr;
      if (isVisible()) QMetaObject::invokeMethod(this, &Popover::dismiss, Qt::QueuedConnection);
    });
  }
  // Detaching rebuilds the native window, which must not happen inside the click that asks for it.
  connect(detachButton_, &QToolButton::clicked, this, &Popover::detach, Qt::QueuedConnection);
  applyFrame();
}

Popover::~Popover() {
  // The controller goes with the widget below this class; its going must not reach this one.
  if (controller_) disconnect(controller_, nullptr, this, nullptr);
  delegate_ = nullptr;
}

Popover* Popover::present(QWidget* controller, const QRect& rect, QWidget* view, RectEdge preferredEdge,
                          Behavior behavior) {
  auto* popover = new Popover(controller);
  popover->setBehavior(behavior);
  popover->showRelativeToRect(rect, view, preferredEdge);
  return popover;
}

Popover* Popover::popoverForController(const QWidget* controller) {
  for (QWidget* w = controller ? controller->parentWidget() : nullptr; w; w = w->parentWidget()) {
    if (auto* popover = qobject_cast<Popover*>(w)) return popover;
  }
  return nullptr;
}

QRect Popover::placement(const QRect& anchor, const QSize& size, RectEdge preferred, const QRect& screen,
                         int arrow, RectEdge* used) {
  (void)arrow;
  auto need = [&](RectEdge edge) { return IsVertical(edge) ? size.height() : size.width(); };
  RectEdge edge = preferred;
  if (Room(anchor, screen, preferred) < need(preferred)) {
    const RectEdge other = Opposite(preferred);
    if (Room(anchor, screen, other) >= need(other) ||
        Room(anchor, screen, other) > Room(anchor, screen, preferred)) {
      edge = other;
    }
  }
  QRect r(QPoint(0, 0), size);
  switch (edge) {
    case RectEdge::MaxY: r.moveTop(anchor.bottom() + 1); break;
    case RectEdge::MinY: r.moveBottom(anchor.top() - 1); break;
    case RectEdge::MaxX: r.moveLeft(anchor.right() + 1); break;
    case RectEdge::MinX: r.moveRight(anchor.left() - 1); break;
  }
  if (IsVertical(edge)) {
    r.moveLeft(Clamp(Middle(anchor).x() - size.width() / 2, screen.left(), screen.right() - size.width() + 1));
    // Neither side has room: stay on the screen even if that covers the anchor.
    r.moveTop(Clamp(r.top(), screen.top(), screen.bottom() - size.height() + 1));
  } else {
    r.moveTop(Clamp(Middle(anchor).y() - size.height() / 2, screen.top(), screen.bottom() - size.height() + 1));
    r.moveLeft(Clamp(r.left(), screen.left(), screen.right() - size.width() + 1));
  }
  if (used) *used = edge;
  return r;
}

void Popover::applyFrame() {
  int left = kPadding, top = kPadding, right = kPadding, bottom = kPadding;
  if (!detached_) {
    // The arrow sits on the side that faces the anchor.
    switch (edge_) {
      case RectEdge::MaxY: top += kArrowDepth; break;
      case RectEdge::MinY: bottom += kArrowDepth; break;
      case RectEdge::MaxX: left += kArrowDepth; break;
      case RectEdge::MinX: right += kArrowDepth; break;
    }
  }
  layout_->setContentsMargins(left, top, right, bottom);
  detachButton_->setVisible(!detached_ && delegate_ && delegate_->popoverShouldDetach(this));
}

QRect Popover::bodyRect() const {
  QRect body = rect();
  if (detached_) return body;
  switch (edge_) {
    case RectEdge::MaxY: body.setTop(body.top() + kArrowDepth); break;
    case RectEdge::MinY: body.setBottom(body.bottom() - kArrowDepth); break;
    case RectEdge::MaxX: body.setLeft(body.left() + kArrowDepth); break;
    case RectEdge::MinX: body.setRight(body.right() - kArrowDepth); break;
  }
  return body;
}

QPolygon Popover::arrowPolygon() const {
  if (detached_) return {};
  const QRect body = bodyRect();
  const int d = kArrowDepth;
  const int along = IsVertical(edge_) ? Clamp(arrowOffset_, d + 2, width() - d - 3)
                                      : Clamp(arrowOffset_, d + 2, height() - d - 3);
  switch (edge_) {
    case RectEdge::MaxY:
      return QPolygon({QPoint(along - d, body.top() + 1), QPoint(along, 0), QPoint(along + d, body.top() + 1)});
    case RectEdge::MinY:
      return QPolygon({QPoint(along - d, body.bottom() - 1), QPoint(along, height() - 1),
                       QPoint(along + d, body.bottom() - 1)});
    case RectEdge::MaxX:
      return QPolygon({QPoint(body.left() + 1, along - d), QPoint(0, along), QPoint(body.left() + 1, along + d)});
    case RectEdge::MinX:
      return QPolygon({QPoint(body.right() - 1, along - d), QPoint(width() - 1, along),
                       QPoint(body.right() - 1, along + d)});
  }
  return {};
}

void Popover::showRelativeToRect(const QRect& rect, QWidget* view, RectEdge preferredEdge) {
  if (!view) return;
  setParent(view, Qt::Popup | Qt::FramelessWindowHint);
  anchorView_ = view;
  anchor_ = rect;
  preferredEdge_ = preferredEdge;
  edge_ = preferredEdge;
  applyFrame();
  adjustSize();
  placeBesideAnchor();
  show();
  // A controller fills its form as it is shown: the popover takes the size of what it now holds.
  adjustSize();
  if (controller_) {
    // A controller that put the focus on one of its fields while it was shown keeps it there; otherwise
    // the focus goes to the controller, or to its first field when the controller itself takes none.
    QWidget* focused = focusWidget();
    const bool placed = focused && (focused == controller_ || controller_->isAncestorOf(focused));
    if (!placed) {
      QWidget* target = controller_;
      if (controller_->focusPolicy() == Qt::NoFocus && !controller_->focusProxy()) {
        for (QWidget* w = controller_->nextInFocusChain(); w && w != controller_; w = w->nextInFocusChain()) {
          if (controller_->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(controller_) &&
              w->isEnabled()) {
            target = w;
            break;
          }
        }
      }
      target->setFocus(Qt::PopupFocusReason);
    }
  }
}

void Popover::placeBesideAnchor() {
  if (!anchorView_) return;
  // Where the anchor is now: its window may have moved since the popover opened.
  const QRect anchor(anchorView_->mapToGlobal(anchor_.topLeft()), anchor_.size());
  QScreen* screen = anchorView_->screen();
  const QRect available = screen ? screen->availableGeometry() : QRect(anchor.topLeft() - QPoint(2000, 2000),
                                                                       QSize(4000, 4000));
  RectEdge used = preferredEdge_;
  const QRect frame = placement(anchor, size(), preferredEdge_, available, kArrowDepth, &used);
  if (used != edge_) {
    edge_ = used;
    applyFrame();
  }
  arrowOffset_ = IsVertical(used) ? Middle(anchor).x() - frame.left() : Middle(anchor).y() - frame.top();
  placing_ = true;
  setGeometry(frame);
  placing_ = false;
  applyMask();
  update();
}

void Popover::applyMask() {
  if (detached_) {
    clearMask();
    return;
  }
  QPainterPath shape;
  shape.addRect(bodyRect());
  shape.addPolygon(arrowPolygon());
  setMask(QRegion(shape.simplified().toFillPolygon().toPolygon()).united(bodyRect()));
}

void Popover::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (detached_) return;
  // Content that grew (or shrank) after the popover opened: placed again, so that it keeps off the
  // screen's edges and off its anchor. A size set while placing only needs the new outline.
  if (placing_ || !isVisible() || !anchorView_) {
    applyMask();
    return;
  }
  placeBesideAnchor();
}

bool Popover::pressDefaultButton(QWidget* content) {
  if (!content) return false;
  const auto buttons = content->findChildren<QPushButton*>();
  for (QPushButton* button : buttons) {
    if (button->isDefault() && button->isVisible() && button->isEnabled()) {
      button->click();
      return true;
    }
  }
  return false;
}

void Popover::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QPainterPath shape;
  shape.addRect(QRectF(bodyRect()).adjusted(0.5, 0.5, -0.5, -0.5));
  if (!detached_) shape.addPolygon(QPolygonF(arrowPolygon()));
  shape = shape.simplified();
  painter.fillPath(shape, palette().window());
  if (!detached_) {
    painter.setPen(QPen(palette().color(QPalette::Dark), 1));
    painter.drawPath(shape);
  }
}

void Popover::mousePressEvent(QMouseEvent* event) {
  // While the popover is shown, a press anywhere on the screen comes here first; one outside it is the
  // outside click of a transient popover.
  if (!detached_ && !rect().contains(event->position().toPoint())) {
    event->accept();
    if (behavior_ == Behavior::Transient) performClose();
    return;
  }
  QWidget::mousePressEvent(event);
}

void Popover::keyPressEvent(QKeyEvent* event) {
  // Return that no field took (a line edit ends its editing and passes it on) presses the default button.
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && pressDefaultButton(controller_)) {
    event->accept();
    return;
  }
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    event->accept();
    if (delegate_) {
      delegate_->cancelOperation(this);
    } else {
      performClose();
    }
    return;
  }
  QWidget::keyPressEvent(event);
}

void Popover::performClose() {
  if (closing_) return;
  forceClose_ = false;
  close();
}

void Popover::dismiss() {
  if (closing_) return;
  forceClose_ = true;
  close();
  forceClose_ = false;
}

void Popover::detach() {
  if (detached_ || closing_ || !isVisible()) return;
  if (!delegate_ || !delegate_->popoverShouldDetach(this)) return;
  const QPoint topLeft = mapToGlobal(bodyRect().topLeft());
  detached_ = true;
  clearMask();
  applyFrame();
  setWindowFlags(Qt::Dialog);
  if (controller_) setWindowTitle(controller_->windowTitle());
  adjustSize();
  move(topLeft);
  show();
  activateWindow();
  if (delegate_) delegate_->popoverDidDetach(this);
  Q_EMIT didDetach();
}

void Popover::closeEvent(QCloseEvent* event) {
  if (closing_) {
    event->accept();
    return;
  }
  // The field being typed in ends its editing first (as a click elsewhere ends it on the platform), so that
  // its pending text counts in what the delegate is asked and in what it saves.
  QWidget* typing = QApplication::focusWidget();
  if (typing && typing != this && isAncestorOf(typing)) {
    typing->clearFocus();
  } else {
    typing = nullptr;
  }
  // Only a close the user did not ask for by a command is put to the delegate; a detached window closes
  // like any other window.
  if (!forceClose_ && !detached_ && delegate_ && !delegate_->popoverShouldClose(this)) {
    if (typing) typing->setFocus(Qt::OtherFocusReason);
    event->ignore();
    return;
  }
  closing_ = true;
  // A popover opened from this one closes first, so that its controller is told before it goes.
  const auto children = findChildren<Popover*>();
  for (Popover* child : children) {
    if (child->isVisible()) child->dismiss();
  }
  if (delegate_) delegate_->popoverWillClose(this);
  event->accept();
  Q_EMIT didClose();
}

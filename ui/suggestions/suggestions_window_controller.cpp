#include "suggestions_window_controller.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWindow>
#include <cmath>
#include <functional>

#include "suggestions_table_controller.h"
#include "suggestions_window.h"

namespace {

// An event filter that hands every event to a function. The controller keeps one for the application and
// one for the field's window, so that its own filter sees only the events of its fields.
class FilterFunction : public QObject {
 public:
  FilterFunction(QObject* parent, std::function<bool(QObject*, QEvent*)> filter)
      : QObject(parent), filter_(std::move(filter)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override { return filter_(watched, event); }

 private:
  std::function<bool(QObject*, QEvent*)> filter_;
};

// How far below the field the pop-up's top edge lies.
constexpr int kGapBelowField = 2;

}  // namespace

SuggestionsWindowController::SuggestionsWindowController(QObject* parent) : QObject(parent) {
  window_ = new SuggestionsWindow(QRect(0, 0, 20, 20));
  table_ = new SuggestionsTableController;
  connect(table_, &SuggestionsTableController::suggestionSelected, this, &SuggestionsWindowController::suggestionSelected);
  window_->setContentView(table_);
  clickMonitor_ = new FilterFunction(this, [this](QObject* watched, QEvent* event) {
    return filterClick(watched, event);
  });
  focusObserver_ = new FilterFunction(this, [this](QObject*, QEvent* event) { return filterWindowEvent(event); });
}

SuggestionsWindowController::~SuggestionsWindowController() {
  cancelSuggestions();
  delete window_;
}

SuggestionsTableController* SuggestionsWindowController::suggestionsTableController() { return table_; }

bool SuggestionsWindowController::isVisible() const { return window_->isVisible(); }

void SuggestionsWindowController::attachTextField(QLineEdit* field) {
  if (!field || fields_.contains(field)) return;
  fields_.append(field);
  field->installEventFilter(this);
  connect(field, &QLineEdit::textEdited, this, [this, guarded = QPointer<QLineEdit>(field)] {
    if (guarded) textEdited(guarded);
  });
  connect(field, &QObject::destroyed, this, [this](QObject* gone) {
    fields_.removeIf([gone](const QPointer<QWidget>& kept) { return !kept || kept.data() == gone; });
    // The pop-up of a field that is gone has nothing to complete (a widget tells before its guards clear).
    if (!parentTextField_ || parentTextField_.data() == gone) {
      cancelSuggestions();
      parentTextField_ = nullptr;
    }
    if (editingField_.data() == gone) editingField_ = nullptr;
  });
}

bool SuggestionsWindowController::isBeingEdited(const QLineEdit* field) {
  return field && field->isVisible() && field->isEnabled() && !field->isReadOnly() &&
         field->window()->focusWidget() == field;
}

std::optional<QString> SuggestionsWindowController::liveText(const QLineEdit* field) {
  if (!isBeingEdited(field)) return std::nullopt;
  return field->text();
}

// ---- Showing and hiding ---------------------------------------------------------------------------------

void SuggestionsWindowController::beginForTextField(QLineEdit* field) {
  if (!field) return;
  removeMonitors();
  QWidget* host = field->window();
  placeWindowUnder(field);
  layoutWindow();
  // A child window of the field's window: kept above it by the window system.
  window_->winId();
  if (window_->windowHandle() && host->windowHandle()) {
    window_->windowHandle()->setTransientParent(host->windowHandle());
  }
  window_->show();
  window_->raise();
  window_->setParentElement(field);

  qApp->installEventFilter(clickMonitor_);
  host->installEventFilter(focusObserver_);
  observedWindow_ = host;
  monitoring_ = true;
}

void SuggestionsWindowController::placeWindowUnder(QLineEdit* field) {
  const QPoint topLeft = field->mapToGlobal(QPoint(0, field->height())) + QPoint(0, kGapBelowField);
  window_->setGeometry(QRect(topLeft, QSize(field->width(), window_->height())));
}

void SuggestionsWindowController::cancelSuggestions() {
  if (isVisible()) {
    if (window_->windowHandle()) window_->windowHandle()->setTransientParent(nullptr);
    window_->hide();
    window_->setParentElement(nullptr);
  }
  pressInList_ = false;
  removeMonitors();
}

void SuggestionsWindowController::removeMonitors() {
  if (!monitoring_) return;
  qApp->removeEventFilter(clickMonitor_);
  if (observedWindow_) observedWindow_->removeEventFilter(focusObserver_);
  observedWindow_ = nullptr;
  monitoring_ = false;
}

void SuggestionsWindowController::layoutWindow() {
  const QRect frame = window_->geometry();
  const int height = static_cast<int>(std::lround(table_->tableHeight()));
  // The top edge stays where it is: the window grows and shrinks at the bottom.
  window_->setGeometry(frame.x(), frame.y(), frame.width(), std::max(height, 1));
  window_->update();
}

void SuggestionsWindowController::updateSuggestions() {
  QLineEdit* field = parentTextField();
  const SuggestionList rows = suggestionsForText(liveText(field).value_or(QString()));
  if (rows.isEmpty() || !field) {
    cancelSuggestions();
    return;
  }
  table_->setSuggestions(rows);
  if (isVisible()) {
    layoutWindow();
  } else {
    beginForTextField(field);
  }
}

SuggestionList SuggestionsWindowController::suggestionsForText(const QString&) { return {}; }

void SuggestionsWindowController::suggestionSelected(const Suggestion*) { cancelSuggestions(); }

// ---- The text-field delegate ----------------------------------------------------------------------------

void SuggestionsWindowController::textEdited(QLineEdit* field) {
  if (editingField_ != field) {
    editingField_ = field;
    controlTextDidBeginEditing(field);
  }
  controlTextDidChange(field);
}

void SuggestionsWindowController::controlTextDidBeginEditing(QLineEdit* field) {
  parentTextField_ = field;
  updateSuggestions();
}

void SuggestionsWindowController::controlTextDidChange(QLineEdit*) { updateSuggestions(); }

void SuggestionsWindowController::controlTextDidEndEditing(QLineEdit*) { cancelSuggestions(); }

bool SuggestionsWindowController::control(QLineEdit* field, TextCommand command) {
  switch (command) {
    case TextCommand::CancelOperation:
      if (isVisible()) cancelSuggestions();
      // The field's own Escape goes on (a form or popover closes).
      return false;
    case TextCommand::InsertNewline: {
      if (!isVisible()) return false;
      const std::optional<Suggestion> selected = table_->selectedSuggestion();
      suggestionSelected(selected ? &*selected : nullptr);
      return true;
    }
    case TextCommand::MoveUp:
      table_->moveUp();
      return true;
    case TextCommand::MoveDown:
      table_->moveDown();
      return true;
    case TextCommand::Complete:
      if (isVisible()) {
        cancelSuggestions();
      } else {
        // The key comes from this field, typed in or not: a fresh field completes too.
        if (field) parentTextField_ = field;
        updateSuggestions();
      }
      return true;
    case TextCommand::Other:
      break;
  }
  return false;
}

SuggestionsWindowController::TextCommand SuggestionsWindowController::commandForKey(
    int key, Qt::KeyboardModifiers modifiers) {
  const Qt::KeyboardModifiers held = modifiers & ~Qt::KeypadModifier;
  if (held == Qt::NoModifier) {
    switch (key) {
      case Qt::Key_Escape:
        return TextCommand::CancelOperation;
      case Qt::Key_Return:
      case Qt::Key_Enter:
        return TextCommand::InsertNewline;
      case Qt::Key_Up:
        return TextCommand::MoveUp;
      case Qt::Key_Down:
        return TextCommand::MoveDown;
      case Qt::Key_F5:
        return TextCommand::Complete;
      default:
        return TextCommand::Other;
    }
  }
  if (held == Qt::ControlModifier && key == Qt::Key_Space) return TextCommand::Complete;
  return TextCommand::Other;
}

// ---- Events ---------------------------------------------------------------------------------------------

bool SuggestionsWindowController::eventFilter(QObject* watched, QEvent* event) {
  auto* field = qobject_cast<QLineEdit*>(watched);
  if (!field || !fields_.contains(field)) return QObject::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::KeyPress: {
      const auto* key = static_cast<QKeyEvent*>(event);
      const TextCommand command = commandForKey(key->key(), key->modifiers());
      return command != TextCommand::Other && control(field, command);
    }
    case QEvent::ShortcutOverride: {
      // Keys the pop-up takes are not shortcuts of a menu or a window while the field has them.
      const auto* key = static_cast<QKeyEvent*>(event);
      const TextCommand command = commandForKey(key->key(), key->modifiers());
      const bool taken = command == TextCommand::MoveUp || command == TextCommand::MoveDown ||
                         command == TextCommand::Complete ||
                         (command == TextCommand::InsertNewline && isVisible());
      if (taken) event->accept();
      return taken;
    }
    case QEvent::FocusOut: {
      const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
      // A context menu or another application taking the keyboard for a while does not end the editing;
      // the window's deactivation closes the pop-up on its own.
      if (reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason) return false;
      if (editingField_ == field) editingField_ = nullptr;
      controlTextDidEndEditing(field);
      return false;
    }
    default:
      return false;
  }
}

bool SuggestionsWindowController::filterClick(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick &&
      type != QEvent::MouseButtonRelease) {
    return false;
  }
  const auto* mouse = static_cast<QMouseEvent*>(event);
  if (watched->isWindowType() && isVisible()) {
    // A popover (or any window that holds the mouse) gets the clicks on the pop-up too, and would take
    // them for clicks outside itself: a click on the list is the list's wherever it was delivered.
    const QPoint global = mouse->globalPosition().toPoint();
    const bool delivered = watched == window_->windowHandle() && !QApplication::activePopupWidget();
    if (window_->geometry().contains(global) && !delivered) return clickInList(type, mouse->button(), global);
    if (type == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton && pressInList_) {
      return clickInList(type, mouse->button(), global);
    }
  }
  // Presses of either button, and releases of the right one (what opens a context menu).
  const bool watchedClick = type == QEvent::MouseButtonRelease
                                ? mouse->button() == Qt::RightButton
                                : mouse->button() == Qt::LeftButton || mouse->button() == Qt::RightButton;
  QLineEdit* field = parentTextField();
  if (!watchedClick || !isVisible() || !field) return false;
  QWidget* host = field->window();

  // A click from the window system reaches the window first, before the widget under the mouse takes the
  // focus: that is where it is judged. A click sent to a widget directly is judged there.
  QWidget* hit = nullptr;
  if (watched->isWindowType()) {
    auto* window = static_cast<QWindow*>(watched);
    if (window == window_->windowHandle()) return false;
    if (window != host->windowHandle()) {
      cancelSuggestions();
      return false;
    }
    hit = host->childAt(mouse->position().toPoint());
    if (!hit) hit = host;
  } else if (watched->isWidgetType()) {
    hit = static_cast<QWidget*>(watched);
    if (hit->window() == window_) return false;
    if (hit->window() != host) {
      cancelSuggestions();
      return false;
    }
  } else {
    return false;
  }
  if (isBeingEdited(field) && hit != field && !field->isAncestorOf(hit)) {
    // A click elsewhere in the field's window only closes the pop-up.
    cancelSuggestions();
    return true;
  }
  return false;
}

bool SuggestionsWindowController::clickInList(QEvent::Type type, Qt::MouseButton button, const QPoint& globalPosition) {
  if (button != Qt::LeftButton) return true;
  if (type == QEvent::MouseButtonRelease) {
    if (!pressInList_) return true;
    pressInList_ = false;
    // A click is a press and a release on the same row, as the list's own click is.
    const int row = table_->rowAt(globalPosition);
    if (row >= 0 && row == table_->selectedRow()) table_->onTableAction();
    return true;
  }
  const int row = table_->rowAt(globalPosition);
  pressInList_ = row >= 0;
  if (row >= 0) table_->selectRow(row);
  return true;
}

bool SuggestionsWindowController::filterWindowEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::WindowDeactivate:
    case QEvent::Hide:
    case QEvent::Close:
      cancelSuggestions();
      break;
    case QEvent::Move:
    case QEvent::Resize:
      // A child window travels with its window.
      if (QLineEdit* field = parentTextField(); field && isVisible()) placeWindowUnder(field);
      break;
    default:
      break;
  }
  return false;
}

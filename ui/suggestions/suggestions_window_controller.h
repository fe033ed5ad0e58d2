// Drives a suggestion pop-up under any text field: places, shows, hides and fills the list as the user
// types, and turns the field's keys into list moves and choices. The subclasses supply the candidates
// (suggestionsForText) and tell their owner what was chosen.
//
// An owner attaches the controller to its field with attachTextField(); from then on the field's edits,
// its loss of focus and the keys Up, Down, Return, Escape and the completion key (Ctrl+Space, F5) reach
// the controller as the text-field delegate messages below. The pop-up never takes the keyboard from the
// field. While it is shown a click elsewhere in the field's window closes it and is swallowed, a click in
// another window closes it and goes on, and the field's window ceasing to be the active one closes it.
//
// Main thread only. The owner keeps the controller (normally as a QObject child); the controller owns its
// window and list, and holds the field weakly.
#pragma once

#include <QEvent>
#include <QLineEdit>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

#include "suggestion.h"

class SuggestionsTableController;
class SuggestionsWindow;

class SuggestionsWindowController : public QObject {
  Q_OBJECT

 public:
  // The key commands of a text field that the pop-up handles.
  enum class TextCommand { Other, CancelOperation, InsertNewline, MoveUp, MoveDown, Complete };

  explicit SuggestionsWindowController(QObject* parent = nullptr);
  ~SuggestionsWindowController() override;

  // Makes the controller the delegate of `field`: its edits, focus and keys reach the controller. A
  // controller may serve several fields in turn (the editors of an outline's rows); a field goes when it
  // is destroyed.
  void attachTextField(QLineEdit* field);

  // The list; its chosen rows reach suggestionSelected().
  SuggestionsTableController* suggestionsTableController();
  SuggestionsWindow* window() const { return window_; }
  // The field being completed: the one whose editing began last.
  QLineEdit* parentTextField() const { return qobject_cast<QLineEdit*>(parentTextField_.data()); }
  bool isVisible() const;

  // Shows the pop-up under `field`, as wide as the field and 2 points below it, above the field's window.
  void beginForTextField(QLineEdit* field);
  // Hides the pop-up and stops watching clicks and the field's window.
  void cancelSuggestions();
  // Gives the window the list's height, keeping its top edge, width and left edge.
  void layoutWindow();
  // Runs the search for the field's live text and shows, resizes or hides the pop-up by its answer.
  void updateSuggestions();
  // The rows for a text; none here, the subclasses answer.
  virtual SuggestionList suggestionsForText(const QString& text);
  // A row was chosen, or Return was pressed with the pop-up shown (nullptr when no row was selected):
  // closes the pop-up; the subclasses call this first and then tell their owner.
  virtual void suggestionSelected(const Suggestion* suggestion);

  // Whether a field is being edited: the focus widget of its window, shown, enabled and not read-only.
  static bool isBeingEdited(const QLineEdit* field);
  // The text of a field that is being edited; none otherwise.
  static std::optional<QString> liveText(const QLineEdit* field);

  // ---- The text-field delegate messages ----------------------------------------------------------------
  // The first edit after the field gained the focus.
  virtual void controlTextDidBeginEditing(QLineEdit* field);
  // Every edit by the user (the first one included, after the above).
  virtual void controlTextDidChange(QLineEdit* field);
  // The field lost the focus to another widget of its window or another window the user chose.
  virtual void controlTextDidEndEditing(QLineEdit* field);
  // A key command in the field; whether it was consumed (the field then never sees the key).
  virtual bool control(QLineEdit* field, TextCommand command);

  // The command of a key press in a field; Other for every key the pop-up leaves alone.
  static TextCommand commandForKey(int key, Qt::KeyboardModifiers modifiers);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void textEdited(QLineEdit* field);
  // Puts the window's top-left corner 2 points under the field's lower-left one, as wide as the field.
  void placeWindowUnder(QLineEdit* field);
  bool filterClick(QObject* watched, QEvent* event);
  bool clickInList(QEvent::Type type, Qt::MouseButton button, const QPoint& globalPosition);
  bool filterWindowEvent(QEvent* event);
  void removeMonitors();

  SuggestionsWindow* window_ = nullptr;
  SuggestionsTableController* table_ = nullptr;
  // Held as widgets: a field that is being destroyed tells so when it is a QLineEdit no more.
  QPointer<QWidget> parentTextField_;
  // The field whose editing has begun and not yet ended.
  QPointer<QWidget> editingField_;
  QList<QPointer<QWidget>> fields_;
  // Installed exactly while the pop-up is shown: on the application, and on the field's window.
  QObject* clickMonitor_ = nullptr;
  QObject* focusObserver_ = nullptr;
  QPointer<QWidget> observedWindow_;
  bool monitoring_ = false;
  // A left press on the list reached another window (one that holds the mouse) and was taken there.
  bool pressInList_ = false;
};

// Completes category and payee names: offers the categories below one root of the category trees (4 both
// sides of the categories, 7 the payees) whose names match what the user types, and tells the owner on
// every keystroke that the typed name no longer names the category chosen before.
//
// Reads the candidates like DescriptionSearchController: once, on the document's work queue, again after
// every update notification of the document; nothing is offered until the first read arrived.
//
// What the owner of the field (the transaction form's category and payee fields, the transactions outline)
// hears: categorySuggested() and categorySuggestionCanceled().
//
// Main thread only. The owner keeps the controller and the document alive while it uses them; the
// controller holds the document weakly.
#pragma once

#include <QPointer>
#include <cstdint>
#include <optional>

#include "document.h"
#include "document_suggestions_controller.h"

class CategorySearchController : public DocumentSuggestionsController {
  Q_OBJECT

 public:
  explicit CategorySearchController(QObject* parent = nullptr);

  // The root below which categories are offered. A new root drops the list read for the previous one.
  uint64_t parentID() const { return parentID_; }
  void setParentID(uint64_t parentID);

  // Reads the candidates, in ascending ID, on the document's queue.
  void loadData() override;

  // Categories whose name starts with the trimmed text, then those with a word that does; each group by
  // name, ignoring case.
  SuggestionList suggestionsForText(const QString& text) override;
  // Closes the pop-up, then sends categorySuggested() with the chosen category, or nullptr when none was
  // selected.
  void suggestionSelected(const Suggestion* suggestion) override;
  // Updates the pop-up, then sends categorySuggested() with nullptr: no category is chosen for the text.
  void controlTextDidChange(QLineEdit* field) override;
  // As the base; Escape then also sends categorySuggestionCanceled(), whether or not the pop-up was shown.
  bool control(QLineEdit* field, TextCommand command) override;

 Q_SIGNALS:
  // A category below `parent` (parentID()) was chosen in `textField`'s pop-up; nullptr when Return was
  // pressed with no row selected, and after every change of the text, so that the owner knows that the
  // typed name no longer names the category chosen before. The pointer is valid for the call.
  void categorySuggested(const Suggestion* suggestion, uint64_t parent, QLineEdit* textField);
  // Escape was pressed in `textField`, whether or not a pop-up was shown.
  void categorySuggestionCanceled(uint64_t parent, QLineEdit* textField);

 private:
  uint64_t parentID_ = 0;
};

/*
 * Turns the categories below one root into suggestions on the document's work queue, then hands
 * the list to the main thread, where each typed text is matched against it. A generation number
 * taken when a read starts comes back with its result, tying the list to that read. Edits, key
 * presses and choices go through the base class first and are then signalled with the current
 * root.
 */
#include "category_search_controller.h"

#include <algorithm>

#include "categories.h"
#include "database.h"
#include "document.h"
#include "notifications.h"

CategorySearchController::CategorySearchController(QObject* parent) : DocumentSuggestionsController(parent) {}

void CategorySearchController::setParentID(uint64_t parentID) {
  if (parentID == parentID_) return;
  parentID_ = parentID;
  dropList();
}

void CategorySearchController::loadData() {
  Document* document = database();
  if (!document) return;
  // The block can outlive the controller; the QPointer then turns null, and it is tested only on
  // the main thread.
  QPointer<CategorySearchController> self(this);
  const uint64_t generation = beginRead();
  // Copied because setParentID() may change the member while the block runs on the queue.
  const uint64_t parent = parentID_;
  document->queue().async([document, self, generation, parent] {
    SuggestionList list;
    for (const std::shared_ptr<quenz::TCategory>& category : document->database()->Categories().GetSubtree(parent)) {
      Suggestion suggestion;
      suggestion.categoryID = category->Header.ID;
      suggestion.categoryImage = category->Data.ImageIndex;
      suggestion.categoryName = document->getString(category->Data.NameID);
      suggestion.words = Suggestion::splitWords(suggestion.categoryName);
      list.append(std::move(suggestion));
    }
    runOnMainThread([self, generation, list = std::move(list)] {
      if (self) self->listArrived(generation, list, false);
    });
  });
}

SuggestionList CategorySearchController::suggestionsForText(const QString& text) {
  const SuggestionList* list = listOrRead();
  if (list == nullptr || text.isEmpty()) return {};
  const QString query = text.trimmed();
  SuggestionList byName, byWord;
  for (const Suggestion& suggestion : *list) {
    // A name lands in one group at most: for "Ca", "Car Wash" and "Cafe" match by name and "Auto
    // Care" by word, giving Cafe, Car Wash, Auto Care.
    if (Suggestion::startsWith(suggestion.categoryName, query)) {
      byName.append(suggestion);
    } else if (Suggestion::anyStartsWith(suggestion.words, query)) {
      byWord.append(suggestion);
    }
  }
  const auto byCategoryName = [](const Suggestion& a, const Suggestion& b) {
    return a.categoryName.compare(b.categoryName, Qt::CaseInsensitive) < 0;
  };
  // Names differing only in case compare equal and keep the order of the list read.
  std::stable_sort(byName.begin(), byName.end(), byCategoryName);
  std::stable_sort(byWord.begin(), byWord.end(), byCategoryName);
  return byName + byWord;
}

void CategorySearchController::suggestionSelected(const Suggestion* suggestion) {
  SuggestionsWindowController::suggestionSelected(suggestion);
  Q_EMIT categorySuggested(suggestion, parentID_, parentTextField());
}

void CategorySearchController::controlTextDidChange(QLineEdit* field) {
  SuggestionsWindowController::controlTextDidChange(field);
  Q_EMIT categorySuggested(nullptr, parentID_, parentTextField());
}

bool CategorySearchController::control(QLineEdit* field, TextCommand command) {
  // The base alone decides whether the key is consumed; the signal below does not alter that.
  const bool consumed = SuggestionsWindowController::control(field, command);
  // The field the key was pressed in, also when nothing was typed in it yet.
  if (command == TextCommand::CancelOperation) {
    Q_EMIT categorySuggestionCanceled(parentID_, field ? field : parentTextField());
  }
  return consumed;
}

/*
 * Suggests descriptions for the text being typed by filtering a list held in memory. The first
 * search starts a read on the document's work queue and gets an empty answer; once the list
 * reaches the main thread, updateSuggestions() brings the search up to date. A data update of the
 * same document reads the list again, and the old one keeps serving until the new one arrives. A
 * generation number ties each read to the document it was started for.
 */
#include "description_search_controller.h"

#include <algorithm>

#include "conversions.h"
#include "database.h"
#include "description_search_controller_delegate.h"
#include "document.h"
#include "notifications.h"
#include "transactions.h"

DescriptionSearchController::DescriptionSearchController(QObject* parent) : SuggestionsWindowController(parent) {
  connect(&NotificationCenter::defaultCenter(), &NotificationCenter::posted, this,
          [this](const QString& name, Document* document) {
            // Only a list that exists or is on its way is read again; the first request reads it anyway.
            if (name == kUpdateDataNotification && document && document == database_ &&
                (suggestions_ || loadsInFlight_ > 0)) {
              loadData();
            }
          });
}

// Forgets the old list without reading a new one, which the next search does. The counter may drop
// to 0 at once, because reads still under way carry the old generation and loadArrived() turns
// them away before it counts down.
void DescriptionSearchController::setDatabase(Document* document) {
  if (document == database_) return;
  database_ = document;
  suggestions_.reset();
  loadsInFlight_ = 0;
  ++generation_;
}

void DescriptionSearchController::loadData() {
  Document* document = database_;
  if (!document) return;
  ++loadsInFlight_;
  QPointer<DescriptionSearchController> self(this);
  const uint64_t generation = generation_;
  document->queue().async([document, self, generation] {
    SuggestionList list;
    for (const quenz::TDescriptionItem& item : document->database()->Transactions().GetDescriptions()) {
      Suggestion suggestion;
      suggestion.Type = static_cast<int32_t>(item.Type);
      suggestion.entryID = item.EntryID;
      suggestion.entryName = stringWithwstring(item.Name).trimmed();
      suggestion.words = Suggestion::splitWords(suggestion.entryName);
      suggestion.categoryID = item.CategoryID;
      suggestion.categoryImage = item.CategoryImage;
      suggestion.categoryName = stringWithwstring(item.CategoryName);
      list.append(std::move(suggestion));
    }
    runOnMainThread([self, generation, list = std::move(list)] {
      if (self) self->loadArrived(generation, list);
    });
  });
}

void DescriptionSearchController::loadArrived(uint64_t generation, SuggestionList suggestions) {
  if (generation != generation_) return;
  loadsInFlight_ = std::max(0, loadsInFlight_ - 1);
  suggestions_ = std::move(suggestions);
  // The search runs again for the text typed by now.
  updateSuggestions();
}

SuggestionList DescriptionSearchController::suggestionsForText(const QString& text) {
  if (!suggestions_) {
    if (loadsInFlight_ == 0) loadData();
    return {};
  }
  if (text.isEmpty()) return {};
  const QString query = text.trimmed();
  SuggestionList byName, byWord, byCategory;
  for (const Suggestion& suggestion : *suggestions_) {
    if (entryType_ >= 0 && entryType_ != suggestion.Type) continue;
    // The tests are ordered and exclusive, so a suggestion lands in one list at most. For "co",
    // Coffee comes first, then Iced coffee by its second word, then Lunch if its category is
    // Cooking.
    if (Suggestion::startsWith(suggestion.entryName, query)) {
      byName.append(suggestion);
    } else if (Suggestion::anyStartsWith(suggestion.words, query)) {
      byWord.append(suggestion);
    } else if (Suggestion::startsWith(suggestion.categoryName, query)) {
      byCategory.append(suggestion);
    }
  }
  const auto byEntryName = [](const Suggestion& a, const Suggestion& b) {
    return a.entryName.compare(b.entryName, Qt::CaseInsensitive) < 0;
  };
  // Each list is sorted by itself to keep that ranking; names equal but for case stay in the order
  // they were read.
  std::stable_sort(byName.begin(), byName.end(), byEntryName);
  std::stable_sort(byWord.begin(), byWord.end(), byEntryName);
  std::stable_sort(byCategory.begin(), byCategory.end(), byEntryName);
  return byName + byWord + byCategory;
}

void DescriptionSearchController::suggestionSelected(const Suggestion* suggestion) {
  SuggestionsWindowController::suggestionSelected(suggestion);
  if (suggestion && delegate_) delegate_->descriptionSuggested(*suggestion, parentTextField());
}

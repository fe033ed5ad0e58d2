/*
 * Keeps one candidate list per document and fills it through the subclass's loadData().
 * beginRead() hands out the current generation, and listArrived() ignores an answer whose
 * generation dropList() has since outdated. An accepted answer replaces the whole list before the
 * search runs again.
 */
#include "document_suggestions_controller.h"

#include <algorithm>

#include "notifications.h"

DocumentSuggestionsController::DocumentSuggestionsController(QObject* parent) : SuggestionsWindowController(parent) {}

void DocumentSuggestionsController::setDatabase(Document* document) {
  if (document == database_) return;
  disconnect(notifications_);
  database_ = document;
  if (document) {
    notifications_ = connect(document, &Document::posted, this, [this](const QString& name) {
      // Only a list that exists or is on its way is read again; the first request reads it anyway.
      if (name == kUpdateDataNotification && (suggestions_ || loadsInFlight_ > 0)) loadData();
    });
  }
  dropList();
}

void DocumentSuggestionsController::dropList() {
  suggestions_.reset();
  loadsInFlight_ = 0;
  ++generation_;
}

const SuggestionList* DocumentSuggestionsController::listOrRead() {
  if (suggestions_) return &*suggestions_;
  if (loadsInFlight_ == 0) loadData();
  return nullptr;
}

uint64_t DocumentSuggestionsController::beginRead() {
  ++loadsInFlight_;
  return generation_;
}

void DocumentSuggestionsController::listArrived(uint64_t generation, SuggestionList suggestions, bool lastOfAll) {
  if (generation != generation_) return;
  // With two reads under way an ordinary answer leaves 1; lastOfAll sets 0, since reads that gave
  // up never arrive to be counted down.
  loadsInFlight_ = lastOfAll ? 0 : std::max(0, loadsInFlight_ - 1);
  suggestions_ = std::move(suggestions);
  updateSuggestions();
}

// The part the category and description searches share: a candidate list read from one document on its
// work queue, read again after every update notification of the document while it exists or is on its way,
// and dropped for a new document; reads that arrive after such a change are worthless and ignored.
//
// Main thread only. The controller holds the document weakly.
#pragma once

#include <QPointer>
#include <cstdint>
#include <optional>

#include "document.h"
#include "suggestions_window_controller.h"

class DocumentSuggestionsController : public SuggestionsWindowController {
  Q_OBJECT

 public:
  explicit DocumentSuggestionsController(QObject* parent = nullptr);

  Document* database() const { return database_; }
  // A new document drops the list read from the previous one.
  void setDatabase(Document* document);

  // The candidates read from the document; none until the first read arrived.
  const std::optional<SuggestionList>& suggestions() const { return suggestions_; }

  // Starts a read of the candidates on the document's queue.
  virtual void loadData() = 0;

 protected:
  // Forgets the list and every read on its way (a new document, a new root).
  virtual void dropList();
  // The list to search, or nullptr until the first read arrived; starts that read unless one is on its way.
  const SuggestionList* listOrRead();
  // Counts a read as started; its answer is to go to listArrived() with the generation returned.
  uint64_t beginRead();
  // A read's answer: taken unless the list was dropped since it started; the search then runs again for
  // the text typed by now. `lastOfAll`: it answers every read still on its way.
  void listArrived(uint64_t generation, SuggestionList suggestions, bool lastOfAll);

 private:
  QPointer<Document> database_;
  QMetaObject::Connection notifications_;
  std::optional<SuggestionList> suggestions_;
  // Counts the changes of document (and root) that make reads still on their way worthless.
  uint64_t generation_ = 0;
  // Reads queued and not yet arrived: a keystroke starts no second one while one is on its way.
  int loadsInFlight_ = 0;
};

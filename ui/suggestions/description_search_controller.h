// Completes transaction descriptions: offers the descriptions already used on the document's transactions,
// each with the category it was used in, that match what the user types.
//
// The candidates are read from the document once, on its work queue, the first time the pop-up is asked
// for, and filtered in memory on every keystroke; the list is read again after every update notification
// of the document, so that it follows what was added and deleted. Until the first list arrives the pop-up
// stays hidden; when it arrives the search runs for the text typed by then.
//
// A chosen description goes out as descriptionSuggested(), to the owner of the field (the transaction form,
// the transactions outline).
//
// Main thread only (the reads run on the document's queue). The owner keeps the controller and the
// document alive while it uses them; the controller holds the document weakly.
#pragma once

#include <atomic>
#include <memory>

#include <QPointer>
#include <cstdint>
#include <optional>

#include "document.h"
#include "document_suggestions_controller.h"

class DescriptionSearchController : public DocumentSuggestionsController {
  Q_OBJECT

 public:
  explicit DescriptionSearchController(QObject* parent = nullptr);

  // The kind of descriptions offered: 0 expense, 1 income, 2 transfer, negative for every kind.
  int64_t entryType() const { return entryType_; }
  void setEntryType(int64_t type) { entryType_ = type; }

  // Reads the candidates, in the engine's order, on the document's queue.
  void loadData() override;

  // Descriptions whose name starts with the trimmed text, then those with a word that does, then those
  // whose category's name does; each group by name, ignoring case. Only descriptions of entryType.
  SuggestionList suggestionsForText(const QString& text) override;
  // Closes the pop-up, then sends descriptionSuggested() (nothing when none was selected).
  void suggestionSelected(const Suggestion* suggestion) override;

 Q_SIGNALS:
  // A description was chosen in `textField`'s pop-up. Never sent without a suggestion.
  void descriptionSuggested(const Suggestion& suggestion, QLineEdit* textField);

 protected:
  void dropList() override;

 private:
  int64_t entryType_ = 0;
  // The list is built in parts on the work queue; the newest build is the one that counts.
  uint64_t buildGeneration_ = 0;
  std::shared_ptr<std::atomic<uint64_t>> currentBuild_ = std::make_shared<std::atomic<uint64_t>>(0);
};

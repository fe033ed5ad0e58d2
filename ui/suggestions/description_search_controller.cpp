#include "description_search_controller.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>

#include "conversions.h"
#include "database.h"
#include "document.h"
#include "notifications.h"
#include "transaction.h"
#include "transactions.h"
#include "category.h"
#include "entry.h"

DescriptionSearchController::DescriptionSearchController(QObject* parent) : DocumentSuggestionsController(parent) {}

void DescriptionSearchController::dropList() {
  DocumentSuggestionsController::dropList();
  currentBuild_->store(++buildGeneration_);
}

namespace {

// The description list read in parts: each part is a block of its own on the work queue, so that an edit
// (its undo step, its write) goes between two parts instead of waiting for a million rows. The list shown
// meanwhile is the last one built.
struct DescriptionBuild {
  static constexpr size_t kPart = 10000;
  std::vector<const quenz::TBaseEntry*> rows;
  size_t next = 0;
  uint64_t transactionsGeneration = 0, textsGeneration = 0;
  // Category, then kind, then name (by character code, so case and accents count); the highest ID wins.
  std::map<uint64_t, std::map<uint32_t, std::map<std::u32string, uint64_t>>> names;

  void start(quenz::DataBase& db) {
    rows.clear();
    names.clear();
    next = 0;
    db.GetEntries(quenz::kTypeTransaction, quenz::kGroupTransactions, rows);
    transactionsGeneration = db.Generation(quenz::kGroupTransactions);
    textsGeneration = db.Generation(quenz::kGroupTexts);
  }
  // One part; false once every row is read. A change of the store between two parts starts it again.
  bool step(quenz::DataBase& db) {
    if (db.Generation(quenz::kGroupTransactions) != transactionsGeneration ||
        db.Generation(quenz::kGroupTexts) != textsGeneration)
      start(db);
    const size_t end = std::min(rows.size(), next + kPart);
    quenz::ITransactions& transactions = db.Transactions();
    for (; next < end; ++next) {
      const auto* t = dynamic_cast<const quenz::TTransactionRecord*>(rows[next]);
      if (t == nullptr || transactions.IsHidden(*t)) continue;
      std::u32string name = db.GetString(t->Data.NameID);
      if (name.empty()) continue;
      const uint32_t kind = t->Data.WithdrawAccountID == 0 ? 1 : t->Data.TargetAccountID == 0 ? 0 : 2;
      uint64_t& id = names[t->Categories.CategoryID][kind][std::move(name)];
      id = std::max(id, t->Header.ID);
    }
    return next < rows.size();
  }
  SuggestionList finish(quenz::DataBase& db) {
    SuggestionList list;
    for (const auto& [categoryID, kinds] : names) {
      // A category that no longer loads leaves its rows without a category name or icon.
      quenz::TCategory category;
      db.GetCategory(categoryID, category, true);
      const QString categoryName = stringWithwstring(category.Name);
      for (const auto& [kind, byName] : kinds) {
        for (const auto& [name, entryID] : byName) {
          Suggestion suggestion;
          suggestion.Type = static_cast<int32_t>(kind);
          suggestion.entryID = entryID;
          suggestion.entryName = stringWithwstring(name).trimmed();
          suggestion.words = Suggestion::splitWords(suggestion.entryName);
          suggestion.categoryID = category.Header.ID;
          suggestion.categoryImage = category.Data.ImageIndex;
          suggestion.categoryName = categoryName;
          list.append(std::move(suggestion));
        }
      }
    }
    return list;
  }
};

}  // namespace

void DescriptionSearchController::loadData() {
  Document* document = database();
  if (!document) return;
  const uint64_t documentGeneration = beginRead();
  QPointer<DescriptionSearchController> self(this);
  // A newer build (after the next change) makes this one give up.
  const uint64_t generation = ++buildGeneration_;
  std::shared_ptr<std::atomic<uint64_t>> current = currentBuild_;
  current->store(generation);
  auto build = std::make_shared<DescriptionBuild>();
  auto part = std::make_shared<std::function<void()>>();
  *part = [document, self, generation, documentGeneration, current, build, weakPart = std::weak_ptr<std::function<void()>>(part)] {
    if (*current != generation) return;
    quenz::DataBase& db = *document->database();
    if (build->step(db)) {
      if (auto next = weakPart.lock()) document->queue().async([next] { (*next)(); });
      return;
    }
    SuggestionList list = build->finish(db);
    runOnMainThread([self, documentGeneration, list = std::move(list)] {
      // The newest build arrived; older ones gave up on their way.
      if (self) self->listArrived(documentGeneration, list, true);
    });
  };
  document->queue().async([document, build, part] {
    build->start(*document->database());
    (*part)();
  });
}

SuggestionList DescriptionSearchController::suggestionsForText(const QString& text) {
  const SuggestionList* list = listOrRead();
  if (list == nullptr || text.isEmpty()) return {};
  const QString query = text.trimmed();
  SuggestionList byName, byWord, byCategory;
  for (const Suggestion& suggestion : *list) {
    if (entryType_ >= 0 && entryType_ != suggestion.Type) continue;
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
  std::stable_sort(byName.begin(), byName.end(), byEntryName);
  std::stable_sort(byWord.begin(), byWord.end(), byEntryName);
  std::stable_sort(byCategory.begin(), byCategory.end(), byEntryName);
  return byName + byWord + byCategory;
}

void DescriptionSearchController::suggestionSelected(const Suggestion* suggestion) {
  SuggestionsWindowController::suggestionSelected(suggestion);
  if (suggestion) Q_EMIT descriptionSuggested(*suggestion, parentTextField());
}

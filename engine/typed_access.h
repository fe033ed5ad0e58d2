#pragma once
// The typed reads, lists and saves over the untyped store, shared by the sources of the database class.
// Internal to the engine.
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "category.h"
#include "core_db.h"
#include "transaction.h"

namespace quenz::typed {

// The class the store holds entries of T as: T itself, but for transactions their record, of which the
// transactions it holds are all made (transaction.h). A copy of T is made from it.
template <class T>
struct StoredForm {
  using type = T;
};
template <>
struct StoredForm<TTransaction> {
  using type = TTransactionRecord;
};
template <class T>
using StoredFormOf = typename StoredForm<T>::type;

// The stored entry of the ID when it is one of the type, else null. The class is checked as well as the
// type code, so that a factory that registers another class under the code cannot make a copy slice.
template <class T>
const T* StoredAs(const TCoreDB& db, uint64_t id, uint32_t group, uint32_t type) {
  const TBaseEntry* e = db.GetEntry(id, group);
  if (e == nullptr || e->Header.Type != type) return nullptr;
  return dynamic_cast<const T*>(e);
}

inline const TCategory* StoredCategory(const TCoreDB& db, uint64_t id) {
  return StoredAs<TCategory>(db, id, kGroupMain, kTypeCategory);
}

// Tells that a walk up a parent chain has come round to an ID it met before, without keeping every ID:
// the ID remembered moves to the current one after 1, 2, 4, 8, ... steps (Brent), so a loop is noticed
// within a few rounds of it, however long the chain before it.
class LoopGuard {
 public:
  explicit LoopGuard(uint64_t start) : mark_(start) {}
  // False when the walk has returned to the remembered ID.
  bool Step(uint64_t next) {
    if (next == mark_) return false;
    if (++taken_ == span_) {
      mark_ = next;
      span_ *= 2;
      taken_ = 0;
    }
    return true;
  }

 private:
  uint64_t mark_;
  uint64_t span_ = 1;
  uint64_t taken_ = 0;
};

template <class T>
bool ListTyped(TCoreDB& db, uint32_t type, uint32_t group, std::vector<T>& out, bool loadTexts) {
  out.clear();
  std::vector<const TBaseEntry*> found;
  if (!db.GetEntries(type, group, found)) return false;
  out.reserve(found.size());
  for (const TBaseEntry* e : found) {
    const auto* typed = dynamic_cast<const StoredFormOf<T>*>(e);
    if (typed == nullptr) continue;
    out.emplace_back(*typed);
    if (loadTexts) out.back().LoadTexts(db);
  }
  return true;
}

template <class T>
bool ReadTyped(TCoreDB& db, uint64_t id, uint32_t type, uint32_t group, T& out, bool loadTexts) {
  const auto* stored = StoredAs<StoredFormOf<T>>(db, id, group, type);
  if (stored == nullptr) return false;
  if constexpr (std::is_same_v<T, StoredFormOf<T>>) {
    out = *stored;
  } else {
    out = T(*stored);
  }
  if (loadTexts) out.LoadTexts(db);
  return true;
}

template <class T>
uint64_t SaveTyped(TCoreDB& db, const T& entry) {
  std::unique_ptr<TBaseEntry> copy = std::make_unique<T>(entry);
  return db.SaveEntry(copy, db.Now());
}

template <class T>
uint64_t AddTyped(TCoreDB& db, const T& entry) {
  std::unique_ptr<TBaseEntry> copy = std::make_unique<T>(entry);
  return db.AddEntry(copy, 0, db.Now());
}

}  // namespace quenz::typed

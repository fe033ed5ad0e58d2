#pragma once
// Budgets and their filter records.
#include <cstdint>
#include <string>
#include <vector>

#include "entry.h"
#include "qdate.h"
#include "tagged.h"

namespace quenz {

// One filter item of a budget, stored as a child record of it.
class TBudgetFilter : public TBaseEntry {
 public:
  enum : uint8_t { kAccount = 0, kCategory = 1, kFamily = 2, kPayee = 3, kTag = 4, kProject = 5 };

  struct TData {
    static constexpr uint32_t kSize = 24;

    uint64_t BudgetID = 0;
    uint64_t ItemID = 0;
    bool Exclude = false;  // the item excludes instead of including
    uint8_t Kind = kAccount;

    void Write(ByteWriter& out) const;
    bool Read(ByteReader& in);
  };

  TData Data;

  TBudgetFilter() : TBaseEntry(kTypeBudgetFilter, 0, TData::kSize) {}

  void WriteData(ByteWriter& out) const override { Data.Write(out); }
  bool ReadData(ByteReader& in, uint32_t version) override;
  uint64_t GetParentID() const override { return Data.BudgetID; }
  uint32_t GetGroup() const override { return kGroupChildren; }
};

class TBudget : public TBaseEntry, public TTaggedEntry {
 public:
  struct TData {
    static constexpr uint32_t kSize = 72;

    uint64_t NameID = 0;
    uint64_t CommentID = 0;
    uint64_t CurrencyID = 0;
    double Amount = 0;  // planned per period, a positive figure
    uint32_t PeriodType = 0;
    bool FixedBegin = true;
    // Set once FixedBegin and FixedEnd carry their current meaning; older records get them fixed on reading.
    bool FixedFlagsSet = true;
    uint16_t Reserved1 = 0;
    QDate BeginDate;
    bool FixedEnd = false;
    QDate EndDate;
    bool Rollover = false;
    uint32_t Reserved2 = 0;
    bool IncludeIncomes = false;
    bool IncludeExpenses = true;
    bool IncludeTransfers = false;
    bool IncludeLoans = true;
    uint8_t Reserved3 = 0;
    bool ClearedOnly = true;
    bool CheckedOnly = false;
    bool UncheckedOnly = false;
    uint32_t Reserved4 = 0;

    TData();
    void Write(ByteWriter& out) const;
    bool Read(ByteReader& in);
  };

  TData Data;

  std::u32string Name;
  std::u32string Comment;
  // Loaded with the texts: the filter records whose item still exists; stored back as the budget's children.
  std::vector<TBudgetFilter> Filters;

  TBudget() : TBaseEntry(kTypeBudget, 1, TCategories::kSize + TData::kSize) {}

  void StoreTexts(TCoreDB& db) override;
  void DeleteTexts(TCoreDB& db) override;
  void ClearTexts() override;
  void WriteData(ByteWriter& out) const override;
  bool ReadData(ByteReader& in, uint32_t version) override;
  uint32_t GetGroup() const override { return kGroupMain; }
  void LoadTexts(TCoreDB& db) override;

 protected:
  void VisitTexts(const TextVisitor& visit) override {
    visit(Data.NameID, Name);
    visit(Data.CommentID, Comment);
  }

 private:
  // The evaluation state that loading builds from the filters and dates (the periods before and after
  // today, the first and last date, the first day of the week) and that clearing drops. Budget evaluation
  // fills these in; until it exists a budget loads only its texts, tags and filters.
  void LoadPeriods(TCoreDB& db);
  void ClearPeriods();
};

}  // namespace quenz

#pragma once
// Budgets and their filter records.
#include <cstdint>
#include <string>
#include <vector>

#include "entry.h"
#include "qdate.h"
#include "tagged.h"
#include "transaction.h"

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

// One period of a budget as its evaluation sees it.
struct TBudgetPeriod {
  QDate BeginDate;
  QDate EndDate;
  double Planned = 0;
  double Actual = 0;
  double Difference = 0;
  // The period overlaps the budget's own dates.
  bool InRange = false;
  // Copies of the transactions the period counted, with their Amount, Percent and Remainder.
  std::vector<TTransaction> Transactions;
};

class TBudget : public TBaseEntry, public TTaggedEntry {
 public:
  // Period types.
  enum : uint32_t {
    kCustom = 0,
    kDay = 1,
    kWeek = 2,
    kMonth = 3,
    kQuarter = 4,
    kYear = 5,
    kTwoWeeksEven = 6,
    kTwoWeeksOdd = 7,
    kTwoWeeks = 8,  // as kTwoWeeksEven
  };
  // The days that budget periods are walked over: 1970-01-01 to 2199-12-31, so that the dates of a damaged
  // record cannot make the period lists run to billions of entries.
  static constexpr int32_t kFirstPeriodDay = 0;
  static constexpr int32_t kLastPeriodDay = 84005;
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

  // Built when the texts are loaded and dropped with them; never stored.
  uint8_t FirstDayOfWeek = 0;  // 0 Monday .. 6 Sunday, from the database header
  // Both in date order. The last past period and the first future period are the one that holds today.
  std::vector<TBudgetPeriod> PastPeriods;
  std::vector<TBudgetPeriod> FuturePeriods;
  // The span of transactions the budget counts.
  QDate FirstDate;
  QDate LastDate;
  // Set by the budget evaluation of the database.
  double Forecast = 0;

  TBudget() : TBaseEntry(kTypeBudget, 1, TCategories::kSize + TData::kSize) {}

  void StoreTexts(TCoreDB& db) override;
  void DeleteTexts(TCoreDB& db) override;
  void ClearTexts() override;
  void WriteData(ByteWriter& out) const override;
  bool ReadData(ByteReader& in, uint32_t version) override;
  uint32_t GetGroup() const override { return kGroupMain; }
  void LoadTexts(TCoreDB& db) override;

  // An expense budget counts expenses and no incomes; every other budget is an income budget.
  bool IsExpense() const { return Data.IncludeExpenses && !Data.IncludeIncomes; }
  // The planned amount of one period with the sign of the budget's kind; 0 for a stored amount that is no
  // usable number.
  double SignedAmount() const;
  // The period of the budget's type that holds the date. Two-week periods take turns week by week without
  // regard to years, so that every day lies in exactly one of them; type 6 (and 8) begins in the weeks
  // whose Monday lies in an even week counted from the week of 1970-01-01, type 7 in the others. The
  // custom period is the budget's own dates in order, held within the days periods are walked over.
  void GetPeriod(QDate date, QDate& begin, QDate& end) const;

 protected:
  void VisitTexts(const TextVisitor& visit) override {
    visit(Data.NameID, Name);
    visit(Data.CommentID, Comment);
  }

 private:
  // The evaluation state that loading builds from the dates (the periods before and after today, the first
  // and last date, the first day of the week) and that clearing drops.
  void LoadPeriods(TCoreDB& db);
  void ClearPeriods();
};

}  // namespace quenz

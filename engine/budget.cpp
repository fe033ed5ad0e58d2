/*
 * Reads and writes the binary records of budgets and their filters, and moves a budget's texts,
 * tags and filters to and from the database. Write and Read must name the same fields in the same
 * order. StoreTexts turns Filters into child records; LoadTexts rebuilds them and then the
 * periods, and ClearTexts drops both.
 */
#include "budget.h"

#include <memory>

#include "core_db.h"

namespace quenz {

void TBudgetFilter::TData::Write(ByteWriter& out) const {
  out.U64(BudgetID);
  out.U64(ItemID);
  out.Bool(Exclude);
  out.U8(Kind);
  out.Zeros(6);
}

bool TBudgetFilter::TData::Read(ByteReader& in) {
  in.U64(BudgetID);
  in.U64(ItemID);
  in.Bool(Exclude);
  in.U8(Kind);
  in.Skip(6);
  return in.Ok();
}

// Decodes into a temporary, so a failed read leaves Data untouched. Kind is not range-checked
// here; the budget evaluation ignores kinds of 6 and above.
bool TBudgetFilter::ReadData(ByteReader& in, uint32_t version) {
  if (version != 0) return false;
  TData d;
  if (!d.Read(in)) return false;
  Data = d;
  return true;
}

// EndDate is computed from BeginDate, which must therefore stay declared before it. Both ends
// count, so the default span is 31 days.
TBudget::TData::TData() : BeginDate(QDate::Today()), EndDate(BeginDate + 30) {}

// The zero runs pad single flags to four bytes and bring the block to the 72 of kSize. Reserved
// fields are written back as held.
void TBudget::TData::Write(ByteWriter& out) const {
  out.U64(NameID);
  out.U64(CommentID);
  out.U64(CurrencyID);
  out.F64(Amount);
  out.U32(PeriodType);
  out.Bool(FixedBegin);
  out.Bool(FixedFlagsSet);
  out.U16(Reserved1);
  out.I32(BeginDate.Val);
  out.Bool(FixedEnd);
  out.Zeros(3);
  out.I32(EndDate.Val);
  out.Bool(Rollover);
  out.Zeros(3);
  out.U32(Reserved2);
  out.Bool(IncludeIncomes);
  out.Bool(IncludeExpenses);
  out.Bool(IncludeTransfers);
  out.Bool(IncludeLoans);
  out.U8(Reserved3);
  out.Bool(ClearedOnly);
  out.Bool(CheckedOnly);
  out.Bool(UncheckedOnly);
  out.U32(Reserved4);
}

bool TBudget::TData::Read(ByteReader& in) {
  in.U64(NameID);
  in.U64(CommentID);
  in.U64(CurrencyID);
  in.F64(Amount);
  in.U32(PeriodType);
  in.Bool(FixedBegin);
  in.Bool(FixedFlagsSet);
  in.U16(Reserved1);
  in.I32(BeginDate.Val);
  in.Bool(FixedEnd);
  in.Skip(3);
  in.I32(EndDate.Val);
  in.Bool(Rollover);
  in.Skip(3);
  in.U32(Reserved2);
  in.Bool(IncludeIncomes);
  in.Bool(IncludeExpenses);
  in.Bool(IncludeTransfers);
  in.Bool(IncludeLoans);
  in.U8(Reserved3);
  in.Bool(ClearedOnly);
  in.Bool(CheckedOnly);
  in.Bool(UncheckedOnly);
  in.U32(Reserved4);
  return in.Ok();
}

void TBudget::WriteData(ByteWriter& out) const {
  Categories.Write(out);
  Data.Write(out);
}

bool TBudget::ReadData(ByteReader& in, uint32_t version) {
  TCategories c;
  TData d;
  if (version == 1) {
    if (!c.Read(in) || !d.Read(in)) return false;
  } else if (version == 0) {
    // One 96-byte block with the categories inside and the flags spread out.
    in.U64(d.NameID);
    in.U64(d.CommentID);
    in.U64(d.CurrencyID);
    in.U64(c.CategoryID);
    in.U64(c.FamilyID);
    in.U64(c.PayeeID);
    in.F64(d.Amount);
    in.U32(d.PeriodType);
    in.Bool(d.FixedBegin);
    in.Skip(3);
    in.I32(d.BeginDate.Val);
    in.Bool(d.FixedEnd);
    in.Skip(3);
    in.I32(d.EndDate.Val);
    in.Bool(d.Rollover);
    in.Skip(3);
    in.U32(d.Reserved2);
    in.Bool(d.IncludeIncomes);
    in.Bool(d.IncludeExpenses);
    in.Bool(d.IncludeTransfers);
    in.Bool(d.IncludeLoans);
    in.U8(d.Reserved3);
    in.Bool(d.ClearedOnly);
    in.Bool(d.CheckedOnly);
    in.Bool(d.UncheckedOnly);
    in.Skip(4);
    if (!in.Ok()) return false;
    // The default is true, so it must be cleared for the correction below to run on this layout.
    d.FixedFlagsSet = false;
  } else {
    return false;
  }
  // Before the marker existed, budgets of regular periods had the fixed flags set without using them.
  if (!d.FixedFlagsSet) {
    // A monthly budget read with FixedBegin set loses it, and LoadPeriods then begins at the
    // database's start date. Custom budgets, type 0, keep their flags.
    if (d.PeriodType != 0) {
      d.FixedBegin = false;
      d.FixedEnd = false;
    }
    d.FixedFlagsSet = true;
  }
  // Assigned only after everything was read, so a failure above leaves the budget unchanged.
  Categories = c;
  Data = d;
  return true;
}

void TBudget::StoreTexts(TCoreDB& db) {
  TBaseEntry::StoreTexts(db);
  SaveTags(Header.ID, db);
  std::vector<std::unique_ptr<TBaseEntry>> list;
  for (TBudgetFilter& f : Filters) {
    // GetParentID returns this field, so it must carry this budget's ID even if the filter came
    // from another one.
    f.Data.BudgetID = Header.ID;
    list.push_back(std::make_unique<TBudgetFilter>(f));
  }
  db.ReplaceChildEntries(Header.ID, kTypeBudgetFilter, list);
}

void TBudget::DeleteTexts(TCoreDB& db) {
  TBaseEntry::DeleteTexts(db);
  DeleteTags(Header.ID, db);
  std::vector<std::unique_ptr<TBaseEntry>> none;
  db.ReplaceChildEntries(Header.ID, kTypeBudgetFilter, none);
}

// Emptying the periods matters too: QueryBudgets skips a budget without them, as its evaluation
// takes the last past and first future period.
void TBudget::ClearTexts() {
  TBaseEntry::ClearTexts();
  ClearTags();
  Filters.clear();
  ClearPeriods();
}

void TBudget::LoadTexts(TCoreDB& db) {
  TBaseEntry::LoadTexts(db);
  TTaggedEntry::LoadTags(Header.ID, db);
  Filters.clear();
  std::vector<const TBaseEntry*> children;
  db.GetChildEntries(Header.ID, kTypeBudgetFilter, children);
  for (const TBaseEntry* child : children) {
    // The cast relies on having asked for kTypeBudgetFilter only. A filter skipped here is also
    // absent from the list that a later StoreTexts writes.
    const auto* f = static_cast<const TBudgetFilter*>(child);
    // A filter whose item is gone filters nothing.
    if (db.HasEntry(f->Data.ItemID, kGroupMain)) Filters.push_back(*f);
  }
  LoadPeriods(db);
}

}  // namespace quenz

/*
 * Defines two kinds of entry, each with a fixed-size stored part, TData, and working fields kept
 * outside it. TData holds the IDs of the texts while the entry holds the strings, and VisitTexts
 * pairs the two. Both kinds live in kGroupMain, so an entry's type, not its group, tells an
 * account from an account group.
 */
#pragma once
// Accounts and account groups.
#include <cstdint>
#include <string>

#include "entry.h"
#include "sort_order.h"
#include "qdate.h"

namespace quenz {

class TAccount : public TOrderedEntry {
 public:
  struct TData {
    // Four 8-byte IDs, two 4-byte numbers, an 8-byte double, a 4-byte date and four single bytes:
    // 32 + 8 + 8 + 4 + 4 = 56. A field added to Write and Read changes this sum.
    static constexpr uint32_t kSize = 56;

    uint64_t NameID = 0;
    uint64_t CommentID = 0;
    uint64_t CurrencyID = 0;
    uint64_t GroupID = 0;  // 0 = none
    uint32_t ImageIndex = 0;
    uint32_t Reserved1 = 0;
    double InitialBalance = 0;
    QDate LastReconciliationDate;
    // When false, Accounts::GetTree leaves the account out unless the database header's ShowHidden
    // is set.
    bool Visible = true;
    uint8_t Reserved2 = 0;
    uint8_t Reserved3 = 0;
    uint8_t Reserved4 = 0;

    void Write(ByteWriter& out) const;
    bool Read(ByteReader& in);
  };

  TData Data;

  // Loaded or filled by the lists; never stored.
  std::u32string Code;
  // Accounts::GetTree sets it to InitialBalance plus the cleared sums up to today.
  double Balance = 0;
  double ClearedBalance = 0;
  double ExpectedIncome = 0;
  double ExpectedExpense = 0;
  bool HasGroup = false;
  uint32_t GroupImage = 0;
  bool DrawGroupImage = false;
  uint64_t TemplateID = 0;

  TAccount() : TOrderedEntry(kTypeAccount, 1, TData::kSize) {}

  // Also forgets the balances and the other fields the lists fill.
  void ClearTexts() override;
  void WriteData(ByteWriter& out) const override { Data.Write(out); }
  bool ReadData(ByteReader& in, uint32_t version) override;
  uint32_t GetGroup() const override { return kGroupMain; }

 protected:
  void VisitTexts(const TextVisitor& visit) override {
    visit(Data.NameID, Name);
    visit(Data.CommentID, Comment);
  }
};

class TAccGroup : public TOrderedEntry {
 public:
  struct TData {
    // Four 8-byte IDs and two 4-byte numbers: 32 + 8 = 40.
    static constexpr uint32_t kSize = 40;

    uint64_t Reserved0 = 0;
    uint64_t NameID = 0;
    uint64_t CommentID = 0;
    uint64_t CurrencyID = 0;  // the currency of the group's total
    uint32_t ImageIndex = 0;
    uint32_t Reserved1 = 0;

    void Write(ByteWriter& out) const;
    bool Read(ByteReader& in);
  };

  TData Data;


  TAccGroup() : TOrderedEntry(kTypeAccGroup, 1, TData::kSize) {}

  void WriteData(ByteWriter& out) const override { Data.Write(out); }
  bool ReadData(ByteReader& in, uint32_t version) override;
  uint32_t GetGroup() const override { return kGroupMain; }

 protected:
  void VisitTexts(const TextVisitor& visit) override {
    visit(Data.NameID, Name);
    visit(Data.CommentID, Comment);
  }
};

}  // namespace quenz

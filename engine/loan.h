#pragma once
// Loans: an amount borrowed or lent, repaid by the transactions that name the loan.
#include <cstdint>
#include <string>
#include <vector>

#include "entry.h"
#include "qdate.h"
#include "tagged.h"
#include "transaction.h"

namespace quenz {

class TLoan : public TBaseEntry, public TTaggedEntry {
 public:
  struct TData {
    static constexpr uint32_t kSize = 96;

    uint64_t NameID = 0;
    uint64_t CommentID = 0;
    uint64_t Reserved1 = 0;
    uint64_t Reserved2 = 0;
    uint64_t TransactionID = 0;  // the loan's own opening transaction
    bool Borrowed = true;        // clear: lent
    double Reserved3 = 0;
    double Amount = 0;
    uint8_t Reserved4 = 1;
    uint64_t Reserved5 = 0;
    uint32_t Reserved6 = 12;
    uint8_t Reserved7 = 1;
    uint8_t Reserved8 = 0;
    QDate BeginDate;
    QDate EndDate;

    TData();
    void Write(ByteWriter& out) const;
    bool Read(ByteReader& in);
  };

  TData Data;

  std::u32string Name;
  std::u32string Comment;
  // Results of evaluating the loan; never stored.
  double Balance = 0;
  double Paid = 0;
  double Remaining = 0;
  // Copies of the transactions that name the loan, with their Amount, Percent and Remainder.
  std::vector<TTransaction> Transactions;

  TLoan() : TBaseEntry(kTypeLoan, 2, TCategories::kSize + TData::kSize) {}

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
};

}  // namespace quenz

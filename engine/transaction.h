#pragma once
// Transactions and scheduled transactions. A transaction moves an amount out of one account, into one, or
// between two, each side in its own account's currency. A scheduled transaction is the pattern from which
// the scheduler makes its occurrences.
#include <cstdint>
#include <string>

#include "entry.h"
#include "qdate.h"
#include "schedule.h"
#include "tagged.h"
#include "text.h"

namespace quenz {

// What the store holds of a transaction: the header, the categories and the stored block, nothing else.
// A database is mostly transactions, and their texts, tags and the figures the queries fill in are empty
// in every stored one: a record read from a file takes only the room of what the file holds. Copies to
// work on are TTransaction, which adds that loaded state; the store also holds TTransaction objects (a
// saved copy stays one), so that whoever reads a stored transaction reads it as a TTransactionRecord.
class TTransactionRecord : public TBaseEntry {
 public:
  // The stored block, after the categories.
  struct TData {
    static constexpr uint32_t kSize = 136;

    // In memory the fields that a walk over all the transactions reads (the query index's) come first, in
    // the record's first cache lines, so that the walk reads half the bytes; the stored order is Write's.
    QDate Date = QDate::Today();
    QTime Time = QTime::Now();  // orders the transactions of one day
    uint64_t WithdrawAccountID = 0;  // 0: none (an income)
    uint64_t TargetAccountID = 0;    // 0: none (an expense)
    double WithdrawAmount = 0;  // in the withdraw account's currency
    double TargetAmount = 0;    // in the target account's currency
    uint8_t Cleared = 1;
    bool CustomCheckBox = false;
    bool bSMS = false;
    uint8_t Reserved2 = 0;
    uint32_t Reserved3 = 0;
    uint64_t SplitID = 0;
    uint64_t LoanID = 0;
    uint64_t NameID = 0;
    uint64_t CommentID = 0;
    uint64_t CustomText1ID = 0;
    uint64_t CustomText2ID = 0;
    uint64_t CurrencyID = 0;
    uint64_t FileLinksID = 0;
    double Quantity = 1.0;
    double Amount = 0;  // kept with the record; not the display amount of a query
    double Tax = 0;

    TData() = default;
    explicit TData(TForReading) : Date(), Time() {}

    void Write(ByteWriter& out) const;
    bool Read(ByteReader& in);
  };

  static constexpr uint32_t kVersion = 1;
  static constexpr uint32_t kDataSize = TCategories::kSize + TData::kSize;
  // Version 0 kept the categories inside one block, family before category.
  static constexpr uint32_t kOldBlockSize = 160;

  // The data block before the categories in memory, for the same reason (stored after them).
  TData Data;
  TCategories Categories;

  TTransactionRecord() : TBaseEntry(kTypeTransaction, kVersion, kDataSize) {}
  explicit TTransactionRecord(TForReading reading)
      : TBaseEntry(kTypeTransaction, kVersion, kDataSize), Data(reading) {}

  // A record has no texts or tags in memory to store, clear or load: those operations leave it as it is.
  void DeleteTexts(TCoreDB& db) override;
  void ResetTextIDs() override;
  void WriteData(ByteWriter& out) const override;
  bool ReadData(ByteReader& in, uint32_t version) override;
  uint32_t GetGroup() const override { return kGroupTransactions; }

  bool IsTransfer() const { return Data.WithdrawAccountID != 0 && Data.TargetAccountID != 0; }

 protected:
  TTransactionRecord(uint32_t type, uint32_t version, uint32_t dataSize) : TBaseEntry(type, version, dataSize) {}

  // The current categories and data blocks.
  bool ReadBlocks(ByteReader& in);
  // The single block of layout version 0.
  bool ReadOldBlock(ByteReader& in);
};

class TTransaction : public TTransactionRecord, public TTagList {
 public:
  // Empty in every stored transaction: the texts live in the text table (see text.h).
  TText Name;
  TText Comment;
  TText CustomText1;
  TText CustomText2;
  TText FileLinks;

  // In memory only: filled by queries and the scheduler.
  double Amount = 0;  // signed, in the display currency of the query
  double Balance = 0;
  double ExRate = 1.0;  // the rate when it cannot be derived from the two amounts
  uint64_t ScheduleID = 0;  // the scheduled transaction it comes from
  double Percent = 0;
  double Remainder = 0;
  bool IsGhost = false;  // an occurrence not posted yet
  bool IsGhostSchedule = false;  // its schedule is never posted
  bool Import = false;

  TTransaction() = default;
  // A copy to work on of a stored transaction: all of it when the store holds a TTransaction, else the
  // record with empty loaded state (which is all a stored TTransaction keeps besides).
  explicit TTransaction(const TTransactionRecord& stored);
  TTransaction(const TTransaction&) = default;
  TTransaction(TTransaction&&) = default;
  TTransaction& operator=(const TTransaction&) = default;
  TTransaction& operator=(TTransaction&&) = default;

  void StoreTexts(TCoreDB& db) override;
  void ClearTexts() override;
  void LoadTexts(TCoreDB& db) override;

  void ClearCategories() { Categories = TCategories{}; }

  // The linked amounts (amount = price x quantity; target = withdrawn x rate). Each setter recomputes the
  // linked value edited least recently, by the edit order shared by all transactions (amount_rules.h).
  double GetPrice() const;
  double GetExchangeRate() const;
  void SetPrice(double price);
  void SetQuantity(double quantity);
  void SetAmount(double amount);
  void SetWithdrawAmount(double amount);
  void SetTargetAmount(double amount);
  void SetExchangeRate(double rate);
  void ApplyTemplate(const TTransaction& pattern, bool overwrite);

 protected:
  TTransaction(uint32_t type, uint32_t version, uint32_t dataSize) : TTransactionRecord(type, version, dataSize) {}

  void VisitTexts(const TextVisitor& visit) override;

 private:
  // The amount on the side that has an account.
  double AccountSideAmount() const;
  // Stores the outcome of one edit and moves its code in the edit order; refused when any value is not a
  // finite number.
  void Commit(int code, double withdraw, double target, double quantity, double rate);
};

class TScheduledTransaction : public TTransaction {
 public:
  static constexpr uint32_t kVersion = 2;
  static constexpr uint32_t kDataSize = TSchedule::kSize + TTransaction::kDataSize;

  TSchedule Schedule;

  TScheduledTransaction() : TTransaction(kTypeScheduledTransaction, kVersion, kDataSize) {}

  void WriteData(ByteWriter& out) const override;
  bool ReadData(ByteReader& in, uint32_t version) override;
  uint32_t GetGroup() const override { return kGroupMain; }

  // An occurrence: data, categories, tags and texts, access from this schedule; out's ID stays. Without
  // keepTextIDs out's text IDs are 0, so that storing it makes text entries of its own.
  void MakeTransaction(TTransaction& out, bool keepTextIDs) const;
  // Takes over a transaction's data, categories, tags, texts and access; ID and Schedule stay. The text IDs
  // stay this entry's own: sharing text entries with the transaction would let deleting either one destroy
  // the other's texts.
  void AssignTransaction(const TTransaction& transaction);
};

}  // namespace quenz

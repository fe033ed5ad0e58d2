#pragma once
// A split bundles several transactions into one (for example the lines of one receipt). Membership is
// stored only in the members: each names the split in its SplitID.
#include <cstdint>
#include <string>
#include <vector>

#include "entry.h"
#include "qdate.h"
#include "transaction.h"

namespace quenz {

class TSplit : public TBaseEntry {
 public:
  struct TData {
    static constexpr uint32_t kSize = 72;

    QDate Date = QDate::Today();  // the date of all members
    QTime Time = QTime::Now();    // their time
    uint64_t AccountID = 0;
    uint64_t NameID = 0;
    uint64_t CommentID = 0;
    uint64_t ExtraText1ID = 0;
    uint64_t ExtraText2ID = 0;
    uint8_t Reserved1 = 0;
    uint64_t ExtraText3ID = 0;
    uint8_t Cleared = 1;
    uint32_t DocumentNumber = 0;  // of the receipt the split was made from

    TData() = default;
    explicit TData(TForReading) : Date(), Time() {}

    void Write(ByteWriter& out) const;
    bool Read(ByteReader& in);
  };

  static constexpr uint32_t kVersion = 0;

  TData Data;

  std::u32string Name;
  std::u32string Comment;
  std::u32string ExtraText1;
  std::u32string ExtraText2;
  std::u32string ExtraText3;

  // In memory only.
  std::vector<TTransaction> Transactions;  // the members, for saving a whole split at once
  double Total = 0;  // the receipt total of an imported split
  bool Marked = false;

  TSplit() : TBaseEntry(kTypeSplit, kVersion, TData::kSize) {}
  explicit TSplit(TForReading reading) : TBaseEntry(kTypeSplit, kVersion, TData::kSize), Data(reading) {}

  void ClearTexts() override;
  void WriteData(ByteWriter& out) const override;
  bool ReadData(ByteReader& in, uint32_t version) override;
  uint32_t GetGroup() const override { return kGroupMain; }

 protected:
  void VisitTexts(const TextVisitor& visit) override;
};

}  // namespace quenz

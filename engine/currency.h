#pragma once
// Currencies and the exchange rates between pairs of them.
#include <array>
#include <cstdint>
#include <string>

#include "entry.h"
#include "qdate.h"

namespace quenz {

class TCurrency : public TBaseEntry {
 public:
  struct TData {
    static constexpr uint32_t kSize = 32;

    uint64_t SymbolID = 0;
    uint64_t NameID = 0;
    uint32_t ImageIndex = 0;
    bool AlignRight = false;  // the symbol follows the amount
    uint8_t Decimals = 2;
    bool Enabled = true;
    bool Default = false;  // built in; the currency list keeps it
    bool UpdateExRates = false;
    std::array<uint8_t, 3> Code{};  // one byte per letter, zero-padded
    uint32_t Reserved1 = 0;

    void Write(ByteWriter& out) const;
    bool Read(ByteReader& in);
  };

  TData Data;

  std::u32string Name;
  std::u32string Symbol;

  TCurrency() : TBaseEntry(kTypeCurrency, 0, TData::kSize) {}

  // The code up to its first zero byte.
  std::u32string GetCode() const;
  // Keeps up to three characters of U+0001..U+00FF, one byte each; the first character outside that range
  // ends the code, because a byte cannot hold it and its low byte would spell another letter.
  void SetCode(const std::u32string& code);

  void WriteData(ByteWriter& out) const override { Data.Write(out); }
  bool ReadData(ByteReader& in, uint32_t version) override;
  uint32_t GetGroup() const override { return kGroupMain; }

 protected:
  void VisitTexts(const TextVisitor& visit) override {
    visit(Data.NameID, Name);
    visit(Data.SymbolID, Symbol);
  }
};

class TExRate : public TBaseEntry {
 public:
  struct TData {
    static constexpr uint32_t kSize = 32;

    uint64_t FirstCurrencyID = 0;
    uint64_t SecondCurrencyID = 0;
    double Rate = 1.0;  // units of the second currency worth one unit of the first
    QDate Date;         // the day the rate was set
    uint32_t Reserved1 = 0;

    void Write(ByteWriter& out) const;
    bool Read(ByteReader& in);
  };

  TData Data;

  TExRate() : TBaseEntry(kTypeExRate, 0, TData::kSize) {}

  void WriteData(ByteWriter& out) const override { Data.Write(out); }
  bool ReadData(ByteReader& in, uint32_t version) override;
  uint32_t GetGroup() const override { return kGroupExRates; }
};

}  // namespace quenz

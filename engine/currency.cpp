/*
 * Converts currencies and exchange rates to and from their stored records, and a currency's code
 * to and from text. The fields carry no tags, so each Read must take them in exactly the order and
 * width of its Write; a currency adds up to 8+8+4+5+3+4 = 32 bytes, its kSize.
 */
#include "currency.h"

namespace quenz {

void TCurrency::TData::Write(ByteWriter& out) const {
  out.U64(SymbolID);
  out.U64(NameID);
  out.U32(ImageIndex);
  out.Bool(AlignRight);
  out.U8(Decimals);
  out.Bool(Enabled);
  out.Bool(Default);
  out.Bool(UpdateExRates);
  out.Bytes(Code.data(), Code.size());
  out.U32(Reserved1);
}

bool TCurrency::TData::Read(ByteReader& in) {
  in.U64(SymbolID);
  in.U64(NameID);
  in.U32(ImageIndex);
  in.Bool(AlignRight);
  in.U8(Decimals);
  in.Bool(Enabled);
  in.Bool(Default);
  in.Bool(UpdateExRates);
  in.Bytes(Code.data(), Code.size());
  in.U32(Reserved1);
  return in.Ok();
}

bool TCurrency::ReadData(ByteReader& in, uint32_t version) {
  if (version != 0) return false;
  // Reading into a local copy leaves Data untouched when the record is cut short.
  TData d;
  if (!d.Read(in)) return false;
  Data = d;
  return true;
}

std::u32string TCurrency::GetCode() const {
  std::u32string code;
  for (uint8_t c : Data.Code) {
    if (c == 0) break;
    code.push_back(c);
  }
  return code;
}

void TCurrency::SetCode(const std::u32string& code) {
  // Without clearing first, setting "AB" over "USD" would leave "ABD".
  Data.Code.fill(0);
  for (size_t i = 0; i < Data.Code.size() && i < code.size(); ++i) {
    if (code[i] == 0 || code[i] > 0xFF) break;
    Data.Code[i] = static_cast<uint8_t>(code[i]);
  }
}

void TExRate::TData::Write(ByteWriter& out) const {
  out.U64(FirstCurrencyID);
  out.U64(SecondCurrencyID);
  out.F64(Rate);
  // Signed, because days before 1970 are negative: 1900-01-01 is -25567.
  out.I32(Date.Val);
  out.U32(Reserved1);
}

bool TExRate::TData::Read(ByteReader& in) {
  in.U64(FirstCurrencyID);
  in.U64(SecondCurrencyID);
  in.F64(Rate);
  in.I32(Date.Val);
  in.U32(Reserved1);
  return in.Ok();
}

bool TExRate::ReadData(ByteReader& in, uint32_t version) {
  if (version != 0) return false;
  TData d;
  if (!d.Read(in)) return false;
  Data = d;
  return true;
}

}  // namespace quenz

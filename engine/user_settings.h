#pragma once
// The per-user settings block: the owner's lives in the database header, each other user's in the user
// record, and the current user's in the open database.
#include <cstdint>

#include "bytes.h"
#include "qdate.h"

namespace quenz {

struct TDBUserSettings {
  static constexpr uint32_t kSize = 24;

  uint64_t DefaultCurrencyID = 0;
  uint64_t DefaultAccountID = 0;
  // The saved period.
  QDate BeginDate = QDate::Today();
  QDate EndDate = BeginDate;

  void Write(ByteWriter& out) const {
    out.U64(DefaultCurrencyID);
    out.U64(DefaultAccountID);
    out.I32(BeginDate.Val);
    out.I32(EndDate.Val);
  }
  bool Read(ByteReader& in) {
    in.U64(DefaultCurrencyID);
    in.U64(DefaultAccountID);
    in.I32(BeginDate.Val);
    in.I32(EndDate.Val);
    return in.Ok();
  }
};

}  // namespace quenz

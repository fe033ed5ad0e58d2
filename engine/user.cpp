/*
 * Converts a user's data to and from its stored bytes; Write and Read must keep the same field
 * order and widths, padding included.
 */
#include "user.h"

namespace quenz {

void TUser::TData::Write(ByteWriter& out) const {
  out.U64(NameID);
  out.U64(CommentID);
  out.U64(PasswordID);
  out.U64(HintID);
  out.U8(Reserved1);
  out.Zeros(3);
  out.U32(Reserved2);
  UserSettings.Write(out);
}

bool TUser::TData::Read(ByteReader& in) {
  in.U64(NameID);
  in.U64(CommentID);
  in.U64(PasswordID);
  in.U64(HintID);
  in.U8(Reserved1);
  in.Skip(3);
  in.U32(Reserved2);
  UserSettings.Read(in);
  return in.Ok();
}

bool TUser::ReadData(ByteReader& in, uint32_t version) {
  if (version != 0) return false;
  // Reading into a local keeps Data unchanged when the read fails.
  TData d;
  if (!d.Read(in)) return false;
  Data = d;
  return true;
}

}  // namespace quenz

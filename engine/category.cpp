/*
 * Turns a category's fixed fields into 32 little-endian bytes and back, both ways in the same
 * order.
 */
#include "category.h"

#include "core_db.h"
#include "sort_order.h"

namespace quenz {

void TCategory::TData::Write(ByteWriter& out) const {
  out.U64(NameID);
  out.U64(CommentID);
  out.U64(RootID);
  out.U32(ImageIndex);
  out.U32(Reserved1);
}

bool TCategory::TData::Read(ByteReader& in) {
  in.U64(NameID);
  in.U64(CommentID);
  in.U64(RootID);
  in.U32(ImageIndex);
  in.U32(Reserved1);
  // One failed read fails all later ones.
  return in.Ok();
}

bool TCategory::ReadData(ByteReader& in, uint32_t version) {
  if (version != 0) return false;
  // Read aside first, so a short record leaves Data unchanged.
  TData d;
  if (!d.Read(in)) return false;
  Data = d;
  return true;
}

}  // namespace quenz

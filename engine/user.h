/*
 * Defines the stored form of a user as a fixed data block that refers to its texts by ID, with the
 * texts held beside it. ReadData fills the block alone, and VisitTexts pairs each ID with its
 * string.
 */
#pragma once
// Users other than the owner: their password, hint and own settings.
#include <cstdint>
#include <string>

#include "entry.h"
#include "db_header.h"

namespace quenz {

class TUser : public TBaseEntry {
 public:
  struct TData {
    // Must match what Write emits: 32 bytes of IDs, 1 reserved, 3 of padding, 4 reserved and 24 of
    // settings.
    static constexpr uint32_t kSize = 64;

    uint64_t NameID = 0;
    uint64_t CommentID = 0;
    uint64_t PasswordID = 0;
    uint64_t HintID = 0;  // the hint shown for the password
    uint8_t Reserved1 = 0;
    uint32_t Reserved2 = 0;
    TDBUserSettings UserSettings;

    void Write(ByteWriter& out) const;
    bool Read(ByteReader& in);
  };

  TData Data;

  std::u32string Name;
  std::u32string Comment;
  std::u32string Password;
  std::u32string Hint;

  TUser() : TBaseEntry(kTypeUser, 0, TData::kSize) {}

  void WriteData(ByteWriter& out) const override { Data.Write(out); }
  bool ReadData(ByteReader& in, uint32_t version) override;
  uint32_t GetGroup() const override { return kGroupUsers; }

 protected:
  void VisitTexts(const TextVisitor& visit) override {
    visit(Data.NameID, Name);
    visit(Data.CommentID, Comment);
    visit(Data.PasswordID, Password);
    visit(Data.HintID, Hint);
  }
};

}  // namespace quenz

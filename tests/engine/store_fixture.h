/*
 * Keeps entries by type number, group and ID, and turns them into bytes and back. Both entry
 * classes have a body of 12 bytes, which WriteData and ReadData must lay out alike. A test fills
 * the store through Save or SaveNamed, takes its bytes from Stream or Changes, and gives such
 * bytes to Load. The Put functions build records without going through a store, so a test can
 * choose IDs, stamps and sizes freely.
 */
#pragma once
// A bare entry store with two small entry classes of its own, so that store behaviour can be tested apart
// from the record classes: a named entry with one text (group 0) and a child record (group 4).
#include <memory>
#include <string>
#include <vector>

#include "core_db.h"
#include "streams.h"

namespace quenz::testing {

constexpr uint32_t kTypeNamed = 900;
constexpr uint32_t kTypeChild = 901;

class NamedEntry : public TBaseEntry {
 public:
  uint64_t NameID = 0;
  uint32_t Value = 0;
  std::u32string Name;

  // The 12 is the body size, 8 bytes of NameID and 4 of Value, and has to change together with
  // WriteData and ReadData.
  NamedEntry() : TBaseEntry(kTypeNamed, 0, 12) {}
  NamedEntry(std::u32string name, uint32_t value) : NamedEntry() {
    Name = std::move(name);
    Value = value;
  }
  void WriteData(ByteWriter& out) const override {
    out.U64(NameID);
    out.U32(Value);
  }
  // A version other than 0 is refused before a byte is read. A body that is too short shows up in
  // Ok, which stays false after one failed read.
  bool ReadData(ByteReader& in, uint32_t version) override {
    if (version != 0) return false;
    in.U64(NameID);
    in.U32(Value);
    return in.Ok();
  }
  uint32_t GetGroup() const override { return kGroupMain; }

 protected:
  // Ties the ID in the record to the text in memory; WriteData writes the ID alone.
  void VisitTexts(const TextVisitor& visit) override { visit(NameID, Name); }
};

class ChildEntry : public TBaseEntry {
 public:
  uint64_t ParentID = 0;
  uint32_t Value = 0;

  ChildEntry() : TBaseEntry(kTypeChild, 0, 12) {}
  ChildEntry(uint64_t parent, uint32_t value) : ChildEntry() {
    ParentID = parent;
    Value = value;
  }
  void WriteData(ByteWriter& out) const override {
    out.U64(ParentID);
    out.U32(Value);
  }
  bool ReadData(ByteReader& in, uint32_t version) override {
    if (version != 0) return false;
    in.U64(ParentID);
    in.U32(Value);
    return in.Ok();
  }
  uint64_t GetParentID() const override { return ParentID; }
  uint32_t GetGroup() const override { return kGroupChildren; }
};

class TestStore : public TCoreDB {
 public:
  // Types unknown here go to the registered ones, so a test can also save a record such as TTag.
  std::unique_ptr<TBaseEntry> CreateEntry(uint32_t type) override {
    if (type == kTypeNamed) return std::make_unique<NamedEntry>();
    if (type == kTypeChild) return std::make_unique<ChildEntry>();
    return CreateRegisteredEntry(type);
  }
  // Asks a throwaway entry, so that the group is stated in the class alone. A type that cannot be
  // created gives 0, which is also the number of the main group.
  uint32_t GetTypeGroup(uint32_t type) override {
    auto e = CreateEntry(type);
    return e ? e->GetGroup() : 0;
  }
  void GetSortOrder(uint64_t, uint32_t&, bool&) override {}

  uint64_t Save(std::unique_ptr<TBaseEntry> e, uint64_t stamp) { return SaveEntry(e, stamp); }
  // An id of 0 saves a new entry, another one saves under that ID. A stamp of 0 stands for the
  // current time and so cannot itself be stored this way.
  uint64_t SaveNamed(std::u32string name, uint32_t value, uint64_t id = 0, uint64_t stamp = 0) {
    auto e = std::make_unique<NamedEntry>(std::move(name), value);
    e->Header.ID = id;
    return Save(std::move(e), stamp ? stamp : Now());
  }
  // The cast is unchecked: the ID must be that of a NamedEntry, not of another type in the main
  // group.
  const NamedEntry* Named(uint64_t id) const {
    return static_cast<const NamedEntry*>(GetEntry(id, kGroupMain));
  }
  std::u32string NameOf(uint64_t id) const {
    std::u32string s;
    if (const NamedEntry* e = Named(id)) GetText(e->NameID, s);
    return s;
  }
  std::vector<uint8_t> Stream() {
    OutputStream out;
    WriteEntries(out);
    return out.TakeBuffer();
  }
  std::vector<uint8_t> Changes() {
    OutputStream out;
    WriteChanges(out);
    return out.TakeBuffer();
  }
  bool Load(std::vector<uint8_t> bytes, bool reset = false) {
    InputStream in;
    in.AttachBuffer(std::move(bytes));
    return LoadEntries(in, reset);
  }
};

// Record-stream builders for hand-made (also damaged) input.
inline void PutHeader(std::vector<uint8_t>& out, const THeader& h) {
  ByteWriter w;
  h.Write(w);
  out.insert(out.end(), w.Bytes().begin(), w.Bytes().end());
}

// SecondaryType holds the body version for a live record, but the type of the deleted entry for a
// deletion, as PutDeletion uses it.
inline THeader MakeHeader(uint64_t id, uint64_t stamp, uint32_t type, uint32_t version, uint32_t size) {
  THeader h;
  h.ID = id;
  h.LastModDate = stamp;
  h.Type = type;
  h.SecondaryType = version;
  h.Size = size;
  return h;
}

inline void PutNamed(std::vector<uint8_t>& out, uint64_t id, uint64_t stamp, uint64_t nameID, uint32_t value) {
  PutHeader(out, MakeHeader(id, stamp, kTypeNamed, 0, 12));
  ByteWriter w;
  w.U64(nameID);
  w.U32(value);
  out.insert(out.end(), w.Bytes().begin(), w.Bytes().end());
}

// A deletion has no body, hence the size 0.
inline void PutDeletion(std::vector<uint8_t>& out, uint64_t id, uint64_t stamp, uint32_t deletedType) {
  PutHeader(out, MakeHeader(id, stamp, kTypeDeleted, deletedType, 0));
}

}  // namespace quenz::testing

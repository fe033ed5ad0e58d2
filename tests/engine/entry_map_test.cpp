/*
 * Drives TEntryMap and a std::map model through the same seeded random changes and compares their
 * answers. The model keeps raw pointers to the entries the map owns, so a comparison checks keys,
 * order and that each entry stays at its address. Every case runs three phases on one pair: 6000
 * mixed steps, the erasure of nine keys in ten followed by putting them back, then lookups at edge
 * keys. A separate test covers subscripting and clearing.
 */
#include "entry_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "entry.h"

namespace {

using namespace quenz;

std::unique_ptr<TBaseEntry> Text(uint64_t id) {
  auto e = std::make_unique<TStringEntry>(std::u32string(1, U'a'));
  e->Header.ID = id;
  return e;
}

// The map must answer exactly as an ordered map of the same keys, whatever mix of appends, inserts in the
// middle and erasures built it (blocks split, empty out and join along the way).
void ExpectSame(const TEntryMap& map, const std::map<uint64_t, const TBaseEntry*>& model) {
  ASSERT_EQ(map.size(), model.size());
  ASSERT_EQ(map.empty(), model.empty());
  auto m = model.begin();
  for (const auto& [id, entry] : map) {
    // Stops before m is dereferenced, should the map yield more pairs than its size() says.
    ASSERT_NE(m, model.end());
    ASSERT_EQ(id, m->first);
    ASSERT_EQ(entry.get(), m->second) << "entries never move";
    ++m;
  }
  auto r = model.rbegin();
  for (auto it = map.rbegin(); it != map.rend(); ++it, ++r) ASSERT_EQ(it->first, r->first);
}

TEST(EntryMap, AnswersAsAnOrderedMapUnderEveryMixOfChanges) {
  struct Case {
    const char* name;
    int appendPercent;  // the rest are random keys
    int erasePercent;
    // Zero only works with 100 percent appends and no erasures: a random key is taken modulo this
    // value.
    uint64_t keyRange;
  };
  const Case cases[] = {
      {"appends only, as a file loads", 100, 0, 0},
      {"random inserts", 0, 0, 1u << 20},
      {"inserts and many erasures", 0, 45, 4000},
      {"mixed, dense keys", 50, 30, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 random(7);
    TEntryMap map;
    std::map<uint64_t, const TBaseEntry*> model;
    uint64_t next = 1;
    for (int step = 0; step < 6000; ++step) {
      const int roll = static_cast<int>(random() % 100);
      if (roll < c.erasePercent && !model.empty()) {
        const uint64_t key = random() % (c.keyRange + 1);
        auto at = model.lower_bound(key);
        // Takes the first held key at or above the random one, wrapping to the lowest: with 3 and
        // 8 held, 5 erases 8 and 9 erases 3.
        if (at == model.end()) at = model.begin();
        const uint64_t id = at->first;
        model.erase(at);
        // Even steps erase by key, odd ones by iterator, so both forms meet the same block shapes.
        if (step % 2 == 0) {
          ASSERT_EQ(map.erase(id), 1u);
        } else {
          map.erase(map.find(id));
        }
        ASSERT_EQ(map.erase(id), 0u);
      } else {
        const bool append = static_cast<int>(random() % 100) < c.appendPercent;
        // An append lands 1 to 3 above the highest key, leaving gaps of up to two; an empty model
        // starts at 1.
        const uint64_t id = append ? (model.empty() ? next : model.rbegin()->first + 1 + random() % 3)
                                   : 1 + random() % c.keyRange;
        auto entry = Text(id);
        const TBaseEntry* raw = entry.get();
        const auto [it, inserted] = map.emplace(id, std::move(entry));
        ASSERT_EQ(inserted, model.count(id) == 0);
        ASSERT_EQ(it->first, id);
        // For a duplicate key the model keeps its old pointer, so the next check proves that the
        // map kept the old entry too.
        if (inserted) model[id] = raw;
        ASSERT_EQ(it->second.get(), model[id]);
      }
      if (step % 500 == 0) ExpectSame(map, model);
    }
    ExpectSame(map, model);

    // Erasing nine in ten leaves sparse blocks that join their neighbours; every key held must still be
    // found and every other one inserted afresh.
    std::vector<uint64_t> held;
    for (const auto& [id, entry] : model) held.push_back(id);
    std::shuffle(held.begin(), held.end(), random);
    // Multiplies before dividing, so 15 keys give 135 / 10 = 13 erasures.
    for (size_t i = 0; i < held.size() * 9 / 10; ++i) {
      ASSERT_EQ(map.erase(held[i]), 1u);
      model.erase(held[i]);
    }
    ExpectSame(map, model);
    // held still lists the erased keys and the survivors, so this pass meets both fresh inserts
    // and refused duplicates.
    for (uint64_t id : held) {
      auto entry = Text(id);
      const TBaseEntry* raw = entry.get();
      const bool inserted = map.emplace(id, std::move(entry)).second;
      ASSERT_EQ(inserted, model.count(id) == 0) << id;
      if (inserted) model[id] = raw;
    }
    ExpectSame(map, model);

    // Lookups of keys held and not held, below, between and above them.
    for (uint64_t key : {uint64_t{0}, uint64_t{1}, uint64_t{2}, c.keyRange / 2, c.keyRange, ~uint64_t{0}}) {
      EXPECT_EQ(map.count(key), model.count(key)) << key;
      auto lower = map.lower_bound(key);
      auto expected = model.lower_bound(key);
      if (expected == model.end()) {
        EXPECT_TRUE(lower == map.end()) << key;
      } else {
        ASSERT_FALSE(lower == map.end()) << key;
        EXPECT_EQ(lower->first, expected->first) << key;
      }
      EXPECT_EQ(map.find(key) == map.end(), model.count(key) == 0) << key;
    }
  }
}

TEST(EntryMap, SubscriptInsertsAnEmptySlotAndClearEmptiesAll) {
  TEntryMap map;
  EXPECT_TRUE(map.begin() == map.end());
  map[5] = Text(5);
  EXPECT_EQ(map[5]->Header.ID, 5u);
  EXPECT_EQ(map[3], nullptr) << "a new slot is empty";
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(map.begin()->first, 3u);
  map.clear();
  EXPECT_TRUE(map.empty());
  EXPECT_TRUE(map.begin() == map.end());
}

}  // namespace

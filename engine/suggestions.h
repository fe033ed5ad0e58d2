#pragma once
// The items of the lists from which an editor can suggest names and categories while the user types (the
// builders are members of TQuenzDB), and two small helpers of the engine.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quenz {

// The kind of a transaction or schedule, from its accounts, and the kind of a category item.
constexpr uint32_t kSuggestionExpense = 0;   // a withdraw account and no target account
constexpr uint32_t kSuggestionIncome = 1;    // no withdraw account
constexpr uint32_t kSuggestionTransfer = 2;  // both accounts
constexpr uint32_t kSuggestionCategory = 3;

struct TSuggestion {
  uint32_t Kind = 0;
  uint64_t ID = 0;          // the transaction, schedule or category the item was taken from
  uint64_t CategoryID = 0;  // that entry's category; for a category item, its parent
  std::u32string Name;
  std::vector<uint64_t> Tags;
  uint32_t ImageIndex = 0;  // category items
  uint32_t Uses = 0;        // recent uses beyond the first
};

struct TNameSuggestion {
  std::u32string Name;
  uint64_t ID = 0;  // the transaction or schedule the name was taken from
  uint64_t WithdrawAccountID = 0;
  uint64_t TargetAccountID = 0;
  uint64_t FamilyID = 0;
  // The entry's category: all 0 or empty when it names no category.
  uint64_t CategoryID = 0;
  uint32_t ImageIndex = 0;
  uint32_t Order = 0;
  std::u32string CategoryName;
};

// CRC-32 as zlib and Ethernet compute it (reflected polynomial 0xEDB88320, register starting at all ones,
// final complement); 0 for no bytes.
uint32_t Crc32(const void* bytes, size_t length);

// The value with its sign cleared when it is below 0; -0.0 and NaN come back as they are.
double AbsValue(double value);

}  // namespace quenz

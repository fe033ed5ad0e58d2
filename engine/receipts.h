#pragma once
// Import of electronic fiscal receipts (JSON files exported from cash-register receipt services) into split
// records: one split per receipt, one member transaction per receipt line. The import only builds records
// in memory; it assigns no IDs, stores nothing and sets no categories.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "split.h"

namespace quenz {

// Containers nested deeper than this make a file fail to parse, so that hostile input cannot exhaust the
// stack or the memory of the value tree.
inline constexpr size_t kMaxReceiptNesting = 256;

// Reads the receipts of a UTF-8 JSON file and appends one split for each receipt that has at least one
// line; the list is never cleared. The file's top level is either an array, whose elements are receipts
// themselves or wrap them as {"document": {"receipt": R}} or {"ticket": {"document": {"receipt": R}}}, or
// a single receipt. Only the first JSON value of the file is read. Writes "1" or "0" to standard output
// (whether the file opened) and, when it does not parse, the parser's message and a line break. True when
// the file parsed.
bool LoadReceipts(const std::string& path, std::vector<TSplit>& splits);

// Fills a split from one receipt: name, address, document number, cash flag, total, date and time, and a
// member transaction per element of "items" (sums in hundredths) or else "products" (sums as they stand).
// Members of unexpected types count as missing.
void ReadReceipt(const nlohmann::json& receipt, TSplit& split);

// Seconds since 1970 of the calendar fields that the standard wide time parser reads from text with the
// pattern (strptime directives), taken as UTC; the local wall-clock time (counted the same way) when the
// text does not match.
int64_t ParseDateTime(const std::u32string& text, const std::u32string& pattern);

}  // namespace quenz

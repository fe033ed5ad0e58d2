#include "receipts.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <cwchar>
#include <exception>
#include <iomanip>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>

#include "clock.h"

namespace quenz {

namespace {

using nlohmann::json;

constexpr char32_t kReplacement = 0xFFFD;
constexpr int64_t kSecondsPerDay = 86400;

// --- UTF-8 -------------------------------------------------------------------------------------------

struct Utf8Unit {
  char32_t CodePoint;
  size_t Length;  // bytes taken: the whole sequence, or the maximal ill-formed subpart (at least 1)
  bool Valid;
};

// Well-formed UTF-8 as RFC 3629 has it (no overlong forms, no surrogates, nothing above U+10FFFF) - the
// same set the JSON parser accepts inside strings. An ill-formed sequence stands for one U+FFFD per maximal
// subpart, as Unicode recommends, so that a stray byte never swallows the characters after it.
Utf8Unit DecodeUtf8(const unsigned char* p, size_t n) {
  const unsigned char lead = p[0];
  if (lead < 0x80) return {lead, 1, true};
  size_t tail = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    tail = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    tail = 2;
    cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;  // overlong
    if (lead == 0xED) hi = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    tail = 3;
    cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;  // overlong
    if (lead == 0xF4) hi = 0x8F;  // beyond U+10FFFF
  } else {
    return {kReplacement, 1, false};
  }
  for (size_t i = 1; i <= tail; ++i) {
    if (i >= n || p[i] < lo || p[i] > hi) return {kReplacement, i, false};
    cp = (cp << 6) | (p[i] & 0x3F);
    lo = 0x80;
    hi = 0xBF;
  }
  return {cp, tail + 1, true};
}

std::u32string FromUtf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    const Utf8Unit unit = DecodeUtf8(p + i, text.size() - i);
    out.push_back(unit.CodePoint);
    i += unit.Length;
  }
  return out;
}

// The JSON parser refuses a whole file for one ill-formed byte in a string; replacing such bytes by U+FFFD
// first lets a receipt with a damaged shop name still come in. Files that are well-formed (nearly all) are
// left as they are, without a copy.
void RepairUtf8(std::string& bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    const Utf8Unit unit = DecodeUtf8(p + i, n - i);
    if (!unit.Valid) break;
    i += unit.Length;
  }
  if (i == n) return;
  std::string repaired;
  repaired.reserve(n + n / 8);
  repaired.append(bytes, 0, i);
  while (i < n) {
    const Utf8Unit unit = DecodeUtf8(p + i, n - i);
    if (unit.Valid) {
      repaired.append(bytes, i, unit.Length);
    } else {
      repaired.append("\xEF\xBF\xBD");
    }
    i += unit.Length;
  }
  bytes.swap(repaired);
}

// --- Parsing -----------------------------------------------------------------------------------------

// Builds the value tree from the parser's events. The library's own tree builder knows no depth limit, and
// a tree nested without bound would overflow the stack in the recursive destructor and copies of values.
class TreeBuilder final : public json::json_sax_t {
 public:
  explicit TreeBuilder(json& root) : root_(root) {}

  bool null() override { return Put(json(nullptr)); }
  bool boolean(bool value) override { return Put(json(value)); }
  bool number_integer(number_integer_t value) override { return Put(json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return Put(json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return Put(json(value)); }
  bool string(string_t& value) override { return Put(json(std::move(value))); }
  bool binary(binary_t& value) override { return Put(json::binary(std::move(value))); }
  bool start_object(std::size_t) override { return Open(json::object()); }
  bool key(string_t& value) override {
    key_ = std::move(value);
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(json::array()); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t, const std::string&, const json::exception& error) override {
    message_ = error.what();
    return false;
  }

  const std::string& Message() const { return message_; }

 private:
  // Places a value where the parser is: the root, the next array element or the member of the last key.
  json* Place(json&& value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    json& parent = *open_.back();
    if (auto* array = parent.get_ptr<json::array_t*>()) {
      array->push_back(std::move(value));
      return &array->back();
    }
    json& member = (*parent.get_ptr<json::object_t*>())[key_];  // a repeated key keeps its last value
    member = std::move(value);
    return &member;
  }
  bool Put(json&& value) {
    Place(std::move(value));
    return true;
  }
  bool Open(json&& container) {
    if (open_.size() >= kMaxReceiptNesting) {
      message_ = "parse error: containers nested deeper than " + std::to_string(kMaxReceiptNesting) + " levels";
      return false;
    }
    // Only the innermost open container grows, so pointers to the outer ones stay valid.
    open_.push_back(Place(std::move(container)));
    return true;
  }
  bool Close() {
    open_.pop_back();
    return true;
  }

  json& root_;
  std::vector<json*> open_;
  std::string key_;
  std::string message_;
};

// --- Reading values ----------------------------------------------------------------------------------

const json* Member(const json* object, const char* name) {
  if (object == nullptr || !object->is_object()) return nullptr;
  const auto it = object->find(name);
  return it == object->end() ? nullptr : &*it;
}

// The first of two members that exists, whatever its type.
const json* Either(const json* object, const char* first, const char* second) {
  if (const json* value = Member(object, first)) return value;
  return Member(object, second);
}

const std::string* Text(const json* value) {
  return value == nullptr ? nullptr : value->get_ptr<const json::string_t*>();
}

// A number as a double; integers divided by `integerScale` (receipt services count money in hundredths).
// Values that are not finite count as missing, so that no record ever holds one.
std::optional<double> Number(const json* value, double integerScale) {
  if (value == nullptr) return std::nullopt;
  if (const auto* u = value->get_ptr<const json::number_unsigned_t*>()) return static_cast<double>(*u) / integerScale;
  if (const auto* i = value->get_ptr<const json::number_integer_t*>()) return static_cast<double>(*i) / integerScale;
  if (const auto* f = value->get_ptr<const json::number_float_t*>()) {
    if (std::isfinite(*f)) return *f;
  }
  return std::nullopt;
}

// A number as an unsigned 32-bit field: the integer part (toward zero), held within 0 .. 4294967295, so
// that a negative count never turns into a huge one nor a huge one into a small one. 0 when not a number.
uint32_t ToU32(const json* value) {
  constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();
  if (value == nullptr) return 0;
  if (const auto* u = value->get_ptr<const json::number_unsigned_t*>()) {
    return *u > kMax ? kMax : static_cast<uint32_t>(*u);
  }
  if (const auto* i = value->get_ptr<const json::number_integer_t*>()) {
    if (*i < 0) return 0;
    return static_cast<uint64_t>(*i) > kMax ? kMax : static_cast<uint32_t>(*i);
  }
  if (const auto* f = value->get_ptr<const json::number_float_t*>()) {
    if (!(*f > 0)) return 0;  // also NaN
    if (*f >= static_cast<double>(kMax)) return kMax;
    return static_cast<uint32_t>(*f);
  }
  return 0;
}

// Seconds since 1970 as a day and a time of day. Floored, so that an instant before 1970 falls on its own
// day at a time within that day.
void SetDateTime(int64_t seconds, QDate& date, QTime& time) {
  int64_t days = seconds / kSecondsPerDay;
  int64_t rest = seconds % kSecondsPerDay;
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  if (days < std::numeric_limits<int32_t>::min()) days = std::numeric_limits<int32_t>::min();
  if (days > std::numeric_limits<int32_t>::max()) days = std::numeric_limits<int32_t>::max();
  date = QDate::FromVal(static_cast<int32_t>(days));
  time = QTime(static_cast<uint32_t>(rest * 1000));
}

void ReadLines(const json& lines, double sumScale, TSplit& split) {
  for (const json& line : lines) {
    TTransaction transaction;
    if (const std::string* name = Text(Member(&line, "name"))) transaction.Name = FromUtf8(*name);
    if (const auto sum = Number(Member(&line, "sum"), sumScale)) transaction.Data.WithdrawAmount = *sum;
    if (const auto quantity = Number(Member(&line, "quantity"), 1.0)) transaction.Data.Quantity = *quantity;
    transaction.Data.Date = split.Data.Date;
    transaction.Data.Time = split.Data.Time;
    transaction.Data.Cleared = split.Data.Cleared;
    split.Transactions.push_back(std::move(transaction));
  }
}

void Report(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void ReportFailure(std::string_view message) {
  Report(message);
  Report("\n");
}

}  // namespace

void ReadReceipt(const json& receipt, TSplit& split) {
  if (const std::string* name = Text(Either(&receipt, "user", "shopName"))) split.Name = FromUtf8(*name);
  if (const std::string* address = Text(Either(&receipt, "retailPlaceAddress", "shopAddress"))) {
    split.Comment = FromUtf8(*address);
  }
  if (const json* number = Member(&receipt, "fiscalDocumentNumber"); number != nullptr && number->is_number()) {
    split.Data.DocumentNumber = ToU32(number);
  }
  split.Data.AccountID = ToU32(Member(&receipt, "cashTotalSum")) == 0 ? 1 : 0;
  if (const auto total = Number(Member(&receipt, "totalSum"), 100.0)) split.Total = *total;

  if (const json* stamp = Member(&receipt, "dateTime")) {
    int64_t seconds = 0;
    if (const std::string* text = Text(stamp)) {
      seconds = ParseDateTime(FromUtf8(*text), U"%Y-%m-%dT%H:%M:%S");
    } else {
      seconds = ToU32(stamp);
    }
    SetDateTime(seconds, split.Data.Date, split.Data.Time);
  } else if (const std::string* text = Text(Member(&receipt, "date"))) {
    std::tm fields{};
    if (strptime(text->c_str(), "%d.%m.%y %H:%M", &fields) != nullptr) {
      SetDateTime(MakeTime(fields), split.Data.Date, split.Data.Time);
    }
  }

  split.Data.Cleared = 0;

  if (const json* items = Member(&receipt, "items"); items != nullptr && items->is_array()) {
    ReadLines(*items, 100.0, split);
  } else if (const json* products = Member(&receipt, "products"); products != nullptr && products->is_array()) {
    ReadLines(*products, 1.0, split);
  }
}

int64_t ParseDateTime(const std::u32string& text, const std::u32string& pattern) {
  auto widen = [](const std::u32string& s) {
    std::wstring out;
    out.reserve(s.size());
    for (const char32_t c : s) {
      out.push_back(c > static_cast<char32_t>(WCHAR_MAX) ? static_cast<wchar_t>(kReplacement) : static_cast<wchar_t>(c));
    }
    return out;
  };
  const std::wstring format = widen(pattern);
  std::wistringstream in(widen(text));
  std::tm fields{};
  in >> std::get_time(&fields, format.c_str());
  if (in.fail()) return clock::LocalSecondsAsUtc();
  return MakeTime(fields);
}

bool LoadReceipts(const std::string& path, std::vector<TSplit>& splits) {
  // A path with a NUL in it would name a different file.
  std::FILE* file = path.find('\0') == std::string::npos ? std::fopen(path.c_str(), "rb") : nullptr;
  Report(file != nullptr ? "1" : "0");
  try {
    // The whole file is read once into memory, as bytes; an unopened file parses as empty input and fails.
    std::string bytes;
    if (file != nullptr) {
      struct stat info {};
      if (::fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        bytes.reserve(static_cast<size_t>(info.st_size));
      }
      char chunk[64 * 1024];
      size_t got = 0;
      while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, got);
      std::fclose(file);
      file = nullptr;
    }
    RepairUtf8(bytes);

    json root;
    TreeBuilder builder(root);
    // Not strict: parsing ends with the first complete value, and whatever follows it is never read.
    if (!json::sax_parse(bytes.data(), bytes.data() + bytes.size(), &builder, json::input_format_t::json, false)) {
      ReportFailure(builder.Message());
      return false;
    }
    std::string().swap(bytes);

    std::vector<TSplit> found;
    auto take = [&found](const json& receipt) {
      TSplit split;
      ReadReceipt(receipt, split);
      if (!split.Transactions.empty()) found.push_back(std::move(split));
    };
    if (root.is_array()) {
      for (const json& element : root) {
        if (const json* document = Member(&element, "document")) {
          if (const json* receipt = Member(document, "receipt")) take(*receipt);
        } else if (const json* ticket = Member(&element, "ticket")) {
          if (const json* receipt = Member(Member(ticket, "document"), "receipt")) take(*receipt);
        } else {
          take(element);
        }
      }
    } else {
      take(root);
    }

    // Room first, so that running out of memory leaves the caller's list as it was.
    splits.reserve(splits.size() + found.size());
    for (TSplit& split : found) splits.push_back(std::move(split));
    return true;
  } catch (const std::exception& error) {
    // Only running out of memory gets here: nothing of the JSON library throws on this path.
    if (file != nullptr) std::fclose(file);
    ReportFailure(error.what());
    return false;
  }
}

}  // namespace quenz

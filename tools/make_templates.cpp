// Makes the template documents template_<language>.zrv from their readable source (a JSON file): every
// built-in currency, with the language's names where the source gives them and the language's currencies
// enabled, one account in the language's default currency, and the expense and income category trees.
//
//   make_templates <templates.json> <output folder>
//
// Exits with 1 and a message on standard error when the source cannot be read or does not have the shape
// described below; no document is written then.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "account.h"
#include "builtin_currencies.h"
#include "category.h"
#include "currency.h"
#include "database.h"

namespace {

using nlohmann::json;
using quenz::DataBase;

// A currency's ID is this base plus its index in the built-in table, so index 3 becomes 100003;
// the default currency's ID is worked out by the same sum.
constexpr uint64_t kFirstCurrencyID = 100000;  // the IDs that a database without a template gets too
// The top-level categories of the two trees take these as their parent ID; deeper ones take the ID
// of the category above them.
constexpr uint64_t kExpenseRoot = 2;
constexpr uint64_t kIncomeRoot = 3;
// Bounds the recursion of AddCategories. The root list counts as depth 0 and depth 32 still
// passes, so 33 nested levels are accepted and the next is refused.
constexpr int kMaxTreeDepth = 32;

// A type of its own lets main report faults in the source apart from the JSON library's
// exceptions, which do not derive from std::runtime_error.
struct SourceError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Strict UTF-8 to UTF-32: truncated sequences, overlong forms, surrogates and values above U+10FFFF are
// refused.
std::u32string Decode(const std::string& text, const std::string& where) {
  // Smallest code point that needs 0, 1, 2 or 3 continuation bytes. Anything below it was written
  // overlong: E0 80 AF decodes to 0x2F, under 0x800, and is refused.
  static constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
  const SourceError bad(where + ": not UTF-8");
  std::u32string out;
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    char32_t c = lead;
    if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
      c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      c = lead & 0x07;
    } else if (lead >= 0x80) {
      // Reached by 0x80 to 0xC1 and 0xF5 to 0xFF: stray continuation bytes, leads that could only
      // begin an overlong form, and leads beyond the Unicode range.
      throw bad;
    }
    // The lead byte itself is among the remaining bytes, hence <=: a text ending in E2 82 has 2
    // left with extra = 2 and is refused before the loop could read past the end.
    if (text.size() - i <= extra) throw bad;
    for (size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) throw bad;
      // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends as
      // 0x20AC, the euro sign.
      c = (c << 6) | (next & 0x3F);
    }
    if (c < kLeast[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) throw bad;
    out.push_back(c);
    i += extra + 1;
  }
  return out;
}

// Returns a reference into the parsed document, not a copy, so the result is valid only as long as
// that document. The path in `where` goes into the message to show which part of the source is at
// fault.
const json& Member(const json& object, const char* key, const std::string& where) {
  if (!object.is_object()) throw SourceError(where + ": not an object");
  const auto it = object.find(key);
  if (it == object.end()) throw SourceError(where + ": no \"" + key + "\"");
  return *it;
}

std::u32string Text(const json& object, const std::string& key, const std::string& where) {
  const json& value = Member(object, key.c_str(), where);
  // The type test must come first, because get_ref throws the library's own exception on a value
  // that is not a string. An empty text is refused like a missing one.
  if (!value.is_string() || value.get_ref<const std::string&>().empty())
    throw SourceError(where + "." + key + ": not a text");
  return Decode(value.get<std::string>(), where + "." + key);
}

// Index of a code in the built-in table.
size_t CurrencyIndex(const json& code, const std::string& where) {
  // A value that is not a string falls through to the same error as an unknown code.
  if (code.is_string()) {
    const std::u32string wanted = Decode(code.get<std::string>(), where);
    for (size_t i = 0; i < quenz::BuiltInCurrencies.size(); ++i)
      if (quenz::BuiltInCurrencies[i].Code == wanted) return i;
  }
  throw SourceError(where + ": not a built-in currency code");
}

// Builds one language's document in memory and writes it on request. Build must run, once, before
// Save; an exception from Build leaves the document half filled, and main then drops the builder
// unsaved.
class TemplateBuilder {
 public:
  TemplateBuilder(const json& source, std::string language) : source_(source), language_(std::move(language)) {}

  void Build() {
    const std::string where = "languages." + language_;
    const json& settings = Member(Member(source_, "languages", "source"), language_.c_str(), "languages");

    // Holds table indexes rather than codes, so a code listed twice counts once and the currency
    // loop below can test its own index.
    std::set<size_t> enabled;
    const json& list = Member(settings, "enabled_currencies", where);
    if (!list.is_array()) throw SourceError(where + ".enabled_currencies: not a list");
    for (const json& code : list) enabled.insert(CurrencyIndex(code, where + ".enabled_currencies"));
    const size_t defaultIndex = CurrencyIndex(Member(settings, "default_currency", where), where + ".default_currency");
    if (enabled.count(defaultIndex) == 0) throw SourceError(where + ".default_currency: not enabled");

    std::map<std::u32string, std::u32string> names;
    // This block is optional: without it, or for a code it leaves out, the currency keeps the name
    // from the built-in table.
    const auto own = source_.find("currency_names_" + language_);
    if (own != source_.end()) {
      if (!own->is_object()) throw SourceError("currency_names_" + language_ + ": not an object");
      for (const auto& [code, name] : own->items()) {
        const std::string at = "currency_names_" + language_ + "." + code;
        // Called only for its exception: a mistyped code would otherwise sit in the map unmatched
        // and its name would be lost without a message.
        CurrencyIndex(json(code), at);
        if (!name.is_string()) throw SourceError(at + ": not a text");
        names[Decode(code, at)] = Decode(name.get<std::string>(), at);
      }
    }

    db_.Opened = true;
    db_.Header.ID = db_.NewID();
    db_.Header.Reserved1 = 10000;
    db_.Login(0);

    for (size_t i = 0; i < quenz::BuiltInCurrencies.size(); ++i) {
      const quenz::TBuiltInCurrency& row = quenz::BuiltInCurrencies[i];
      const std::u32string code(row.Code);
      auto currency = std::make_unique<quenz::TCurrency>();
      // Built in, so the currency list keeps it; every code can be quoted by the rates service.
      currency->Data.Default = true;
      currency->Data.UpdateExRates = true;
      currency->Data.Enabled = enabled.count(i) != 0;
      currency->SetCode(code);
      const auto name = names.find(code);
      currency->Name = name != names.end() ? name->second : std::u32string(row.Name);
      currency->Symbol = code + U" ";
      // AddEntry is given a named pointer to the base type, so ownership is moved into one first;
      // `currency` is empty from here on.
      std::unique_ptr<quenz::TBaseEntry> entry = std::move(currency);
      if (db_.AddEntry(entry, kFirstCurrencyID + i, db_.Now()) == 0) throw SourceError("currency not stored");
    }
    const uint64_t defaultCurrency = kFirstCurrencyID + defaultIndex;

    quenz::TAccount account;
    // The account's name is looked up by language, so "account" is an object with one text per
    // language code.
    account.Name = Text(Member(source_, "account", "source"), language_, "account");
    account.Data.CurrencyID = defaultCurrency;
    const uint64_t accountID = db_.AddAccount(account);
    if (accountID == 0) throw SourceError("account not stored");

    AddCategories(Member(source_, "expense", "source"), kExpenseRoot, "expense", 0);
    AddCategories(Member(source_, "income", "source"), kIncomeRoot, "income", 0);

    // The defaults refer to entries by ID, so they are set after the currency and the account have
    // been stored.
    db_.UserSettings.DefaultCurrencyID = defaultCurrency;
    db_.UserSettings.DefaultAccountID = accountID;
    db_.Interval.SetThisMonth();
    db_.SetDBString(0, U"Custom field #1");
    db_.SetDBString(1, U"Custom field #3");
    db_.SetDBString(2, U"Custom field #2");
  }

  // Passes on the engine's result code; main takes anything but 0 as a failure.
  int Save(const std::string& path) { return db_.SaveFile(path.c_str()); }

 private:
  // Stores the list in source order, each category before its children, because they need the ID
  // it is given on saving. `where` grows with the descent, as in "expense[2].children[0]", so a
  // message points at the exact entry.
  void AddCategories(const json& list, uint64_t parent, const std::string& where, int depth) {
    if (!list.is_array()) throw SourceError(where + ": not a list");
    if (depth > kMaxTreeDepth) throw SourceError(where + ": nested too deeply");
    for (size_t i = 0; i < list.size(); ++i) {
      const std::string at = where + "[" + std::to_string(i) + "]";
      auto category = std::make_unique<quenz::TCategory>();
      // Text also proves that the element is an object, which the search for "children" below
      // relies on.
      category->Name = Text(list[i], language_, at);
      category->Data.RootID = parent;
      std::unique_ptr<quenz::TBaseEntry> entry = std::move(category);
      const uint64_t id = db_.SaveEntry(entry, db_.Now());
      if (id == 0) throw SourceError(at + ": not stored");
      // A leaf simply has no "children"; if the key is there, its value must be a list, and an
      // empty one adds nothing.
      const auto children = list[i].find("children");
      if (children != list[i].end()) AddCategories(*children, id, at + ".children", depth + 1);
    }
  }

  // Only a reference: the parsed source must outlive the builder, as it does in main.
  const json& source_;
  std::string language_;
  DataBase db_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_templates <templates.json> <output folder>\n");
    return 1;
  }
  try {
    std::ifstream file(argv[1], std::ios::binary);
    if (!file) throw SourceError(std::string("cannot open ") + argv[1]);
    const json source = json::parse(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    const json& languages = Member(source, "languages", "source");
    if (!languages.is_object() || languages.empty()) throw SourceError("languages: none given");

    // Every document is built before any is written, so that a faulty source leaves no partial set.
    std::vector<std::pair<std::string, std::unique_ptr<TemplateBuilder>>> builders;
    for (const auto& [language, settings] : languages.items()) {
      // The language code becomes part of the output file's name and of the keys looked up in the
      // source, so nothing but lower-case ASCII letters is let through.
      if (language.empty() || language.find_first_not_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos)
        throw SourceError("languages." + language + ": not a language code");
      // Held by pointer, so that a growing vector moves pointers and not whole databases.
      auto builder = std::make_unique<TemplateBuilder>(source, language);
      builder->Build();
      builders.emplace_back(language, std::move(builder));
    }
    for (auto& [language, builder] : builders) {
      const std::string path = std::string(argv[2]) + "/template_" + language + ".zrv";
      const int code = builder->Save(path);
      // A failed write ends the run at once; documents saved earlier in this loop stay in the
      // folder.
      if (code != 0) throw SourceError("cannot write " + path + " (" + std::to_string(code) + ")");
      // The engine writes its files for their owner only; a template holds nothing private and is shipped.
      namespace fs = std::filesystem;
      // With an error code the call reports failure without throwing. A filesystem_error would
      // match neither handler below and would end the program over a mode that could not be set.
      std::error_code ignored;
      fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read, ignored);
    }
  } catch (const json::exception& e) {
    std::fprintf(stderr, "make_templates: %s: %s\n", argv[1], e.what());
    return 1;
  } catch (const SourceError& e) {
    std::fprintf(stderr, "make_templates: %s: %s\n", argv[1], e.what());
    return 1;
  }
  return 0;
}

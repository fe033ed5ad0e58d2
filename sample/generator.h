#pragma once
// A generator of large, realistic databases for the benchmarks, the tests and the screenshot scenes: accounts in several currencies and groups,
// both category trees, payees, exchange rates, transactions over many years, splits and scheduled
// transactions, with names and comments made from a word list.
//
// The same options and seed always give the same database, byte for byte: every entry gets an ID and a
// stamp from the generator (as the store would have issued them on the day the entry was made) instead of
// from the clock. The data ends on the last day of 2024; the benchmarks fix the engine clock to the next
// day (ReferenceNowSeconds), so that no scheduled transaction has fallen due and every run sees the same
// database.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "database.h"
#include "qdate.h"

namespace quenz::bench {

struct GeneratorOptions {
  uint64_t Transactions = 100000;  // split members included
  uint64_t Seed = 1;
  int Years = 20;
  int Currencies = 6;  // the ones enabled and held by accounts; every built-in currency is stored
  int AccountGroups = 5;
  int Accounts = 40;
  int Categories = 250;  // expense and income trees together
  int Payees = 150;
  // One split per this many transactions, each of 3 to 6 members: 2,000 splits in 100,000 transactions.
  int TransactionsPerSplit = 50;
  int ScheduledTransactions = 60;
  int ExRates = 2000;
};

// What the benchmarks need to know about the generated data.
struct GeneratedInfo {
  QDate FirstDay;  // of the transactions
  QDate LastDay;
  uint64_t HomeCurrencyID = 0;  // the default currency
  uint64_t BusiestAccountID = 0;  // the account with the most transactions
  std::vector<uint64_t> CurrencyIDs;  // the enabled ones, home currency first
  std::vector<uint64_t> AccountIDs;
  std::vector<uint64_t> TransactionIDs;  // ascending

  uint64_t Transactions = 0;
  uint64_t SplitMembers = 0;
  uint64_t Splits = 0;
  uint64_t Texts = 0;
  uint64_t Entries = 0;  // every stored entry, texts included
};

// The wall-clock seconds to which the benchmarks fix the engine clock: noon (UTC) of the day after the data.
int64_t ReferenceNowSeconds();

// Fills `db`, which must hold no database (it is opened here, with the owner logged in). The undo history
// and the change list are left empty, as after loading the same database from a file. False when the
// store refused an entry, which would be a fault in the generator.
bool Generate(const GeneratorOptions& options, DataBase& db, GeneratedInfo& info);

// Generates the database and saves it as the file at `path`; false when either step failed.
bool GenerateFile(const GeneratorOptions& options, const std::string& path, GeneratedInfo& info);

// Writes the transactions of `db` as a plain-text double-entry journal in the common ledger syntax: the
// opening balances, the exchange rates as price directives, then every transaction in date order with one
// posting per account side ("Assets:..." for accounts, "Expenses:..." and "Income:..." for the category
// trees), amounts with currency codes and transfers between currencies at their own cost ("@@"). False
// when the stream failed.
bool WriteJournal(DataBase& db, std::ostream& out);

// A count as given on a command line: digits with an optional k (thousand) or M (million): "10k", "1M".
bool ParseCount(const std::string& text, uint64_t& out);

}  // namespace quenz::bench

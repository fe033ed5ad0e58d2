// Writes a generated benchmark database, and optionally the same transactions as a plain-text journal:
//
//   quenz_generate [--transactions=100k] [--seed=1] [--journal=PATH] OUTPUT.zrv
//
// The same arguments always give the same files.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "database.h"
#include "generator.h"

// Reads the arguments into generator options and two paths, fills an in-memory database, saves it,
// and then writes the journal from that same database if a path was given. Each stage runs only if
// the one before it succeeded. The exit code is 2 for bad arguments and 1 for a failed generation
// or write.
int main(int argc, char** argv) {
  quenz::bench::GeneratorOptions options;
  std::string output;
  std::string journal;
  bool usage = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    uint64_t value = 0;
    if (arg.rfind("--transactions=", 0) == 0) {
      // A refused count is still stored on the next line, but it is never used: the usage flag
      // ends the run before anything is generated.
      usage |= !quenz::bench::ParseCount(arg.substr(15), value) || value == 0;
      options.Transactions = value;
    } else if (arg.rfind("--seed=", 0) == 0) {
      usage |= !quenz::bench::ParseCount(arg.substr(7), value);
      options.Seed = value;
    } else if (arg.rfind("--journal=", 0) == 0 && arg.size() > 10) {
      journal = arg.substr(10);
    } else if (arg.rfind("--", 0) != 0 && output.empty()) {
      output = arg;
    } else {
      // Reached by an unknown option, a second output path, or a bare "--journal=", whose 10
      // characters fail the length test and whose dashes keep it from being taken as the output.
      usage = true;
    }
  }
  if (usage || output.empty()) {
    std::fprintf(stderr, "usage: %s [--transactions=N (10k, 100k, 1M)] [--seed=N] [--journal=PATH] OUTPUT.zrv\n",
                 argv[0]);
    return 2;
  }

  const auto start = std::chrono::steady_clock::now();
  quenz::DataBase db;
  quenz::bench::GeneratedInfo info;
  if (!quenz::bench::Generate(options, db, info)) {
    std::fprintf(stderr, "the store refused a generated entry\n");
    return 1;
  }
  // Taken before the save, so the reported time leaves out writing both files.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The engine prints its save trace on standard output; the report goes to standard error.
  if (db.SaveFile(output.c_str()) != 0) {
    std::fprintf(stderr, "cannot write %s\n", output.c_str());
    return 1;
  }
  if (!journal.empty()) {
    // A failure from here on leaves the database file already written.
    std::ofstream out(journal, std::ios::binary | std::ios::trunc);
    if (!out || !quenz::bench::WriteJournal(db, out)) {
      std::fprintf(stderr, "cannot write %s\n", journal.c_str());
      return 1;
    }
  }
  std::fprintf(stderr,
               "%llu transactions (%llu in %llu splits), %llu texts, %llu entries in all, generated in %.2f s\n",
               static_cast<unsigned long long>(info.Transactions), static_cast<unsigned long long>(info.SplitMembers),
               static_cast<unsigned long long>(info.Splits), static_cast<unsigned long long>(info.Texts),
               static_cast<unsigned long long>(info.Entries), seconds);
  return 0;
}

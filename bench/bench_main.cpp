// The engine benchmarks, on one generated database per run:
//
//   quenz_bench [--size=100k] [--seed=1] [--smoke] [Google Benchmark flags]
//
// Every benchmark reports items per second (items are the transactions of the database, or the rows a
// query returned). Two reference figures run on the same data, so that the results read as ratios on a
// noisy machine: zlib alone inflating the database body, and zlib alone deflating the record stream at
// level 1. After the benchmarks a summary gives the ratios against the targets and one line
// "SUMMARY key=value ..." that scripts/bench gathers into a table over several sizes. --smoke (the run
// that only shows the benchmarks still build and run, on a tiny database) gives the figures without
// judging them against the targets, which such a run says nothing about.
//
// Whatever else writes to standard output would interleave with the report: standard output is sent to
// /dev/null while the benchmarks run and the report goes to the original standard output instead.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <streambuf>
#include <string>
#include <typeinfo>
#include <vector>

#include "account.h"
#include "accounts.h"
#include "budget.h"
#include "category.h"
#include "currency.h"
#include "event.h"
#include "loan.h"
#include "sort_order.h"
#include "split.h"
#include "user.h"
#include "categories.h"
#include "database.h"
#include "generator.h"
#include "node.h"
#include "time_interval.h"
#include "transaction.h"
#include "transactions.h"

namespace {

using quenz::DataBase;
using quenz::QDate;

// ---- Output ---------------------------------------------------------------------------------------------

// A stream buffer over a file descriptor of its own, so that the report survives the redirection of
// standard output.
class FdBuf : public std::streambuf {
 public:
  explicit FdBuf(int fd) : fd_(fd) { setp(buf_, buf_ + sizeof buf_); }
  ~FdBuf() override { sync(); }

 protected:
  int overflow(int c) override {
    if (sync() != 0) return traits_type::eof();
    if (c != traits_type::eof()) {
      *pptr() = static_cast<char>(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override {
    const char* p = pbase();
    while (p < pptr()) {
      const ssize_t n = ::write(fd_, p, static_cast<size_t>(pptr() - p));
      if (n <= 0) return -1;
      p += n;
    }
    setp(buf_, buf_ + sizeof buf_);
    return 0;
  }

 private:
  int fd_;
  char buf_[1 << 14];
};

// ---- Memory ---------------------------------------------------------------------------------------------

struct MemoryFigures {
  double Resident = 0;  // bytes, from /proc/self/statm
  double Heap = 0;      // bytes in use by malloc
};

MemoryFigures MeasureMemory() {
  // Give freed memory back first, so that the resident size shows what is in use.
  malloc_trim(0);
  MemoryFigures m;
  std::ifstream statm("/proc/self/statm");
  double size = 0;
  double resident = 0;
  if (statm >> size >> resident) m.Resident = resident * static_cast<double>(::sysconf(_SC_PAGESIZE));
  const struct mallinfo2 info = mallinfo2();
  m.Heap = static_cast<double>(info.uordblks + info.hblkhd);
  return m;
}

constexpr double kMiB = 1024.0 * 1024.0;

// ---- The data -------------------------------------------------------------------------------------------

struct Fixture {
  quenz::bench::GeneratorOptions Options;
  quenz::bench::GeneratedInfo Info;
  double GenerateSeconds = 0;
  std::filesystem::path Folder;
  std::string FilePath;
  std::vector<uint8_t> File;     // the saved database file
  std::vector<uint8_t> Body;     // its compressed body
  std::vector<uint8_t> Records;  // the record stream of the database, uncompressed
  uint64_t ZlibBodySize = 0;     // the record stream as zlib's own level 1 compresses it
  MemoryFigures Loaded;          // what the loaded database takes
  double QueryCache = 0;         // bytes the first query keeps for the ones after it
  std::unique_ptr<DataBase> Db;  // loaded from File, owner logged in

  // SavePartial edits the first half of the transactions, MergePartial the second; the merge of the
  // identical copy therefore still meets the same stamps or older ones.
  size_t EditCursor = 0;
  std::vector<uint8_t> ChangeImage;
  std::vector<std::pair<uint64_t, uint32_t>> ImageEntries;  // {ID, group} of the image's entries
  std::map<uint64_t, uint64_t> StampsBefore;                // their stamps in Db before the image
};

Fixture* g_fixture = nullptr;

std::vector<uint8_t> ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::unique_ptr<quenz::InputStream> MemoryInput(const std::vector<uint8_t>& bytes) {
  auto in = std::make_unique<quenz::InputStream>();
  in->AttachBuffer(std::vector<uint8_t>(bytes));
  return in;
}

// Toggles the check box of `count` transactions, as edits through the forms do: a copy with its texts,
// saved under its own ID. Touches the rows [begin, end) of the transaction list in turn.
void EditTransactions(DataBase& db, const std::vector<uint64_t>& ids, size_t begin, size_t end, size_t count,
                      size_t& cursor) {
  if (end <= begin) return;
  for (size_t k = 0; k < count; ++k) {
    const uint64_t id = ids[begin + cursor++ % (end - begin)];
    const auto* stored = dynamic_cast<const quenz::TTransactionRecord*>(db.GetEntry(id, quenz::kGroupTransactions));
    if (stored == nullptr) continue;
    auto copy = std::make_unique<quenz::TTransaction>(*stored);
    copy->LoadTexts(db);
    copy->Data.CustomCheckBox = !copy->Data.CustomCheckBox;
    std::unique_ptr<quenz::TBaseEntry> entry = std::move(copy);
    db.SaveEntry(entry, db.Now());
  }
  // Editing in a loop must not pile up undo steps that the benchmark would measure later.
  db.ClearUndo();
}

enum class Span { Month, Year, All };

// The transactions of the last month, the last year or all time of the generated data, in the home
// currency, for all accounts or for the busiest one; the number of rows.
uint64_t QueryPeriod(Fixture& f, Span span, bool oneAccount, std::vector<quenz::TTransaction>& out) {
  QDate begin = f.Info.FirstDay;
  if (span == Span::Month) begin = QDate(2024, 11, 1);
  if (span == Span::Year) begin = QDate(2024, 0, 1);
  QDate end = f.Info.LastDay;
  uint64_t currency = f.Info.HomeCurrencyID;
  std::set<uint64_t> accounts;
  if (oneAccount) accounts.insert(f.Info.BusiestAccountID);
  const std::vector<uint64_t> none;
  return f.Db->QueryTransactions(out, currency, begin, end, accounts, none, none, none, none, none, false, false,
                                 false, 0, false, false, false);
}

bool Prepare(Fixture& f) {
  char pattern[] = "/tmp/quenz-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return false;
  f.Folder = pattern;
  f.FilePath = (f.Folder / "bench.zrv").string();

  {
    DataBase generated;
    const auto start = std::chrono::steady_clock::now();
    if (!quenz::bench::Generate(f.Options, generated, f.Info)) return false;
    f.GenerateSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (generated.SaveFile(f.FilePath.c_str()) != 0) return false;
  }
  f.File = ReadWhole(f.FilePath);
  if (f.File.size() <= 1024) return false;
  f.Body.assign(f.File.begin() + 1024, f.File.end());

  // The loaded database, measured on its own: nothing else is allocated or freed between the two figures.
  const MemoryFigures before = MeasureMemory();
  f.Db = std::make_unique<DataBase>();
  {
    auto in = MemoryInput(f.File);
    if (f.Db->Load(*in) != 0) return false;
  }
  const MemoryFigures after = MeasureMemory();
  f.Loaded.Resident = after.Resident - before.Resident;
  f.Loaded.Heap = after.Heap - before.Heap;
  f.Db->Login(0);
  {
    // The first query leaves a row cache behind, which every later query and the accounts tree use.
    const MemoryFigures beforeQuery = MeasureMemory();
    {
      std::vector<quenz::TTransaction> out;
      QueryPeriod(f, Span::Month, false, out);
    }
    f.QueryCache = MeasureMemory().Heap - beforeQuery.Heap;
  }

  quenz::OutputStream records;
  if (!f.Db->WriteEntries(records)) return false;
  f.Records = records.TakeBuffer();
  {
    uLongf size = compressBound(static_cast<uLong>(f.Records.size()));
    std::vector<uint8_t> packed(size);
    if (compress2(packed.data(), &size, f.Records.data(), static_cast<uLong>(f.Records.size()), 1) == Z_OK)
      f.ZlibBodySize = size;
  }

  // A change image of 100 edits, made on a copy of the database.
  {
    DataBase source;
    auto in = MemoryInput(f.File);
    if (source.Load(*in) != 0) return false;
    source.Login(0);
    const auto& ids = f.Info.TransactionIDs;
    size_t cursor = 0;
    EditTransactions(source, ids, ids.size() / 2, ids.size(), 100, cursor);
    std::set<uint64_t> seen;
    for (const auto& item : source.SyncItems) {
      if (item.IsDeleted || !seen.insert(item.ID).second) continue;
      const uint32_t group = source.GetTypeGroup(item.Type);
      f.ImageEntries.push_back({item.ID, group});
      if (const quenz::TBaseEntry* e = f.Db->GetEntry(item.ID, group)) f.StampsBefore[item.ID] = e->Header.LastModDate;
    }
    quenz::OutputStream image;
    if (source.SavePartial(image) != 0) return false;
    f.ChangeImage = image.TakeBuffer();
  }
  return true;
}

// ---- Benchmarks -----------------------------------------------------------------------------------------

// The processor time of every thread of the process so far, in seconds: an operation that hands work to
// other threads shows its whole cost here, where the benchmark's own processor time is its thread's alone.
double ProcessSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Reports the processor time of all threads per iteration, in milliseconds, as the counter "cpu_all_ms".
void SetProcessTime(benchmark::State& state, double seconds) {
  if (state.iterations() > 0)
    state.counters["cpu_all_ms"] = seconds * 1000 / static_cast<double>(state.iterations());
}

void SetItems(benchmark::State& state, uint64_t items) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * items));
}

void BM_ReferenceInflate(benchmark::State& state) {
  const Fixture& f = *g_fixture;
  std::vector<uint8_t> out(f.Records.size() + 1);
  for (auto _ : state) {
    z_stream z{};
    inflateInit(&z);
    z.next_in = const_cast<Bytef*>(f.Body.data());
    z.avail_in = static_cast<uInt>(f.Body.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    if (rc != Z_STREAM_END || z.total_out != f.Records.size()) state.SkipWithError("the body does not inflate");
    benchmark::DoNotOptimize(out.data());
  }
  SetItems(state, f.Info.Transactions);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.Records.size()));
}

void BM_ReferenceDeflate(benchmark::State& state) {
  const Fixture& f = *g_fixture;
  std::vector<uint8_t> out(compressBound(static_cast<uLong>(f.Records.size())));
  for (auto _ : state) {
    z_stream z{};
    deflateInit(&z, 1);
    z.next_in = const_cast<Bytef*>(f.Records.data());
    z.avail_in = static_cast<uInt>(f.Records.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) state.SkipWithError("the records do not deflate");
    benchmark::DoNotOptimize(out.data());
  }
  SetItems(state, f.Info.Transactions);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.Records.size()));
}

void BM_SaveMemory(benchmark::State& state) {
  Fixture& f = *g_fixture;
  double cpu = 0;
  for (auto _ : state) {
    quenz::OutputStream out;
    const double start = ProcessSeconds();
    if (f.Db->Save(out) != 0) state.SkipWithError("save failed");
    cpu += ProcessSeconds() - start;
    benchmark::DoNotOptimize(out.Buffer().data());
  }
  SetProcessTime(state, cpu);
  SetItems(state, f.Info.Transactions);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.Records.size()));
}

void BM_SaveFile(benchmark::State& state) {
  Fixture& f = *g_fixture;
  const std::string path = (f.Folder / "saved.zrv").string();
  for (auto _ : state)
    if (f.Db->SaveFile(path.c_str()) != 0) state.SkipWithError("save failed");
  SetItems(state, f.Info.Transactions);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.Records.size()));
}

void BM_LoadMemory(benchmark::State& state) {
  const Fixture& f = *g_fixture;
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto db = std::make_unique<DataBase>();
    auto in = MemoryInput(f.File);
    state.ResumeTiming();
    const double start = ProcessSeconds();
    if (db->Load(*in) != 0) state.SkipWithError("load failed");
    cpu += ProcessSeconds() - start;
    state.PauseTiming();
    db.reset();
    in.reset();
    state.ResumeTiming();
  }
  SetItems(state, f.Info.Transactions);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.Records.size()));
  state.counters["rss_MiB"] = f.Loaded.Resident / kMiB;
  state.counters["heap_MiB"] = f.Loaded.Heap / kMiB;
  state.counters["records_MiB"] = static_cast<double>(f.Records.size()) / kMiB;
  state.counters["rss_per_record_byte"] = f.Loaded.Resident / static_cast<double>(f.Records.size());
  SetProcessTime(state, cpu);
}

void BM_LoadFile(benchmark::State& state) {
  const Fixture& f = *g_fixture;
  for (auto _ : state) {
    state.PauseTiming();
    auto db = std::make_unique<DataBase>();
    state.ResumeTiming();
    if (db->LoadFile(f.FilePath.c_str()) != 0) state.SkipWithError("load failed");
    state.PauseTiming();
    db.reset();
    state.ResumeTiming();
  }
  SetItems(state, f.Info.Transactions);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.Records.size()));
}

void BM_MergeIdentical(benchmark::State& state) {
  Fixture& f = *g_fixture;
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto in = MemoryInput(f.File);
    state.ResumeTiming();
    const double start = ProcessSeconds();
    if (f.Db->Merge(*in) != 0) state.SkipWithError("merge failed");
    cpu += ProcessSeconds() - start;
    state.PauseTiming();
    in.reset();
    state.ResumeTiming();
  }
  SetProcessTime(state, cpu);
  SetItems(state, f.Info.Transactions);
}

void BM_SavePartial(benchmark::State& state) {
  Fixture& f = *g_fixture;
  const auto& ids = f.Info.TransactionIDs;
  for (auto _ : state) {
    state.PauseTiming();
    EditTransactions(*f.Db, ids, 0, ids.size() / 2, 100, f.EditCursor);
    state.ResumeTiming();
    quenz::OutputStream out;
    if (f.Db->SavePartial(out) != 0) state.SkipWithError("partial save failed");
    benchmark::DoNotOptimize(out.Buffer().data());
  }
  SetItems(state, 100);
}

void BM_MergePartial(benchmark::State& state) {
  Fixture& f = *g_fixture;
  for (auto _ : state) {
    state.PauseTiming();
    // Back to the stamps from before the image, so that every round merges the same 100 changes anew.
    for (const auto& [id, group] : f.ImageEntries) {
      const auto before = f.StampsBefore.find(id);
      quenz::TBaseEntry* e = f.Db->GetEntryForWrite(id, group);
      if (e != nullptr && before != f.StampsBefore.end()) e->Header.LastModDate = before->second;
    }
    auto in = MemoryInput(f.ChangeImage);
    state.ResumeTiming();
    if (f.Db->MergePartial(*in) != 0) state.SkipWithError("partial merge failed");
  }
  SetItems(state, 100);
  state.counters["image_entries"] = static_cast<double>(f.ImageEntries.size());
}

void BM_QueryTransactions(benchmark::State& state, Span span, bool oneAccount) {
  Fixture& f = *g_fixture;
  uint64_t rows = 0;
  for (auto _ : state) {
    std::vector<quenz::TTransaction> out;
    rows = QueryPeriod(f, span, oneAccount, out);
    benchmark::DoNotOptimize(out.data());
  }
  SetItems(state, rows);
  state.counters["rows"] = static_cast<double>(rows);
  // The period always holds transactions: no rows is a fault.
  if (rows == 0) state.SkipWithError("the query returned no rows");
}

// The month's query right after one edit of a transaction, as the outline reloads after an in-place edit:
// what the query keeps between calls is built again from the store.
void BM_QueryAfterEdit(benchmark::State& state) {
  Fixture& f = *g_fixture;
  const auto& ids = f.Info.TransactionIDs;
  uint64_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    EditTransactions(*f.Db, ids, 0, ids.size() / 2, 1, f.EditCursor);
    state.ResumeTiming();
    std::vector<quenz::TTransaction> out;
    rows = QueryPeriod(f, Span::Month, false, out);
    benchmark::DoNotOptimize(out.data());
  }
  SetItems(state, rows);
  if (rows == 0) state.SkipWithError("the query returned no rows");
}

// Every node of the trees, headings included.
uint64_t CountNodes(const quenz::NodeList& nodes) {
  uint64_t count = 0;
  std::vector<const quenz::Node*> pending;
  for (const auto& n : nodes) pending.push_back(n.get());
  while (!pending.empty()) {
    const quenz::Node* n = pending.back();
    pending.pop_back();
    ++count;
    for (const auto& c : n->Children) pending.push_back(c.get());
  }
  return count;
}

// The trees report their nodes as items; a tree without nodes measures nothing.
void ReportNodes(benchmark::State& state, uint64_t nodes) {
  SetItems(state, nodes);
  state.counters["nodes"] = static_cast<double>(nodes);
  if (nodes == 0) state.SkipWithError("the tree is empty");
}

// The transaction display tree of the document's period: by days over December 2024, or by category over
// the whole of 2024. All visible accounts, in the home currency.
void BM_TransactionTree(benchmark::State& state, Span span, bool byDays, int32_t groupBy) {
  Fixture& f = *g_fixture;
  const quenz::TimeInterval saved = f.Db->Interval;
  f.Db->Interval = span == Span::Month ? quenz::TimeInterval(QDate(2024, 11, 1), QDate(2024, 11, 31))
                                       : quenz::TimeInterval(QDate(2024, 0, 1), QDate(2024, 11, 31));
  const std::set<uint64_t> accounts;
  uint64_t nodes = 0;
  for (auto _ : state) {
    quenz::NodeList tree = f.Db->Transactions().GetTree(byDays, groupBy, f.Info.HomeCurrencyID, accounts);
    nodes = CountNodes(tree);
    benchmark::DoNotOptimize(tree.data());
  }
  f.Db->Interval = saved;
  ReportNodes(state, nodes);
}

void BM_AccountTree(benchmark::State& state) {
  Fixture& f = *g_fixture;
  uint64_t nodes = 0;
  for (auto _ : state) {
    quenz::NodeList tree = f.Db->Accounts().GetTree();
    nodes = CountNodes(tree);
    benchmark::DoNotOptimize(tree.data());
  }
  ReportNodes(state, nodes);
}

// Both sides of the categories: the expense tree (root 2) and the income tree (root 3).
void BM_CategoryTree(benchmark::State& state) {
  Fixture& f = *g_fixture;
  uint64_t nodes = 0;
  for (auto _ : state) {
    quenz::NodeList expenses = f.Db->Categories().GetTree(2);
    quenz::NodeList income = f.Db->Categories().GetTree(3);
    nodes = CountNodes(expenses) + CountNodes(income);
    benchmark::DoNotOptimize(expenses.data());
    benchmark::DoNotOptimize(income.data());
  }
  ReportNodes(state, nodes);
}

// The trees that the summary compares with a full load: the one-month tree against the 2% target.
const std::vector<std::string> kTreeBenchmarks = {"Tree/TransactionsByDays/Month"};

// Every benchmark also reports the least of its repetitions, the figure that the summary uses.
double Least(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }

void RegisterBenchmarks() {
  const auto ms = benchmark::kMillisecond;
  auto RegisterBenchmark = [](const char* name, auto&&... args) {
    return benchmark::RegisterBenchmark(name, args...)->ComputeStatistics("min", Least);
  };
  // The file forms wait for the disk (a save syncs its file), so their rates are taken from the wall clock.
  // So are those of the whole loads, saves and merges in memory: they hand work to other threads, which
  // the processor time of the benchmark's own thread would leave out (their "cpu_all_ms" sums all threads).
  RegisterBenchmark("Reference/ZlibInflateBody", BM_ReferenceInflate)->Unit(ms);
  RegisterBenchmark("Reference/ZlibDeflateRecords", BM_ReferenceDeflate)->Unit(ms);
  RegisterBenchmark("Save/Memory", BM_SaveMemory)->Unit(ms)->UseRealTime();
  RegisterBenchmark("Save/File", BM_SaveFile)->Unit(ms)->UseRealTime();
  RegisterBenchmark("Load/Memory", BM_LoadMemory)->Unit(ms)->UseRealTime();
  RegisterBenchmark("Load/File", BM_LoadFile)->Unit(ms)->UseRealTime();
  RegisterBenchmark("Merge/Identical", BM_MergeIdentical)->Unit(ms)->UseRealTime();
  RegisterBenchmark("SavePartial/100", BM_SavePartial)->Unit(ms);
  RegisterBenchmark("MergePartial/100", BM_MergePartial)->Unit(ms);
  struct Query {
    const char* Name;
    Span Period;
    bool OneAccount;
  };
  for (const Query& q : {Query{"Query/Month/AllAccounts", Span::Month, false},
                         Query{"Query/Month/OneAccount", Span::Month, true},
                         Query{"Query/Year/AllAccounts", Span::Year, false},
                         Query{"Query/Year/OneAccount", Span::Year, true},
                         Query{"Query/AllTime/AllAccounts", Span::All, false},
                         Query{"Query/AllTime/OneAccount", Span::All, true}})
    RegisterBenchmark(q.Name, BM_QueryTransactions, q.Period, q.OneAccount)->Unit(ms);
  RegisterBenchmark("Query/Month/AfterEdit", BM_QueryAfterEdit)->Unit(ms);
  RegisterBenchmark("Tree/TransactionsByDays/Month", BM_TransactionTree, Span::Month, true, 0)->Unit(ms);
  RegisterBenchmark("Tree/TransactionsByCategory/Year", BM_TransactionTree, Span::Year, false, 3)->Unit(ms);
  RegisterBenchmark("Tree/Accounts", BM_AccountTree)->Unit(ms);
  RegisterBenchmark("Tree/Categories", BM_CategoryTree)->Unit(ms);
}

// ---- Summary --------------------------------------------------------------------------------------------

// Keeps the processor time per iteration (seconds) of each benchmark, the least over repetitions: on a busy
// machine the wall-clock time mostly measures the neighbours, the processor time of one thread far less.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  SummaryReporter() : benchmark::ConsoleReporter(OO_None) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.iterations == 0) continue;
      // With repetitions only the aggregates may arrive here: the least of them counts.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "min") continue;
      // Named without the "/real_time" that the run names carry.
      benchmark::BenchmarkName plain = run.run_name;
      plain.time_type.clear();
      const std::string name = plain.str();
      // An aggregate holds its statistic times its count of repetitions, which it gives as its iterations,
      // so the time per iteration comes out the same way for both.
      const double per = static_cast<double>(run.iterations);
      // A benchmark timed by the wall clock is one whose work is not all on its own thread.
      const bool wallClock = !run.run_name.time_type.empty();
      const double seconds = (wallClock ? run.real_accumulated_time : run.cpu_accumulated_time) / per;
      if (seconds_.count(name) == 0 || seconds < seconds_[name]) {
        seconds_[name] = seconds;
        labels_[name] = run.report_label;
      }
      const double wall = run.real_accumulated_time / per;
      if (wall_.count(name) == 0 || wall < wall_[name]) wall_[name] = wall;
      if (const auto c = run.counters.find("cpu_all_ms"); c != run.counters.end()) {
        const double all = c->second.value / 1000;
        if (all_.count(name) == 0 || all < all_[name]) all_[name] = all;
      }
    }
  }

  std::optional<double> Seconds(const std::string& name) const {
    if (const auto s = seconds_.find(name); s != seconds_.end()) return s->second;
    return std::nullopt;
  }
  std::optional<double> WallSeconds(const std::string& name) const {
    if (const auto s = wall_.find(name); s != wall_.end()) return s->second;
    return std::nullopt;
  }
  // The processor time of all threads, for the benchmarks that measure it.
  std::optional<double> AllThreadsSeconds(const std::string& name) const {
    if (const auto s = all_.find(name); s != all_.end()) return s->second;
    return std::nullopt;
  }
  std::string Label(const std::string& name) const {
    const auto it = labels_.find(name);
    return it == labels_.end() ? std::string() : it->second;
  }

 private:
  std::map<std::string, double> seconds_;
  std::map<std::string, double> wall_;
  std::map<std::string, double> all_;
  std::map<std::string, std::string> labels_;
};

// The size of an entry's object.
size_t ObjectSize(const quenz::TBaseEntry& entry) {
  using namespace quenz;
  switch (entry.Header.Type) {
    case kTypeString: return sizeof(TStringEntry);
    case kTypeCurrency: return sizeof(TCurrency);
    case kTypeAccount: return sizeof(TAccount);
    case kTypeAccGroup: return sizeof(TAccGroup);
    case kTypeCategory: return sizeof(TCategory);
    case kTypeExRate: return sizeof(TExRate);
    case kTypeBudget: return sizeof(TBudget);
    case kTypeBudgetFilter: return sizeof(TBudgetFilter);
    case kTypeLoan: return sizeof(TLoan);
    case kTypeEvent: return sizeof(TEvent);
    case kTypeTag: return sizeof(TTag);
    case kTypeUser: return sizeof(TUser);
    case kTypeSortOrder: return sizeof(TSortOrder);
    case kTypeTransaction:
      return typeid(entry) == typeid(TTransactionRecord) ? sizeof(TTransactionRecord) : sizeof(TTransaction);
    case kTypeScheduledTransaction: return sizeof(TScheduledTransaction);
    case kTypeSplit: return sizeof(TSplit);
    case kTypeScheduledEvent: return sizeof(TScheduledEvent);
    default: return 0;
  }
}

// What the loaded database is made of: entries by type (count x object size), the units of the texts, the
// slots of the store's maps and the deletion records. Objects only: the allocator's own overhead and the
// pool's unused rest are the difference to the resident figure.
void PrintComposition(std::ostream& out, const DataBase& db) {
  struct Row {
    size_t Count = 0;
    size_t ObjectBytes = 0;
    size_t Extra = 0;  // bytes outside the object (text units)
  };
  std::map<uint32_t, Row> rows;
  size_t slots = 0;
  for (const auto& group : db.Entries) {
    slots += group.size();
    for (const auto& [id, entry] : group) {
      Row& row = rows[entry->Header.Type];
      ++row.Count;
      row.ObjectBytes += ObjectSize(*entry);
      if (entry->Header.Type == quenz::kTypeString) {
        const auto* text = static_cast<const quenz::TStringEntry*>(entry.get());
        const size_t units = text->Text().size();
        if (units > 0) row.Extra += (2 * (units + 2) + 7) & ~size_t{7};
      }
    }
  }
  size_t total = 0;
  out << "\nComposition of the loaded database:\n";
  char buf[256];
  for (const auto& [type, row] : rows) {
    std::snprintf(buf, sizeof buf, "  type %3u  %9zu x %4zu B  objects %8.1f MiB  units %7.1f MiB\n", type, row.Count,
                  row.Count ? row.ObjectBytes / row.Count : 0, row.ObjectBytes / kMiB, row.Extra / kMiB);
    out << buf;
    total += row.ObjectBytes + row.Extra;
  }
  const size_t slotBytes = slots * sizeof(quenz::TEntryMap::value_type);
  const size_t deleted = db.Deleted.size() * sizeof(quenz::TDeletionMap::value_type);
  std::snprintf(buf, sizeof buf, "  map slots %zu x %zu B %.1f MiB; deletion records %zu, %.1f MiB; total %.1f MiB\n",
                slots, sizeof(quenz::TEntryMap::value_type), slotBytes / kMiB, db.Deleted.size(), deleted / kMiB,
                (total + slotBytes + deleted) / kMiB);
  out << buf;
}

// False on a smoke run (--smoke): the summary gives the figures but no verdicts.
bool g_judgeTargets = true;

void PrintSummary(std::ostream& out, const Fixture& f, const SummaryReporter& r) {
  auto ratio = [&](const std::string& a, const std::string& b) -> std::optional<double> {
    const auto x = r.Seconds(a);
    const auto y = r.Seconds(b);
    if (!x || !y || *y <= 0) return std::nullopt;
    return *x / *y;
  };
  auto line = [&](const char* what, std::optional<double> value, const char* unit, double target, bool below) {
    char buf[256];
    if (!value) {
      std::snprintf(buf, sizeof buf, "  %-52s %12s\n", what, "not measured");
    } else {
      const bool met = below ? *value < target : *value <= target;
      std::snprintf(buf, sizeof buf, "  %-52s %11.3f%s   target %s %.3g%s   %s\n", what, *value, unit,
                    below ? "<" : "<=", target, unit, !g_judgeTargets ? "not judged" : met ? "met" : "MISSED");
    }
    out << buf;
  };

  out << "\nTargets at " << f.Info.Transactions << " transactions (" << f.Info.Entries << " entries, record stream "
      << static_cast<double>(f.Records.size()) / kMiB << " MiB, body " << static_cast<double>(f.Body.size()) / kMiB
      << " MiB; generated in " << f.GenerateSeconds << " s):\n";
#ifndef NDEBUG
  out << "  (a debug build: these figures say nothing about the targets; scripts/bench builds for release)\n";
#endif
  if (!g_judgeTargets) out << "  (a smoke run: too short and too small to judge against the targets)\n";
  out << "  (load, save and merge use several threads: their figures are wall-clock times, against the\n"
         "   processor time of the references; *_cpu_ms in the SUMMARY line sum the processor time of all threads)\n";
  line("Load (memory) / bare inflate of the body", ratio("Load/Memory", "Reference/ZlibInflateBody"), "x", 0.6, false);
  line("Save (memory) / bare deflate of the record stream", ratio("Save/Memory", "Reference/ZlibDeflateRecords"),
       "x", 0.6, false);
  if (f.ZlibBodySize > 0)
    line("Saved body / the record stream deflated by zlib", static_cast<double>(f.Body.size()) / f.ZlibBodySize, "x",
         1.0, false);
  const double memory = f.Loaded.Resident / static_cast<double>(f.Records.size());
  line("Loaded database (resident) / record stream", memory, "x", 1.4, true);
  {
    char buf[256];
    std::snprintf(buf, sizeof buf, "  %-52s %11.3fx   (no target; the query's row cache takes %.1f MiB)\n",
                  "... with what a first query keeps",
                  (f.Loaded.Resident + f.QueryCache) / static_cast<double>(f.Records.size()), f.QueryCache / kMiB);
    out << buf;
  }

  if (f.Db) PrintComposition(out, *f.Db);

  for (const char* q : {"Query/Month/AllAccounts", "Query/Month/OneAccount"}) {
    const auto v = ratio(q, "Load/Memory");
    line((std::string(q) + " / full load").c_str(), v ? std::optional<double>(*v * 100) : std::nullopt, "%", 2.0,
         true);
  }
  for (const std::string& t : kTreeBenchmarks) {
    const auto v = ratio(t, "Load/Memory");
    line((t + " / full load").c_str(), v ? std::optional<double>(*v * 100) : std::nullopt, "%", 2.0, true);
  }

  // One line for scripts/bench: milliseconds per operation (processor time; wall-clock time for the file
  // forms and for loads, saves and merges, whose processor time over all threads follows), memory in MiB.
  out << "SUMMARY transactions=" << f.Info.Transactions << " entries=" << f.Info.Entries
      << " records_mib=" << static_cast<double>(f.Records.size()) / kMiB
      << " body_mib=" << static_cast<double>(f.Body.size()) / kMiB
      << " zlib_body_mib=" << static_cast<double>(f.ZlibBodySize) / kMiB << " rss_mib=" << f.Loaded.Resident / kMiB
      << " heap_mib=" << f.Loaded.Heap / kMiB << " query_cache_mib=" << f.QueryCache / kMiB << " generate_ms=" << f.GenerateSeconds * 1000;
  const std::pair<const char*, const char*> keys[] = {
      {"inflate_ms", "Reference/ZlibInflateBody"}, {"deflate_ms", "Reference/ZlibDeflateRecords"},
      {"load_ms", "Load/Memory"},                  {"load_file_ms", "Load/File"},
      {"save_ms", "Save/Memory"},                  {"save_file_ms", "Save/File"},
      {"merge_ms", "Merge/Identical"},             {"save_partial_ms", "SavePartial/100"},
      {"merge_partial_ms", "MergePartial/100"},    {"query_month_ms", "Query/Month/AllAccounts"},
      {"query_year_ms", "Query/Year/AllAccounts"}, {"query_all_ms", "Query/AllTime/AllAccounts"},
      {"query_month_one_ms", "Query/Month/OneAccount"}, {"query_after_edit_ms", "Query/Month/AfterEdit"},
      {"tree_month_days_ms", "Tree/TransactionsByDays/Month"},
      {"tree_year_category_ms", "Tree/TransactionsByCategory/Year"},
      {"tree_accounts_ms", "Tree/Accounts"},      {"tree_categories_ms", "Tree/Categories"},
  };
  for (const auto& [key, name] : keys) {
    const bool file = std::strstr(key, "_file_") != nullptr;
    const auto s = file ? r.WallSeconds(name) : r.Seconds(name);
    out << ' ' << key << '=' << (s ? *s * 1000 : -1.0);
  }
  const std::pair<const char*, const char*> threaded[] = {
      {"load_cpu_ms", "Load/Memory"}, {"save_cpu_ms", "Save/Memory"}, {"merge_cpu_ms", "Merge/Identical"}};
  for (const auto& [key, name] : threaded) {
    const auto s = r.AllThreadsSeconds(name);
    out << ' ' << key << '=' << (s ? *s * 1000 : -1.0);
  }
  out << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Fixture fixture;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    uint64_t value = 0;
    if (arg.rfind("--size=", 0) == 0 && quenz::bench::ParseCount(arg.substr(7), value) && value > 0) {
      fixture.Options.Transactions = value;
    } else if (arg.rfind("--seed=", 0) == 0 && quenz::bench::ParseCount(arg.substr(7), value)) {
      fixture.Options.Seed = value;
    } else if (arg == "--smoke") {
      g_judgeTargets = false;
    } else {
      std::fprintf(stderr, "usage: %s [--size=N (10k, 100k, 1M)] [--seed=N] [--smoke] [benchmark flags]\n", argv[0]);
      return 2;
    }
  }

  // The engine's save trace would interleave with the report.
  std::fflush(stdout);
  const int report = ::dup(STDOUT_FILENO);
  const int null = ::open("/dev/null", O_WRONLY);
  if (report < 0 || null < 0 || ::dup2(null, STDOUT_FILENO) < 0) return 1;
  ::close(null);
  FdBuf buffer(report);
  std::ostream out(&buffer);

  g_fixture = &fixture;
  if (!Prepare(fixture)) {
    std::cerr << "could not prepare the benchmark database\n";
    return 1;
  }
  RegisterBenchmarks();
  SummaryReporter reporter;
  reporter.SetOutputStream(&out);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintSummary(out, fixture, reporter);
  out.flush();
  benchmark::Shutdown();

  fixture.Db.reset();
  std::error_code ignored;
  std::filesystem::remove_all(fixture.Folder, ignored);
  return 0;
}

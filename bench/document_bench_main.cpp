// The document on a generated database, with the main thread watched as the user would feel it:
//
//   quenz_document_bench [--size=100k] [--seed=1]
//
// Prints, beside the engine's own load of the same file in the same run, the time to open the document
// (read, login with the posting of due schedules, the first month's rows) and the longest wait of a
// main-thread engine access (an amount formatted every millisecond, as table cells do) during an autosave,
// then one line "SUMMARY key=value ..." with load_ms, open_ms, autosave_wait_ms and autosave_ms.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>

#include "clock.h"
#include "database.h"
#include "document.h"
#include "generator.h"
#include "stream_adapters.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  quenz::bench::GeneratorOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    uint64_t value = 0;
    if (arg.rfind("--size=", 0) == 0 && quenz::bench::ParseCount(arg.substr(7), value) && value > 0)
      options.Transactions = value;
    else if (arg.rfind("--seed=", 0) == 0 && quenz::bench::ParseCount(arg.substr(7), value))
      options.Seed = value;
  }
  quenz::clock::SetForTesting(quenz::bench::ReferenceNowSeconds());
  QTemporaryDir folder;
  Document::setCacheRoot(folder.filePath("cache"));
  const QString path = folder.filePath("bench.zrv");
  quenz::bench::GeneratedInfo info;
  {
    quenz::DataBase generated;
    if (!quenz::bench::Generate(options, generated, info) ||
        generated.SaveFile(QFile::encodeName(path).constData()) != 0) {
      std::cerr << "generating the database failed\n";
      return 1;
    }
  }

  QElapsedTimer timer;
  double loadMs = 0;
  {
    quenz::DataBase engine;
    timer.start();
    if (engine.LoadFile(QFile::encodeName(path).constData()) != 0) return 1;
    engine.Login(0);
    loadMs = double(timer.nsecsElapsed()) / 1e6;
  }

  // The same engine load from the bytes in memory, as the document reads them.
  double memoryLoadMs = 0;
  {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    timer.start();
    const QByteArray bytes = file.readAll();
    const double readAllMs = double(timer.nsecsElapsed()) / 1e6;
    quenz::DataBase engine;
    DataInputStream in;
    in.OpenData(bytes);
    timer.start();
    engine.Load(in);
    memoryLoadMs = double(timer.nsecsElapsed()) / 1e6;
    std::printf("  read whole file %.1f ms, engine load from memory %.1f ms\n", readAllMs, memoryLoadMs);
  }
  {
    quenz::DataBase engine;
    timer.start();
    engine.LoadFile(QFile::encodeName(path).constData());
    std::printf("  engine load from the file again %.1f ms\n", double(timer.nsecsElapsed()) / 1e6);
  }

  Document document;
  document.setAutosaveEnabled(false);
  timer.start();
  if (document.readFromFile(path) != 0) return 1;
  const double readMs = double(timer.nsecsElapsed()) / 1e6;
  size_t rows = 0;
  double loginMs = 0;
  document.queue().sync([&] {
    document.database()->Login(0);
    loginMs = double(timer.nsecsElapsed()) / 1e6 - readMs;
    rows = document.getTransactionsGroupedBy(2, true, 0, {}).size();
  });
  const double openMs = double(timer.nsecsElapsed()) / 1e6;
  const double rowsMs = openMs - readMs - loginMs;

  // A change, then an autosave while the main thread keeps formatting amounts.
  document.queue().sync([&] { document.database()->Header.ShowHidden = !document.database()->Header.ShowHidden; });
  document.markChanged();
  double longestWaitMs = 0;
  QTimer probe;
  probe.setInterval(1);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    QElapsedTimer wait;
    wait.start();
    document.format(1234.5, info.HomeCurrencyID, true);
    longestWaitMs = std::max(longestWaitMs, double(wait.nsecsElapsed()) / 1e6);
  });
  QEventLoop loop;
  int saveCode = -100;
  QObject::connect(&document, &Document::saveFinished, [&](int code) {
    saveCode = code;
    loop.quit();
  });
  probe.start();
  timer.start();
  document.saveAsync();
  loop.exec();
  const double autosaveMs = double(timer.nsecsElapsed()) / 1e6;
  probe.stop();
  if (saveCode != 0) return 1;

  std::printf("transactions %llu: engine load %.1f ms, document open %.1f ms (%.2fx, %zu rows), "
              "autosave %.1f ms with the longest main-thread wait %.1f ms\n",
              static_cast<unsigned long long>(info.Transactions), loadMs, openMs, openMs / loadMs, rows, autosaveMs,
              longestWaitMs);
  std::printf("  open: read %.1f ms, login %.1f ms, first month's rows %.1f ms\n", readMs, loginMs, rowsMs);
  std::printf("SUMMARY transactions=%llu load_ms=%.3f open_ms=%.3f autosave_wait_ms=%.3f autosave_ms=%.3f\n",
              static_cast<unsigned long long>(info.Transactions), loadMs, openMs, longestWaitMs, autosaveMs);
  return 0;
}

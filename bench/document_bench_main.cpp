// The document on a generated database, with the main thread watched as the user would feel it:
//
//   quenz_document_bench [--size=100k] [--seed=1]
//
// Prints, beside the engine's own load of the same file in the same run, the time to open the document
// (read, login with the posting of due schedules, the first month's rows) and the longest time the main
// thread could not turn to its events during an autosave, while it formats an amount through the engine
// every millisecond as table cells do, then one line "SUMMARY key=value ..." with load_ms, open_ms,
// autosave_wait_ms and autosave_ms (and the same wait for a second autosave, second_autosave_wait_ms).
//
// The document loads on its queue's thread, into that thread's own, fresh malloc arena; the engine's
// reference load runs the same way, on a fresh thread of its own that lives until the document is open (an
// arena left by a finished thread goes to the next new one). A load on the main thread reuses what the
// generator freed and is printed beside it as main_load_ms.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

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
  if (!quenz::bench::GenerateFile(options, QFile::encodeName(path).toStdString(), info)) {
    std::cerr << "generating the database failed\n";
    return 1;
  }

  QElapsedTimer timer;
  const QByteArray encodedPath = QFile::encodeName(path);
  double loadMs = -1;
  std::mutex parkMutex;
  std::condition_variable parked;
  bool loaded = false;
  bool release = false;
  std::thread reference([&] {
    {
      quenz::DataBase engine;
      QElapsedTimer loadTimer;
      loadTimer.start();
      if (engine.LoadFile(encodedPath.constData()) == 0) {
        engine.Login(0);
        loadMs = double(loadTimer.nsecsElapsed()) / 1e6;
      }
    }
    std::unique_lock lock(parkMutex);
    loaded = true;
    parked.notify_all();
    parked.wait(lock, [&] { return release; });
  });
  {
    std::unique_lock lock(parkMutex);
    parked.wait(lock, [&] { return loaded; });
  }
  auto releaseReference = [&] {
    {
      std::lock_guard lock(parkMutex);
      release = true;
    }
    parked.notify_all();
    if (reference.joinable()) reference.join();
  };
  // Every way out lets the parked thread go first.
  struct ReleaseAtExit {
    std::function<void()> release;
    ~ReleaseAtExit() { release(); }
  } releaseAtExit{releaseReference};
  if (loadMs < 0) return 1;
  double mainLoadMs = 0;
  {
    quenz::DataBase engine;
    timer.start();
    if (engine.LoadFile(encodedPath.constData()) != 0) return 1;
    engine.Login(0);
    mainLoadMs = double(timer.nsecsElapsed()) / 1e6;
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
  releaseReference();

  // A change, then an autosave while the main thread keeps formatting amounts. The wait counted is the
  // longest gap between the probe's ticks from the start of the save: it takes in every wait of the main
  // thread, also those of the document's own main-thread work (the undo trim after a queue block).
  auto autosave = [&](double& longestWaitMs, double& autosaveMs) {
    document.queue().sync(
        [&] { document.database()->Header.ShowHidden = !document.database()->Header.ShowHidden; });
    document.markChanged();
    QElapsedTimer clock;
    double lastTick = 0;
    longestWaitMs = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    // From the start of one tick to the start of the next: the tick's own wait on the engine included.
    QObject::connect(&probe, &QTimer::timeout, [&] {
      const double now = double(clock.nsecsElapsed()) / 1e6;
      longestWaitMs = std::max(longestWaitMs, now - lastTick);
      lastTick = now;
      document.format(1234.5, info.HomeCurrencyID, true);
    });
    QEventLoop loop;
    int saveCode = -100;
    const auto connection = QObject::connect(&document, &Document::saveFinished, [&](int code) {
      saveCode = code;
      loop.quit();
    });
    probe.start();
    clock.start();
    document.saveAsync();
    loop.exec();
    autosaveMs = double(clock.nsecsElapsed()) / 1e6;
    longestWaitMs = std::max(longestWaitMs, autosaveMs - lastTick);
    probe.stop();
    QObject::disconnect(connection);
    return saveCode == 0;
  };
  double longestWaitMs = 0;
  double autosaveMs = 0;
  double secondWaitMs = 0;
  double secondAutosaveMs = 0;
  if (!autosave(longestWaitMs, autosaveMs) || !autosave(secondWaitMs, secondAutosaveMs)) return 1;
  // The file the autosaves wrote is the engine's own save, byte for byte.
  {
    QByteArray engineBytes;
    document.queue().sync([&] {
      DataOutputStream out;
      out.OpenMemory();
      if (document.database()->Save(out) == 0) engineBytes = out.GetData();
    });
    QFile file(path);
    if (engineBytes.isEmpty() || !file.open(QIODevice::ReadOnly) || file.readAll() != engineBytes) {
      std::cerr << "the autosaved file is not the engine's own save\n";
      return 1;
    }
  }

  std::printf("transactions %llu: engine load %.1f ms, document open %.1f ms (%.2fx, %zu rows), "
              "autosave %.1f ms with the longest main-thread wait %.1f ms\n",
              static_cast<unsigned long long>(info.Transactions), loadMs, openMs, openMs / loadMs, rows, autosaveMs,
              longestWaitMs);
  std::printf("  open: read %.1f ms, login %.1f ms, first month's rows %.1f ms\n", readMs, loginMs, rowsMs);
  std::printf("  engine load on the main thread %.1f ms; a second autosave %.1f ms, longest wait %.1f ms\n",
              mainLoadMs, secondAutosaveMs, secondWaitMs);
  std::printf("SUMMARY transactions=%llu load_ms=%.3f open_ms=%.3f autosave_wait_ms=%.3f autosave_ms=%.3f "
              "main_load_ms=%.3f second_autosave_wait_ms=%.3f\n",
              static_cast<unsigned long long>(info.Transactions), loadMs, openMs, longestWaitMs, autosaveMs,
              mainLoadMs, secondWaitMs);
  return 0;
}

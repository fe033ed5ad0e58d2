// The document window on a generated database, timed as the user waits for it:
//
//   quenz_ui_bench [--size=100k] [--seed=1] [--steps=N]
//
// Prints, beside the engine's own load of the same file in the same run (load and owner login, the
// reference), the time from the start of opening the document to the first painted month in its window
// (read, login, the window's first appearance, the outline's query of the month handed back to the main
// thread, and the paint), and the time of one step of the period forward and one back (each until its
// month is painted again), then one line "SUMMARY key=value ..." with load_ms, first_paint_ms and
// period_step_ms. Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include <QApplication>
#include <QSettings>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QToolButton>
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "clock.h"
#include "database.h"
#include "document.h"
#include "generator.h"
#include "main_view_controller.h"
#include "segmented_control.h"

namespace {

double Ms(const QElapsedTimer& timer) { return double(timer.nsecsElapsed()) / 1e6; }

// Until the document's queue has answered everything the window asked, those answers have reached the
// main thread, and the window has painted what they brought.
void WaitUntilPainted(MainViewController& window, Document& document) {
  for (;;) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (document.queue().pendingBlocks() != 0) continue;
    // The hand-overs of the last block are posted before it finishes.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (document.queue().pendingBlocks() == 0) break;
  }
  window.repaint();
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  quenz::bench::GeneratorOptions options;
  int steps = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    uint64_t value = 0;
    if (arg.rfind("--size=", 0) == 0 && quenz::bench::ParseCount(arg.substr(7), value) && value > 0) {
      options.Transactions = value;
    } else if (arg.rfind("--seed=", 0) == 0 && quenz::bench::ParseCount(arg.substr(7), value)) {
      options.Seed = value;
    } else if (arg.rfind("--steps=", 0) == 0 && quenz::bench::ParseCount(arg.substr(8), value) && value > 0) {
      steps = static_cast<int>(std::min<uint64_t>(value, 1000));
    } else {
      std::fprintf(stderr, "usage: %s [--size=N (10k, 100k, 1M)] [--seed=N] [--steps=N]\n", argv[0]);
      return 2;
    }
  }
  // No schedule falls due, so every run sees the same database.
  quenz::clock::SetForTesting(quenz::bench::ReferenceNowSeconds());
  QTemporaryDir folder;
  if (!folder.isValid()) return 1;
  Document::setCacheRoot(folder.filePath("cache"));
  QCoreApplication::setOrganizationName("quenz-bench");
  QSettings::setDefaultFormat(QSettings::IniFormat);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder.filePath("settings"));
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
    loadMs = Ms(timer);
  }

  // The document as the program opens it: read, then its window, which logs the owner in on its first
  // appearance and asks the outline for the month.
  auto document = std::make_unique<Document>();
  document->setAutosaveEnabled(false);
  timer.start();
  if (document->readFromFile(path) != 0) return 1;
  const double readMs = Ms(timer);
  auto window = std::make_unique<MainViewController>(document.get());
  window->resize(1200, 760);
  window->show();
  while (!window->document()) QCoreApplication::processEvents(QEventLoop::AllEvents);
  WaitUntilPainted(*window, *document);
  const double firstPaintMs = Ms(timer);
  const QString title = window->intervalTitle();

  std::vector<double> forward;
  std::vector<double> backward;
  QToolButton* next = window->timeInterval()->segmentButton(2);
  QToolButton* previous = window->timeInterval()->segmentButton(0);
  for (int i = 0; i < steps; ++i) {
    timer.start();
    previous->click();
    WaitUntilPainted(*window, *document);
    backward.push_back(Ms(timer));
    timer.start();
    next->click();
    WaitUntilPainted(*window, *document);
    forward.push_back(Ms(timer));
  }
  if (window->intervalTitle() != title) {
    std::cerr << "the period did not come back to where it started\n";
    return 1;
  }
  std::sort(forward.begin(), forward.end());
  std::sort(backward.begin(), backward.end());
  const double forwardMs = forward[forward.size() / 2];
  const double backwardMs = backward[backward.size() / 2];
  const double stepMs = (forwardMs + backwardMs) / 2;

  std::printf("transactions %llu, period \"%s\": engine load and login %.1f ms\n",
              static_cast<unsigned long long>(info.Transactions), qPrintable(title), loadMs);
  std::printf("  start to first painted month %.1f ms (%.2fx the engine load; reading the file %.1f ms)\n",
              firstPaintMs, firstPaintMs / loadMs, readMs);
  std::printf("  period step (median of %d): back %.2f ms, forward %.2f ms (%.3f%% of the engine load)\n", steps,
              backwardMs, forwardMs, 100 * stepMs / loadMs);
  std::printf("SUMMARY transactions=%llu load_ms=%.3f first_paint_ms=%.3f period_step_ms=%.3f\n",
              static_cast<unsigned long long>(info.Transactions), loadMs, firstPaintMs, stepMs);
  window.reset();
  document.reset();
  return 0;
}

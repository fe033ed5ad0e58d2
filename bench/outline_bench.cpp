// The transactions outline on a generated database, beside the engine's own load of the same file:
//
//   quenz_outline_bench [--size=100k] [--seed=1] [--repetitions=5]
//
// Shows a month grouped by date and a year grouped by category, each timed from asking for the load until
// the rows are built on the work queue, the model filled and the view laid out (wall-clock time: the work
// crosses two threads); the first drawing of the screen that follows is timed apart. The least time of the repetitions counts, as does the least of
// the engine's loads. It also scrolls the year through, grouped by date with every row expanded, and
// counts the cells built for rows out of view (there should be none). Prints one line "SUMMARY key=value
// ..." with load_ms, outline_month_ms, outline_year_category_ms, both ratios to the load in percent, and
// cells_out_of_view.
//
// Then the period "All": grouped by date until its first rows can be painted (a long period shows its
// first days while the rest is read) and until all of it is shown, regrouped by category the same way, one
// more character typed into the search on All until the filtered rows are shown (the pause the search
// waits for after typing left out), and the resident memory with All shown beside that with one month
// shown (outline_all_ms, outline_all_complete_ms, regroup_all_ms, search_keystroke_ms, month_rss_mib,
// outline_all_rss_mib).
//
// Then the document window on the same file (document_window_bench.h): from the start of opening the
// document to the first month painted in its window, and a step of the period back and forward, beside the
// same engine load (first_paint_ms and period_step_ms in the summary). Last, the program's resident memory
// with the month painted in the document window (program_rss_mib): measured in a process of its own
// (this program again, with --window-only=FILE), which holds nothing but the program with its window.
//
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTreeView>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <unistd.h>
#include <iostream>
#include <limits>
#include <string>

#include "clock.h"
#include "database.h"
#include "document_window_bench.h"
#include "document.h"
#include "generator.h"
#include "process_memory.h"
#include "transactions_controller.h"

namespace {

struct Shown {
  double loadMs;  // until the view is laid out
  double drawMs;  // the drawing of the screen that follows
};

// From loadData() until the load is shown, then the drawing.
Shown ShowOnce(TransactionsController& controller) {
  QEventLoop loop;
  const QMetaObject::Connection done =
      QObject::connect(&controller, &TransactionsController::dataLoaded, &loop, &QEventLoop::quit);
  QElapsedTimer timer;
  timer.start();
  controller.loadData();
  loop.exec();
  const double loadMs = double(timer.nsecsElapsed()) / 1e6;
  QObject::disconnect(done);
  timer.start();
  controller.outlineView()->viewport()->repaint();
  return {loadMs, double(timer.nsecsElapsed()) / 1e6};
}

// Resident memory of the process, in MiB.
double ResidentMiB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  if (!(statm >> size >> resident)) return -1;
  return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

struct Progressive {
  double firstMs;     // until the first rows can be painted
  double completeMs;  // until the whole period is shown
};

// From loadData() until the first rows are laid out (the first days of a long period, or all of a short
// one), and until the whole load is shown.
Progressive ShowProgressive(TransactionsController& controller) {
  QEventLoop loop;
  QElapsedTimer timer;
  double firstMs = -1;
  const QMetaObject::Connection first = QObject::connect(&controller, &TransactionsController::firstRowsShown, [&] {
    if (firstMs < 0) firstMs = double(timer.nsecsElapsed()) / 1e6;
  });
  const QMetaObject::Connection done = QObject::connect(&controller, &TransactionsController::dataLoaded, &loop, &QEventLoop::quit);
  timer.start();
  controller.loadData();
  loop.exec();
  const double completeMs = double(timer.nsecsElapsed()) / 1e6;
  QObject::disconnect(first);
  QObject::disconnect(done);
  controller.outlineView()->viewport()->repaint();
  return {firstMs < 0 ? completeMs : firstMs, completeMs};
}

// One more character typed into the search: from the end of the typing pause until the rows are shown.
double Search(TransactionsController& controller, const QString& text) {
  QEventLoop loop;
  const QMetaObject::Connection done =
      QObject::connect(&controller, &TransactionsController::filtered, &loop, &QEventLoop::quit);
  QElapsedTimer timer;
  controller.setFilter(text);
  timer.start();
  controller.filterData();
  loop.exec();
  QObject::disconnect(done);
  const double ms = double(timer.nsecsElapsed()) / 1e6 - TransactionsController::kSearchDelayMs;
  controller.outlineView()->viewport()->repaint();
  return std::max(0.0, ms);
}

Shown Best(TransactionsController& controller, int repetitions) {
  Shown best{std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
  for (int i = 0; i < repetitions; ++i) {
    const Shown s = ShowOnce(controller);
    best.loadMs = std::min(best.loadMs, s.loadMs);
    best.drawMs = std::min(best.drawMs, s.drawMs);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  // As the program sets it up, whose window and memory this measures.
  ConfigureProcessMemory();
  ConfigureDrawingThreads();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  quenz::bench::GeneratorOptions options;
  int repetitions = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    uint64_t value = 0;
    if (arg.rfind("--size=", 0) == 0 && quenz::bench::ParseCount(arg.substr(7), value) && value > 0)
      options.Transactions = value;
    else if (arg.rfind("--seed=", 0) == 0 && quenz::bench::ParseCount(arg.substr(7), value))
      options.Seed = value;
    else if (arg.rfind("--repetitions=", 0) == 0 && quenz::bench::ParseCount(arg.substr(14), value) && value > 0)
      repetitions = int(std::min<uint64_t>(value, 100));
  }
  quenz::clock::SetForTesting(quenz::bench::ReferenceNowSeconds());
  QTemporaryDir folder;
  // The outline's settings (expanded rows, columns) stay in the run's own folder.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.filePath("settings"));
  Document::setCacheRoot(folder.filePath("cache"));
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--window-only=", 0) != 0) continue;
    const DocumentWindowTimes window = TimeDocumentWindow(QString::fromStdString(arg.substr(14)), 0);
    if (!window.ok) return 1;
    std::printf("program_rss_mib=%.1f first_paint_ms=%.1f read_ms=%.1f\n", window.residentMiB, window.firstPaintMs,
                window.readMs);
    return 0;
  }
  const QString path = folder.filePath("bench.zrv");
  quenz::bench::GeneratedInfo info;
  if (!quenz::bench::GenerateFile(options, QFile::encodeName(path).toStdString(), info)) {
    std::cerr << "generating the database failed\n";
    return 1;
  }

  double loadMs = std::numeric_limits<double>::max();
  for (int i = 0; i < std::max(3, repetitions); ++i) {
    quenz::DataBase engine;
    QElapsedTimer timer;
    timer.start();
    if (engine.LoadFile(QFile::encodeName(path).constData()) != 0) return 1;
    loadMs = std::min(loadMs, double(timer.nsecsElapsed()) / 1e6);
  }

  Document document;
  document.setAutosaveEnabled(false);
  if (document.readFromFile(path) != 0) return 1;
  document.queue().sync([&] { document.database()->Login(0); });

  const quenz::QDate last = info.LastDay;
  const quenz::QDate monthBegin(last.Year(), last.Month(), 1);
  const quenz::QDate yearBegin(last.Year(), 0, 1);

  TransactionsController controller;
  controller.setDocument(&document);
  controller.setCurrencyID(info.HomeCurrencyID);
  controller.resize(1400, 900);
  controller.show();

  document.setPeriod(quenz::TimeInterval(monthBegin, last));
  controller.setGroupBy(2);
  ShowOnce(controller);  // the first showing sets up what every later one reuses (fonts, the cell views)
  const Shown month = Best(controller, repetitions);
  const double monthMs = month.loadMs;
  const int monthRows = controller.model()->rowCount();

  document.setPeriod(quenz::TimeInterval(yearBegin, last));
  controller.setGroupBy(3);
  const Shown year = Best(controller, repetitions);
  const double yearMs = year.loadMs;

  // The year by date, every row expanded, scrolled from top to bottom.
  controller.setGroupBy(2);
  ShowOnce(controller);
  QTreeView* view = controller.outlineView();
  view->expandAll();
  long built = 0, outOfView = 0;
  controller.setCellObserver([&](const QModelIndex& index) {
    ++built;
    if (!view->visualRect(index).intersects(view->viewport()->rect())) ++outOfView;
  });
  QScrollBar* bar = view->verticalScrollBar();
  for (int step = 0; step <= 50; ++step) {
    bar->setValue(int(int64_t(bar->maximum()) * step / 50));
    view->viewport()->repaint();
  }
  controller.setCellObserver({});

  // A month shown again, for the memory it takes; then the period "All".
  controller.setCellObserver({});
  view->collapseAll();
  document.setPeriod(quenz::TimeInterval(monthBegin, last));
  controller.setGroupBy(2);
  ShowOnce(controller);
  const double monthRss = ResidentMiB();
  quenz::QDate start;
  document.queue().sync([&] { start = document.database()->GetStartDate(); });
  document.setPeriod(quenz::TimeInterval(start, quenz::QDate::Today()));
  Progressive all{std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
  for (int i = 0; i < std::min(repetitions, 3); ++i) {
    const Progressive p = ShowProgressive(controller);
    all.firstMs = std::min(all.firstMs, p.firstMs);
    all.completeMs = std::min(all.completeMs, p.completeMs);
  }
  const double allRss = ResidentMiB();
  // One more character typed: the first word of the first row, its first two letters, then the third.
  QString word = QStringLiteral("tea");
  if (const ViewNodePtr root = controller.data(); root && !root->FilteredNodes.empty() &&
                                                  !root->FilteredNodes.front()->FilteredNodes.empty()) {
    const QString name = root->FilteredNodes.front()->FilteredNodes.front()->Name.section(u' ', 0, 0);
    if (name.size() >= 3) word = name.left(3);
  }
  double searchMs = std::numeric_limits<double>::max();
  for (int i = 0; i < std::min(repetitions, 3); ++i) {
    Search(controller, word.left(2));
    searchMs = std::min(searchMs, Search(controller, word));
  }
  Search(controller, {});
  controller.setGroupBy(3);
  const Progressive regroup = ShowProgressive(controller);
  controller.setGroupBy(2);
  ShowProgressive(controller);

  const auto n = static_cast<unsigned long long>(info.Transactions);
  std::printf("transactions %llu: engine load %.1f ms\n", n, loadMs);
  std::printf("  month by date (%d days): %.2f ms, %.2f%% of the load (target below 5%%)\n", monthRows, monthMs,
              100 * monthMs / loadMs);
  std::printf("  year by category: %.2f ms, %.2f%% of the load (target below 20%%)\n", yearMs, 100 * yearMs / loadMs);
  std::printf("  drawing the screen after the load: month %.2f ms, year %.2f ms\n", month.drawMs, year.drawMs);
  std::printf("  scrolling the year: %ld cells built, %ld of them out of view (target 0)\n", built, outOfView);
  std::printf("  all by date: first rows %.2f ms (%.2f%% of the load, target at most 50%%), whole period %.1f ms\n",
              all.firstMs, 100 * all.firstMs / loadMs, all.completeMs);
  std::printf("  all, date to category: first rows %.2f ms (%.2f%% of the load, target at most 50%%), whole period "
              "%.1f ms\n",
              regroup.firstMs, 100 * regroup.firstMs / loadMs, regroup.completeMs);
  std::printf("  one more character typed on all (\"%s\"): %.2f ms (target at most 100 ms)\n", qPrintable(word),
              searchMs);
  std::printf("  resident memory: a month shown %.1f MiB, all shown %.1f MiB (%.2fx, target at most 1.5x)\n", monthRss,
              allRss, allRss / monthRss);

  const DocumentWindowTimes window = TimeDocumentWindow(path, repetitions);
  if (!window.ok) {
    std::cerr << "the document window did not open, or its period did not step back to where it started\n";
    return 1;
  }
  std::printf("  document window, period \"%s\": start to the first painted month %.1f ms (%.2fx the load; "
              "reading the file %.1f ms)\n",
              qPrintable(window.title), window.firstPaintMs, window.firstPaintMs / loadMs, window.readMs);
  std::printf("  a period step until painted: back %.2f ms, forward %.2f ms (%.2f%% of the load)\n", window.backMs,
              window.forwardMs, 100 * window.stepMs() / loadMs);
  double programRss = -1;
  {
    QProcess program;
    program.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--window-only=") + path});
    if (program.waitForFinished(-1) && program.exitCode() == 0) {
      const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
      const qsizetype at = out.indexOf(QStringLiteral("program_rss_mib="));
      if (at >= 0) programRss = out.mid(at + 16).section(QRegularExpression(QStringLiteral("\\s")), 0, 0).toDouble();
    }
  }
  std::printf("  the program with the month painted in its window: %.1f MiB resident\n", programRss);
  std::printf("SUMMARY transactions=%llu load_ms=%.3f outline_month_ms=%.3f outline_year_category_ms=%.3f "
              "outline_month_pct=%.3f outline_year_category_pct=%.3f outline_month_draw_ms=%.3f "
              "outline_year_category_draw_ms=%.3f cells_out_of_view=%ld first_paint_ms=%.3f period_step_ms=%.3f "
              "outline_all_ms=%.3f outline_all_complete_ms=%.3f regroup_all_ms=%.3f regroup_all_complete_ms=%.3f "
              "search_keystroke_ms=%.3f month_rss_mib=%.1f outline_all_rss_mib=%.1f program_rss_mib=%.1f\n",
              n, loadMs, monthMs, yearMs, 100 * monthMs / loadMs, 100 * yearMs / loadMs, month.drawMs, year.drawMs,
              outOfView, window.firstPaintMs, window.stepMs(), all.firstMs, all.completeMs, regroup.firstMs,
              regroup.completeMs, searchMs, monthRss, allRss, programRss);
  return outOfView == 0 ? 0 : 1;
}

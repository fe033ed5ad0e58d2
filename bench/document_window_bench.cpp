#include "document_window_bench.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QToolButton>
#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "document.h"
#include "main_view_controller.h"
#include "segmented_control.h"
#include "transactions_controller.h"

namespace {

double Ms(const QElapsedTimer& timer) { return double(timer.nsecsElapsed()) / 1e6; }

// Until the document's queue has answered everything the window asked, the outline has shown the load
// that followed, and the window has painted it.
void WaitUntilPainted(MainViewController& window, Document& document) {
  for (int round = 0; round < 2; ++round) {
    while (document.queue().pendingBlocks() != 0) QCoreApplication::processEvents(QEventLoop::AllEvents);
    // The hand-overs of the last block are posted before it finishes.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
  window.repaint();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

double ProcessResidentMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;  // given in kB
  return -1;
}

DocumentWindowTimes TimeDocumentWindow(const QString& path, int steps) {
  DocumentWindowTimes times;
  auto document = std::make_unique<Document>();
  document->setAutosaveEnabled(false);
  QElapsedTimer timer;
  timer.start();
  if (document->readFromFile(path) != 0) return times;
  times.readMs = Ms(timer);
  auto window = std::make_unique<MainViewController>(document.get());
  window->resize(1400, 900);
  bool loaded = false;
  QObject::connect(window->transactionsController(), &TransactionsController::dataLoaded, [&] { loaded = true; });
  window->show();
  while (!loaded) QCoreApplication::processEvents(QEventLoop::AllEvents);
  WaitUntilPainted(*window, *document);
  times.firstPaintMs = Ms(timer);
  times.residentMiB = ProcessResidentMiB();
  times.title = window->intervalTitle();

  std::vector<double> back;
  std::vector<double> forward;
  QToolButton* previous = window->timeInterval()->segmentButton(0);
  QToolButton* next = window->timeInterval()->segmentButton(2);
  for (int i = 0; i < steps; ++i) {
    for (QToolButton* button : {previous, next}) {
      loaded = false;
      timer.start();
      button->click();
      while (!loaded) QCoreApplication::processEvents(QEventLoop::AllEvents);
      WaitUntilPainted(*window, *document);
      (button == previous ? back : forward).push_back(Ms(timer));
    }
  }
  times.backMs = Median(back);
  times.forwardMs = Median(forward);
  times.ok = window->intervalTitle() == times.title;
  window.reset();
  return times;
}

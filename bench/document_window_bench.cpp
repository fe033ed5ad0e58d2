#include "document_window_bench.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QSettings>
#include <QTreeView>
#include <QElapsedTimer>
#include <QToolButton>
#include <algorithm>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app_delegate.h"
#include "document.h"
#include "document_controller.h"
#include "document_window_manager.h"
#include "main_view_controller.h"
#include "segmented_control.h"
#include "transactions_controller.h"

namespace {

double Ms(const QElapsedTimer& timer) { return double(timer.nsecsElapsed()) / 1e6; }

// Notes whether a widget was drawn since it was last asked.
class PaintWatch : public QObject {
 public:
  explicit PaintWatch(QWidget* widget) { widget->installEventFilter(this); }
  bool painted = false;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted = true;
    return false;
  }
};

// Until the document's queue has answered everything the window asked, the outline has shown the load
// that followed, and the window has drawn it: the drawing that the shown rows asked for, as the person sees
// it, once every event waiting has been delivered; a window that had nothing left to draw by then (its rows
// drawn before the last answers came) is drawn once more.
void WaitUntilPainted(MainViewController& window, Document& document, PaintWatch& outline) {
  for (int round = 0; round < 2; ++round) {
    while (document.queue().pendingBlocks() != 0) QCoreApplication::processEvents(QEventLoop::AllEvents);
    // The hand-overs of the last block are posted before it finishes.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
  QEventLoop events;
  for (int i = 0; i < 1000 && events.processEvents(QEventLoop::AllEvents); ++i) {
  }
  if (!outline.painted) window.repaint();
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
  // The window opens at the size it was last closed at, as the program restores it: a window resized only
  // once its document is shown would be laid out and drawn once more, which no person opening a document
  // waits for.
  {
    QWidget sized;
    sized.resize(1400, 900);
    QSettings().setValue(DocumentWindowManager::kWindowGeometryKey, sized.saveGeometry());
  }
  // The program's own shell: the file is opened as the user's Open opens it.
  AppDelegate delegate;
  DocumentController controller;
  controller.setAutosaveDelays(std::numeric_limits<int>::max() / 2, std::numeric_limits<int>::max() / 2);
  DocumentWindowManager manager(delegate, controller);
  QElapsedTimer timer;
  MainViewController* window = nullptr;
  std::unique_ptr<PaintWatch> watch;
  bool loaded = false;
  QObject::connect(&controller, &DocumentController::documentOpening, [&](Document* opening) {
    window = manager.windowForDocument(opening);
    if (!window) return;
    watch = std::make_unique<PaintWatch>(window->transactionsController()->outlineView()->viewport());
    // Only a drawing after the rows were shown counts.
    QObject::connect(window->transactionsController(), &TransactionsController::dataLoaded, [&] {
      loaded = true;
      watch->painted = false;
    });
    QObject::connect(opening, &Document::readFinished, [&] { times.readMs = Ms(timer); });
  });
  timer.start();
  Document* document = controller.openDocument(path);
  if (!document || !window) return times;
  document->setAutosaveEnabled(false);
  window->resize(1400, 900);
  while (!loaded) QCoreApplication::processEvents(QEventLoop::AllEvents);
  WaitUntilPainted(*window, *document, *watch);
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
      WaitUntilPainted(*window, *document, *watch);
      (button == previous ? back : forward).push_back(Ms(timer));
    }
  }
  times.backMs = Median(back);
  times.forwardMs = Median(forward);
  times.ok = window->intervalTitle() == times.title;
  // Closed without saving: the period stepped back to where it was, and the file stays as generated.
  controller.closeDocument(document, true);
  return times;
}

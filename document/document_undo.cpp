// The bridge between the engine's undo steps and the undo stack behind the Edit menu.
#include "document.h"

#include <QAction>
#include <QThread>
#include <QTimer>
#include <map>
#include <set>
#include <vector>

#include "database.h"
#include "localized_string.h"
#include "notifications.h"
#include "shared_utils.h"

using namespace Qt::StringLiterals;

// One registered engine undo step. QUndoStack runs redo() when a command is pushed; the step was done by
// the block that made it, so that first call does nothing.
class EngineUndoStep : public QUndoCommand {
 public:
  EngineUndoStep(Document* document, const QString& name, uint32_t step)
      : QUndoCommand(name), document_(document), step_(step) {}

  uint32_t step() const { return step_; }

  void undo() override {
    if (!document_->suppressUndo_) document_->doUndo(step_);
  }
  void redo() override {
    if (pushed_) {
      pushed_ = false;
      return;
    }
    if (!document_->suppressUndo_) document_->doRedo(step_);
  }

 private:
  Document* document_;
  uint32_t step_;
  bool pushed_ = true;
};

// ---- Undo bridge ----------------------------------------------------------------------------------------

QString Document::undoActionName(int code) { return SharedUtils::decodeUndoStatus(code); }

void Document::initUndo(int code) {
  const bool onMain = QThread::currentThread() == thread();
  uint32_t step = 0;
  // In queue order, not ahead of it: a change of the previous step still waiting in the queue (behind a
  // reload, an autosave or a merge) must land in that step, or undoing this one would take it back too.
  queue().sync([&] {
    database_->BeginUndo(uint32_t(code));
    step = database_->GetUndoIndex();
    if (!onMain) pendingSteps_.insert(step);
  });
  const QString name = undoActionName(code);
  if (onMain) {
    registerUndo(name, step);
    return;
  }
  runOnMainThread(this, [this, name, step] {
    queue().exclusive([&] { pendingSteps_.erase(step); });
    registerUndo(name, step);
  });
}

QAction* Document::createUndoAction(QObject* parent) const {
  return undoStack_->createUndoAction(parent, LocalizedStringForKey(u"document.undo_title"_s, u"Undo %1"_s));
}

QAction* Document::createRedoAction(QObject* parent) const {
  return undoStack_->createRedoAction(parent, LocalizedStringForKey(u"document.redo_title"_s, u"Redo %1"_s));
}

void Document::registerUndo(const QString& name, uint32_t step) {
  undoStack_->push(new EngineUndoStep(this, name, step));
  markChanged();
}

void Document::doUndo(uint32_t step) {
  markChanged();
  queue().async([this, step] {
    // Undo only the step this command stands for; anything else on top would make the menu lie.
    if (database_->GetUndoIndex() == step && database_->HasUndoStep(step)) database_->Undo();
    post(kUpdateDataNotification);
    writeAutosyncData();
  });
}

void Document::doRedo(uint32_t step) {
  markChanged();
  queue().async([this, step] {
    if (database_->GetUndoIndex() + 1 == step && database_->HasUndoStep(step)) database_->Redo();
    post(kUpdateDataNotification);
    writeAutosyncData();
  });
}

void Document::scheduleUndoTrim() {
  if (!trimQueued_.exchange(true)) runOnMainThread(this, [this] {
      trimQueued_ = false;
      trimUndo();
    });
}

void Document::trimUndo() {
  if (suppressUndo_) return;
  // A block still running may take long (a merge, a save, a period's query): the menu's steps can wait for
  // it, the window cannot. The trim comes back once the queue is idle, as every block's end asks for one.
  if (queue().pendingBlocks() != 0 && !queue().holdsEngine()) {
    QTimer::singleShot(kUndoTrimRetryMs, this, [this] { scheduleUndoTrim(); });
    return;
  }
  uint32_t index = 0;
  std::map<uint32_t, uint32_t> held;  // engine step -> its type
  std::set<uint32_t> pending;
  queue().exclusive([&] {
    index = database_->GetUndoIndex();
    for (const auto& [number, item] : database_->UndoHistory) held.emplace(number, item.Type);
    pending = pendingSteps_;
  });

  struct Entry {
    uint32_t step;
    QString name;
    bool operator==(const Entry&) const = default;
  };
  std::vector<Entry> current;
  for (int i = 0; i < undoStack_->count(); ++i) {
    const auto* command = static_cast<const EngineUndoStep*>(undoStack_->command(i));
    current.push_back({command->step(), command->text()});
  }
  const size_t at = size_t(undoStack_->index());

  // The undo side: the steps the engine still holds at or below its cursor, in order; then the steps that
  // the engine opened by itself above them (a posting on demand), named by their type.
  std::vector<Entry> wanted;
  uint32_t last = 0;
  for (size_t i = 0; i < at; ++i) {
    const Entry& e = current[i];
    if (held.count(e.step) != 0 && e.step <= index && e.step > last) {
      wanted.push_back(e);
      last = e.step;
    }
  }
  for (const auto& [number, type] : held)
    if (number > last && number <= index && pending.count(number) == 0) {
      wanted.push_back({number, undoActionName(int(type))});
      last = number;
    }
  const size_t undoCount = wanted.size();
  // The redo side: only as long as the engine would redo exactly these steps, one after the other.
  uint32_t expected = index + 1;
  for (size_t i = at; i < current.size(); ++i) {
    if (current[i].step != expected || held.count(expected) == 0) break;
    wanted.push_back(current[i]);
    ++expected;
  }
  if (wanted == current && undoCount == at) return;

  suppressUndo_ = true;
  undoStack_->clear();
  for (const Entry& e : wanted) undoStack_->push(new EngineUndoStep(this, e.name, e.step));
  undoStack_->setIndex(int(undoCount));
  suppressUndo_ = false;
}

bool Document::login(uint64_t userID) {
  bool known = false;
  queue().exclusive([&] { known = database_->Login(userID); });
  trimUndo();
  return known;
}

#include "document.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLocale>
#include <QStandardPaths>
#include <QTimer>
#include <mutex>

#include "accounts.h"
#include "amount_format.h"
#include "conversions.h"
#include "currency.h"
#include "database.h"
#include "dropbox_client.h"
#include "log_categories.h"
#include "shared_utils.h"
#include "stream_adapters.h"
#include "streams.h"
#include "transactions.h"

using namespace Qt::StringLiterals;

namespace {

// Tests put their own template folders in place; read from any thread.
std::mutex gTemplateFoldersMutex;
QStringList gTemplateFolders;

}  // namespace

Document::Document(QObject* parent)
    : CloudDocument(parent),
      database_(std::make_unique<quenz::DataBase>()),
      undoStack_(new QUndoStack(this)),
      watcher_(new QFileSystemWatcher(this)),
      quietTimer_(new QTimer(this)),
      latestTimer_(new QTimer(this)) {
  quietTimer_->setSingleShot(true);
  latestTimer_->setSingleShot(true);
  quietTimer_->setInterval(kAutosaveQuietMs);
  latestTimer_->setInterval(kAutosaveLatestMs);
  connect(quietTimer_, &QTimer::timeout, this, &Document::autosaveNow);
  connect(latestTimer_, &QTimer::timeout, this, &Document::autosaveNow);
  connect(watcher_, &QFileSystemWatcher::fileChanged, this, &Document::fileChangedOutside);
  connect(watcher_, &QFileSystemWatcher::directoryChanged, this, &Document::fileChangedOutside);
}

Document::~Document() {
  stopAutomaticSync();
  // What is recorded for an image but in none yet (the days a login posted, in a copy that only receives)
  // goes into one, staged when the document synchronises, for the next start to upload: otherwise a day
  // posted here of a schedule that another copy deleted before posting it would stay in this copy alone.
  if (queue_) {
    const bool stage = hasDropboxClient_.load();
    queue_->async([this, stage] {
      if (!database_->Opened) return;
      backupCache().writeChangeImage(*database_, stage && database_->Header.AutoSync);
    });
  }
  // Its calls under way never answer once it is gone.
  dropboxClient_.reset();
  hasDropboxClient_ = false;
  // Every block still queued runs first, while the database they use exists; what they hand to the main
  // thread is dropped with this object. The queue stays reachable while it drains, for the blocks that
  // open an undo step or queue a further block (reset() would clear the pointer before they run).
  if (WorkQueue* queue = queue_.get()) {
    delete queue;
    (void)queue_.release();
  }
  // A save still writing (perhaps started by one of those blocks) finishes its file; the writer needs
  // neither the queue nor the database.
  {
    std::lock_guard lock(writerMutex_);
    if (writer_.joinable()) writer_.join();
  }
  database_.reset();
}

WorkQueue& Document::queue() {
  std::call_once(queueMade_, [this] {
    queue_ = std::make_unique<WorkQueue>(u"data base queue"_s);
    connect(
        queue_.get(), &WorkQueue::blockFinished, queue_.get(), [this] { scheduleUndoTrim(); },
        Qt::DirectConnection);
  });
  return *queue_;
}

// ---- Coming into being ----------------------------------------------------------------------------------

QString Document::templateName(const QStringList& preferredLanguages) {
  const QString first = preferredLanguages.isEmpty() ? QString() : preferredLanguages.first();
  const QString code = first.left(2);
  return first.size() >= 2 && (code == "ru"_L1 || code == "uk"_L1) ? u"template_ru"_s : u"template_en"_s;
}

QStringList Document::templateFolders() {
  {
    std::lock_guard lock(gTemplateFoldersMutex);
    if (!gTemplateFolders.isEmpty()) return gTemplateFolders;
  }
  QStringList folders;
  const QString programFolder = QCoreApplication::applicationDirPath();
  folders << programFolder << programFolder + "/../share/quenz-finance"_L1;
  for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
    folders << data + "/quenz-finance"_L1;
#ifdef QUENZ_TEMPLATE_DIR
  folders << QStringLiteral(QUENZ_TEMPLATE_DIR);
#endif
  return folders;
}

void Document::setTemplateFolders(const QStringList& folders) {
  std::lock_guard lock(gTemplateFoldersMutex);
  gTemplateFolders = folders;
}

QString Document::templatePath(const QString& name) {
  for (const QString& folder : templateFolders()) {
    const QFileInfo file(QDir(folder), name + ".zrv"_L1);
    if (file.isFile()) return file.absoluteFilePath();
  }
  return {};
}

int Document::newFromTemplate(const QStringList& preferredLanguages) {
  const QStringList languages =
      preferredLanguages.isEmpty() ? QLocale::system().uiLanguages() : preferredLanguages;
  const QString path = templatePath(templateName(languages));
  qCInfo(lcDocument) << "init";
  int code = 0;
  queue().sync([&] {
    code = path.isEmpty() ? -2 : database_->NewFromTemplateFile(QFile::encodeName(path).constData());
    // A template that cannot be opened leaves the database closed, and a closed database saves nothing
    // without a word: the built-in new database takes its place.
    if (code != 0 || !database_->Opened) {
      DataInputStream empty;
      empty.OpenData(QByteArray());
      database_->NewFromTemplate(empty);
    }
    database_->Login(0);
  });
  return code;
}

QString Document::errorMessage(int code) { return SharedUtils::decodeDBError(code); }

// ---- Settings kept for the next save --------------------------------------------------------------------

quenz::TimeInterval Document::period() {
  quenz::TimeInterval period;
  queue().exclusive([&] { period = database_->Interval; });
  return period;
}

void Document::setPeriod(const quenz::TimeInterval& period) {
  queue().exclusive([&] { database_->Interval = period; });
  ++settingsCount_;
}

bool Document::showClosedAccounts() {
  bool show = false;
  queue().exclusive([&] { show = database_->Header.ShowHidden; });
  return show;
}

void Document::setShowClosedAccounts(bool show) {
  queue().exclusive([&] { database_->Header.ShowHidden = show; });
  ++settingsCount_;
}

uint64_t Document::defaultCurrency() {
  uint64_t id = 0;
  queue().exclusive([&] { id = database_->UserSettings.DefaultCurrencyID; });
  return id;
}

void Document::setDefaultCurrency(uint64_t currencyID) {
  queue().exclusive([&] { database_->UserSettings.DefaultCurrencyID = currencyID; });
  markChanged();
}

QString Document::cloudAccountText() {
  std::u32string text;
  queue().exclusive([&] { text = database_->GetDBString(quenz::TQuenzDB::kSlotCloudAccount); });
  return stringWithwstring(text);
}

void Document::setCloudAccountText(const QString& text) {
  queue().exclusive([&] { database_->SetDBString(quenz::TQuenzDB::kSlotCloudAccount, getwstring(text)); });
  // Setting a text slot opens and drops an engine step, which discards the engine's redo side.
  scheduleUndoTrim();
  markChanged();
}

// ---- Data facade ----------------------------------------------------------------------------------------

QString Document::getAdminPassword() {
  std::u32string password;
  queue().exclusive([&] {
    if (database_->Opened) password = database_->GetAdminPassword();
  });
  return stringWithwstring(password);
}

QString Document::format(double value, uint64_t currency, bool addSymbol) {
  quenz::TCurrency record;
  queue().exclusive([&] {
    if (!database_->GetCurrency(currency, record, true)) record = quenz::TCurrency{};
  });
  const QString symbol = addSymbol ? stringWithwstring(record.Symbol) : QString();
  return formatAmount(value, record.Data.Decimals, symbol, record.Data.AlignRight);
}

QString Document::formatAccount(double value, uint64_t account, bool addSymbol) {
  uint64_t currency = 0;
  queue().exclusive([&] { currency = database_->GetAccountCurrency(account); });
  return format(value, currency, addSymbol);
}

QString Document::getString(uint64_t id) {
  std::u32string text;
  queue().exclusive([&] { text = database_->GetString(id); });
  return stringWithwstring(text);
}

std::vector<ViewNodePtr> Document::getAccounts() {
  std::vector<ViewNodePtr> rows;
  queue().exclusive([&] {
    const bool showClosed = database_->Header.ShowHidden;
    for (const quenz::NodePtr& node : database_->Accounts().GetTree()) {
      ViewNodePtr row = ViewNode::initWithNode(node, *database_);
      rows.push_back(row);
      for (const ViewNodePtr& child : row->AllNodes) {
        if (!showClosed && (!child->Account || !child->Account->Data.Visible)) continue;
        rows.push_back(child);
      }
    }
  });
  return rows;
}

std::vector<ViewNodePtr> Document::getTransactionsGroupedBy(int groupBy, bool byDays, uint64_t currencyID,
                                                            const QList<uint64_t>& accounts) {
  std::vector<ViewNodePtr> rows;
  const std::set<uint64_t> accountSet(accounts.begin(), accounts.end());
  queue().exclusive([&] {
    const quenz::NodeList tree = database_->Transactions().GetTree(byDays, groupBy, currencyID, accountSet);
    rows = ViewNode::initWithNodes(tree, *database_);
  });
  return rows;
}

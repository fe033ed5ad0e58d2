/*
 * Builds a document's window, a toolbar over a splitter with the sidebar and the transactions
 * outline, and turns toolbar actions into settings of the outline or the document followed by a
 * reload or refilter. The window knows its document from construction as windowDocument_, but
 * document_ is set only once the window has appeared and the file is loaded; until then the
 * handlers that need it do nothing. Opening runs from showEvent() through viewDidAppear() to
 * passwordEntered(), which hands the document to both panes. Closing is requested by closeEvent()
 * and carried out by documentWillClose().
 */
#include "main_view_controller.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMetaMethod>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "controller_registry.h"
#include "conversions.h"
#include "database.h"
#include "document.h"
#include "enter_password_controller.h"
#include "localized_string.h"
#include "master_view_controller.h"
#include "notifications.h"
#include "segmented_control.h"
#include "sheet.h"
#include "time_interval_controller.h"
#include "utils.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// The period menu's items: identifier, string key and English text; an empty identifier is the separator.
struct IntervalItem {
  // Becomes the action's object name, by which onIntervalMenuItemClick() tells the periods apart,
  // so a change here has to be made there too.
  QString identifier;
  int key;
  QString text;
};

const QList<IntervalItem>& IntervalItems() {
  static const QList<IntervalItem> items = {
      {u"Day"_s, 21012, u"Day"_s},   {u"Week"_s, 21011, u"Week"_s},       {u"Month"_s, 21013, u"Month"_s},
      {u"Quarter"_s, 21014, u"Quarter"_s}, {u"Year"_s, 21015, u"Year"_s}, {u"All"_s, 18024, u"All"_s},
      {QString(), 0, QString()},     {u"Custom"_s, 1025, u"Custom"_s},
  };
  return items;
}

// The grouping pop-up's items, by index: identifier and grouping code.
struct GroupingItem {
  QString identifier;
  int groupBy;
  int key;
  QString text;
};

// The order is that of the combo box, and viewDidAppear() selects entries by these positions (0
// date, 1 category, 2 payee). Reordering the list means changing the indexes there. The identifier
// is stored as item data, so onGroupMenuClick() does not depend on the order.
const QList<GroupingItem>& GroupingItems() {
  static const QList<GroupingItem> items = {
      {u"Date"_s, MainViewController::kGroupByDate, 400, u"Date"_s},
      {u"Category"_s, MainViewController::kGroupByCategory, 1007, u"Categories"_s},
      {u"Payee"_s, MainViewController::kGroupByPayee, 33004, u"Payee"_s},
  };
  return items;
}

}  // namespace

// Only windowDocument_ is set here; document_ stays empty until viewDidAppear(). A null document
// is accepted and gives a window without title, file path or modified state.
MainViewController::MainViewController(Document* document, QWidget* parent)
    : QMainWindow(parent), windowDocument_(document) {
  // Closing must not delete the window: documentWillClose() does that, with deleteLater().
  setAttribute(Qt::WA_DeleteOnClose, false);
  splitter_ = new QSplitter(Qt::Horizontal, this);
  splitter_->setChildrenCollapsible(false);
  master_ = new MasterViewController(splitter_);
  outline_ = new TransactionsOutline(splitter_);
  splitter_->addWidget(master_);
  splitter_->addWidget(outline_);
  // Stretch 0 against 1: when the window grows, the extra width goes to the outline and the
  // sidebar keeps its size.
  splitter_->setStretchFactor(0, 0);
  splitter_->setStretchFactor(1, 1);
  // Room for an account's name beside its balance.
  splitter_->setSizes({330, 870});
  setCentralWidget(splitter_);
  connect(master_, &MasterViewController::selectionChanged, this, &MainViewController::accountsSelected);

  buildToolbar();

  if (document) {
    const QString name = QFileInfo(document->fileName()).completeBaseName();
    // Qt replaces "[*]" with the modified mark while setWindowModified() is on. Only the last
    // suffix is dropped from the name: "home.2020.abc" gives "home.2020".
    setWindowTitle(name + u"[*]"_s);
    setWindowFilePath(document->fileName());
    setWindowModified(document->isChanged());
    connect(document, &Document::changedStateChanged, this, &QWidget::setWindowModified);
  }
  resize(1280, 800);
}

Document* MainViewController::document() const { return document_.data(); }

Document* MainViewController::windowDocument() const { return windowDocument_.data(); }

MainViewController::~MainViewController() {
  // documentWillClose() has already stopped the sync and cleared document_, so this covers a
  // window destroyed without going through it.
  if (document_) document_->stopAutomaticSync();
}

// Wraps a control and its caption in one widget, which takes over the control as its child. The
// caption is named after the item with ".label" added, and toolbarItemLabel() finds it by that
// name.
QWidget* MainViewController::toolbarItem(const QString& identifier, QWidget* control, const QString& label) {
  auto* item = new QWidget(toolbar_);
  item->setObjectName(identifier);
  auto* layout = new QVBoxLayout(item);
  layout->setContentsMargins(6, 2, 6, 0);
  layout->setSpacing(2);
  control->setParent(item);
  layout->addWidget(control, 0, Qt::AlignHCenter);
  auto* caption = new QLabel(label, item);
  caption->setObjectName(identifier + u".label"_s);
  caption->setAlignment(Qt::AlignHCenter);
  QFont small = caption->font();
  small.setPointSizeF(small.pointSizeF() * 0.85);
  caption->setFont(small);
  layout->addWidget(caption, 0, Qt::AlignHCenter);
  // The palette label: what a person reads when the item is named elsewhere (tooltips, accessibility).
  item->setToolTip(label);
  item->setAccessibleName(label);
  return item;
}

void MainViewController::buildToolbar() {
  toolbar_ = new QToolBar(this);
  toolbar_->setObjectName(u"toolbar"_s);
  toolbar_->setMovable(false);
  toolbar_->setFloatable(false);
  // Disabled so that the main window's own context menu cannot hide the toolbar.
  toolbar_->toggleViewAction()->setEnabled(false);
  addToolBar(Qt::TopToolBarArea, toolbar_);

  // View options: the closed-accounts switch.
  viewOptionsMenu_ = new QMenu(this);
  viewOptionsMenu_->setObjectName(u"viewOptionsMenu"_s);
  showHiddenItem_ = viewOptionsMenu_->addAction(LocalizedString(23019, u"Closed/hidden accounts"_s));
  showHiddenItem_->setObjectName(u"ShowHidden"_s);
  showHiddenItem_->setCheckable(true);
  // triggered() comes from the user's choice and not from setChecked(), so viewDidAppear() can set
  // the check mark without flipping the document's setting.
  connect(showHiddenItem_, &QAction::triggered, this, &MainViewController::onShowHiddenAccountsClick);
  auto* viewButton = new QToolButton;
  viewButton->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
  viewButton->setMenu(viewOptionsMenu_);
  viewButton->setPopupMode(QToolButton::InstantPopup);
  viewButton->setObjectName(u"viewButton"_s);
  toolbar_->addWidget(toolbarItem(u"viewItem"_s, viewButton, LocalizedString(12010, u"View"_s)));

  // The period control.
  intervalMenu_ = new QMenu(this);
  intervalMenu_->setObjectName(u"intervalMenu"_s);
  for (const IntervalItem& item : IntervalItems()) {
    if (item.identifier.isEmpty()) {
      intervalMenu_->addSeparator();
      continue;
    }
    QAction* action = intervalMenu_->addAction(LocalizedString(item.key, item.text));
    action->setObjectName(item.identifier);
  }
  connect(intervalMenu_, &QMenu::triggered, this, &MainViewController::onIntervalMenuItemClick);
  timeInterval_ = new SegmentedControl;
  timeInterval_->setObjectName(u"timeInterval"_s);
  timeInterval_->setSegmentCount(3);
  timeInterval_->setTrackingMode(SegmentedControl::TrackingMode::Momentary);
  timeInterval_->setImage(style()->standardIcon(QStyle::SP_ArrowBack), 0);
  timeInterval_->setImage(style()->standardIcon(QStyle::SP_ArrowForward), 2);
  timeInterval_->setMenu(intervalMenu_, 1);
  timeInterval_->setShowsMenuIndicator(true, 1);
  // Wide enough for the longest titles ("September 30, 2026", two short dates), so the control keeps its
  // size while the user steps.
  timeInterval_->segmentButton(1)->setMinimumWidth(190);
  connect(timeInterval_, &SegmentedControl::clicked, this, &MainViewController::onTimeIntervalClick);
  toolbar_->addWidget(toolbarItem(u"intervalItem"_s, timeInterval_, LocalizedString(26001, u"Interval"_s)));

  // Grouping.
  groupButton_ = new QComboBox;
  groupButton_->setObjectName(u"groupButton"_s);
  for (const GroupingItem& item : GroupingItems()) groupButton_->addItem(LocalizedString(item.key, item.text), item.identifier);
  // activated() is sent for a choice by the user only; setCurrentIndex() in viewDidAppear()
  // therefore does not write the setting again.
  connect(groupButton_, &QComboBox::activated, this, &MainViewController::onGroupMenuClick);
  toolbar_->addWidget(toolbarItem(u"groupingItem"_s, groupButton_, LocalizedString(23033, u"Grouping"_s)));

  // An empty widget that takes the free width and so pushes the search field to the far end of the
  // toolbar.
  auto* spacer = new QWidget(toolbar_);
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  toolbar_->addWidget(spacer);

  // Search.
  searchField_ = new QLineEdit;
  searchField_->setObjectName(u"searchField"_s);
  searchField_->setPlaceholderText(LocalizedString(23013, u"Search"_s));
  searchField_->setClearButtonEnabled(true);
  searchField_->setMinimumWidth(220);
  // Filters on each change of the text, including the clear button, which brings the empty filter
  // back.
  connect(searchField_, &QLineEdit::textChanged, this, &MainViewController::onSearch);
  toolbar_->addWidget(toolbarItem(u"searchItem"_s, searchField_, LocalizedString(23013, u"Search"_s)));
}

QLabel* MainViewController::toolbarItemLabel(const QString& item) const {
  return toolbar_->findChild<QLabel*>(item + u".label"_s);
}

QAction* MainViewController::intervalMenuItem(const QString& identifier) const {
  for (QAction* action : intervalMenu_->actions())
    if (action->objectName() == identifier) return action;
  // Null for an unknown identifier. The separator has no object name, so an empty identifier finds
  // it.
  return nullptr;
}

QString MainViewController::intervalTitle() const { return timeInterval_->label(1); }

// ---- Grouping ---------------------------------------------------------------------------------------------

int MainViewController::groupBy() {
  // Read from the settings on first use and kept from then on; after that only setGroupBy()
  // changes the value for this window.
  if (!groupBy_) {
    const QVariant stored = QSettings().value(kGroupByKey);
    bool ok = false;
    const int value = stored.toInt(&ok);
    // A setting that holds no number at all counts as none.
    groupBy_ = stored.isValid() && ok ? value : kGroupByDate;
  }
  return *groupBy_;
}

void MainViewController::setGroupBy(int groupBy) {
  groupBy_ = groupBy;
  QSettings().setValue(kGroupByKey, groupBy);
}

void MainViewController::onGroupMenuClick() {
  const QString identifier = groupButton_->currentData().toString();
  for (const GroupingItem& item : GroupingItems())
    if (item.identifier == identifier) setGroupBy(item.groupBy);
  const int grouping = groupBy();
  // Both grouping values are set before the one loadData(), so the outline never loads with half
  // of the change. Days are grouped only when grouping by date.
  outline_->setGroupBy(grouping);
  outline_->setGroupByDays(grouping == kGroupByDate);
  outline_->loadData();
}

// ---- Selection, search and the switch ----------------------------------------------------------------------

void MainViewController::accountsSelected(const QList<uint64_t>& accounts, uint64_t currency) {
  // Accounts and currency come from one selection in the sidebar and are both set before the
  // reload, so the rows and their amounts belong together.
  outline_->setAccounts(accounts);
  outline_->setCurrencyID(currency);
  outline_->loadData();
}

void MainViewController::onSearch() {
  outline_->setFilter(searchField_->text());
  // A new search text refilters and does not call loadData(), unlike a change of accounts,
  // grouping or period.
  outline_->filterData();
}

void MainViewController::onShowHiddenAccountsClick() {
  if (!document_) {
    // Qt has already toggled the checkable item when triggered() arrives; without a document to
    // change, that is taken back.
    showHiddenItem_->setChecked(false);
    return;
  }
  // Kept for the next save, without an undo step.
  const bool shown = !document_->showClosedAccounts();
  document_->setShowClosedAccounts(shown);
  showHiddenItem_->setChecked(shown);
  // Posted after the flag is set, so that whoever reloads on the notification reads the new value.
  document_->post(kUpdateDataNotification);
}

// ---- The period ---------------------------------------------------------------------------------------------

void MainViewController::onIntervalMenuItemClick(QAction* item) {
  if (!item || !document_) return;
  const QString identifier = item->objectName();
  if (identifier == u"Custom"_s) {
    auto* sheet = ControllerRegistry::shared().instantiate<TimeIntervalController>(u"TimeIntervalController"_s);
    if (!sheet) return;
    const quenz::TimeInterval interval = document_->period();
    sheet->setIntervalBegin(dateWithQDate(interval.BeginDate));
    sheet->setIntervalEnd(dateWithQDate(interval.EndDate));
    // The sheet answers later through this signal; setIntervalBegin() then stores the dates. Until
    // that happens the document's period is unchanged.
    connect(sheet, &TimeIntervalController::intervalSelected, this, &MainViewController::setIntervalBegin);
    Sheet* shown = Sheet::present(sheet, this);
    shown->setCancelButton(sheet->cancelButton());
    shown->setDefaultButton(sheet->okButton());
    return;
  }
  // Works on a copy that is written back below. An identifier that matches no branch leaves the
  // copy, and so the period, as it was.
  quenz::TimeInterval interval = document_->period();
  // The block runs on the document's queue because the week and "All" branches read the database.
  // It captures locals by reference and its result is used right after, so the call has to wait
  // for the block to finish.
  document_->queue().exclusive([&] {
    quenz::DataBase* db = document_->database();
    if (identifier == u"Day"_s) {
      interval.SetToday();
    } else if (identifier == u"Week"_s) {
      const uint8_t first = db->Header.FirstDayOfWeek;
      // Values 0 to 6 are taken as stored, anything larger counts as 0: 1 stays 1, 9 becomes 0.
      interval.SetThisWeek(first < 7 ? first : 0);
    } else if (identifier == u"Month"_s) {
      interval.SetThisMonth();
    } else if (identifier == u"Quarter"_s) {
      interval.SetThisQuarter();
    } else if (identifier == u"Year"_s) {
      interval.SetThisYear();
    } else if (identifier == u"All"_s) {
      // The only choice whose begin depends on the document's contents; its end is today.
      interval = quenz::TimeInterval(db->GetStartDate(), quenz::QDate::Today());
    }
  });
  document_->setPeriod(interval);
  updateInterval();
}

void MainViewController::onTimeIntervalClick() {
  const int segment = timeInterval_->selectedSegment();
  if (segment == 1) {
    // Under the title, where a pull-down menu opens.
    intervalMenu_->popup(timeInterval_->mapToGlobal(QPoint(35, timeInterval_->height())));
    return;
  }
  // The menu above opens even without a document, but stepping needs one. Any segment other than
  // the two arrows is ignored.
  if ((segment != 0 && segment != 2) || !document_) return;
  quenz::TimeInterval interval = document_->period();
  if (segment == 0)
    interval.Previous();
  else
    interval.Next();
  document_->setPeriod(interval);
  updateInterval();
}

void MainViewController::setIntervalBegin(const QDateTime& begin, const QDateTime& end) {
  if (!document_) return;
  // An invalid date from the sheet becomes a default-constructed QDate and is passed on as that
  // end of the period.
  const quenz::QDate first = begin.isValid() ? getQDate(begin) : quenz::QDate();
  const quenz::QDate last = end.isValid() ? getQDate(end) : quenz::QDate();
  document_->setPeriod(quenz::TimeInterval(first, last));
  updateInterval();
}

void MainViewController::updateInterval() {
  if (!document_) return;
  // The title is read back from the document, so setPeriod() has to come before this call. The
  // menu, the arrows and the custom sheet all end here.
  timeInterval_->setLabel(Utils::formatInterval(document_->period()), 1);
  outline_->loadData();
}

// ---- Appearance, the password prompt and closing -----------------------------------------------------------

void MainViewController::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Qt sends a show event each time the window is shown again; the flag lets the document be taken
  // up only once.
  if (appeared_) return;
  appeared_ = true;
  // Once the window is on the screen, so that a sheet has a window to sit on.
  QMetaObject::invokeMethod(this, &MainViewController::viewDidAppear, Qt::QueuedConnection);
}

void MainViewController::viewDidAppear() {
  // Runs from the queued call and again when reading finishes, so it must stand being called
  // twice. It also stops when the window was told to close in the meantime.
  if (document_ || !windowDocument_ || closingForDocument_) return;
  if (windowDocument_->isReading()) {
    // Shown while its file loads: the window takes the document once it is loaded; one that could not be
    // read closes the window instead.
    connect(windowDocument_, &Document::readFinished, this, [this](int code) {
      // On any other code document_ stays empty and the panes never get the document.
      if (code == 0) viewDidAppear();
    }, Qt::SingleShotConnection);
    return;
  }
  document_ = windowDocument_;

  bool showHidden = false;
  bool protectedByPassword = false;
  QString password;
  QString hint;
  // Everything needed from the header is copied into locals in one turn on the queue; the widgets
  // are touched only afterwards, outside it.
  document_->queue().exclusive([&] {
    quenz::DataBase* db = document_->database();
    showHidden = db->Header.ShowHidden;
    // The stored length decides, never the converted text: a password of units that do not make whole
    // characters would convert to nothing and open the document without a prompt.
    const qsizetype units = std::min<qsizetype>(db->Header.PasswordLength, quenz::TDBHeader::kPasswordUnits);
    protectedByPassword = db->Opened && units > 0;
    // This constructor copies the characters, so the text does not depend on the header after the
    // block. The length was capped above to the size of the stored array.
    password = QString(reinterpret_cast<const QChar*>(db->Header.Password.data()), units);
    hint = displayString(db->GetPasswordHint());
  });
  showHiddenItem_->setChecked(showHidden);
  const int grouping = groupBy();
  // Positions in GroupingItems(); a code other than category or payee shows the first entry.
  groupButton_->setCurrentIndex(grouping == kGroupByCategory ? 1 : grouping == kGroupByPayee ? 2 : 0);

  if (!protectedByPassword) {
    // An unprotected document takes the same path as a correct password, so the setup is written
    // once.
    passwordEntered(true);
    return;
  }
  auto* prompt = ControllerRegistry::shared().instantiate<EnterPasswordController>(u"EnterPasswordDialog"_s);
  if (!prompt) {
    // Without its prompt a protected document cannot be opened.
    passwordEntered(false);
    return;
  }
  prompt->setPassword(password);
  prompt->setHint(hint);
  connect(prompt, &EnterPasswordController::passwordEntered, this, &MainViewController::passwordEntered);
  Sheet* sheet = Sheet::present(prompt, this);
  sheet->setCancelButton(prompt->cancelButton());
  sheet->setDefaultButton(prompt->okButton());
  prompt->passwordText()->setFocus();
}

void MainViewController::passwordEntered(bool entered) {
  if (!document_) return;
  if (!entered) {
    // Goes through closeEvent(), so the document is closed by whoever handles
    // closeDocumentRequested().
    close();
    return;
  }
  document_->login(0);
  const uint64_t currency = document_->defaultCurrency();
  timeInterval_->setLabel(Utils::formatInterval(document_->period()), 1);
  master_->setDocument(document_);
  outline_->setDocument(document_);
  const int grouping = groupBy();
  outline_->setGroupByDays(grouping == kGroupByDate);
  outline_->setGroupBy(grouping);
  // Grouping and currency are in place before the update notification is posted below, so a load
  // it causes already uses them.
  outline_->setCurrencyID(currency);
  document_->initDropbox();
  document_->post(kUpdateDataNotification);
  // Emitted last, when both panes have the document and the period title is set.
  Q_EMIT documentShown();
}

void MainViewController::documentWillClose() {
  if (closingForDocument_) return;
  // Set before anything else: a repeated call returns at once, a pending viewDidAppear() does
  // nothing, and closeEvent() accepts instead of asking again.
  closingForDocument_ = true;
  if (document_) document_->stopAutomaticSync();
  document_ = nullptr;
  windowDocument_ = nullptr;
  hide();
  // Deferred because this may run inside the emit in closeEvent(), which still reads
  // closingForDocument_ when it returns. Until the deletion, the cleared pointers keep the
  // handlers from reaching the document.
  deleteLater();
}

void MainViewController::closeEvent(QCloseEvent* event) {
  // With nobody connected to the request there is no one to close the document, so the window
  // simply closes.
  if (closingForDocument_ || !isSignalConnected(QMetaMethod::fromSignal(&MainViewController::closeDocumentRequested))) {
    event->accept();
    return;
  }
  // The receiver closes the document (saving it first) and with it this window; a document that cannot be
  // saved stays open, and so does its window.
  Q_EMIT closeDocumentRequested(windowDocument_);
  // True only if the receiver called documentWillClose() during the emit, which needs a direct
  // connection. With a queued one the event would be ignored here and the window would go away
  // later, when documentWillClose() hides it.
  if (closingForDocument_)
    event->accept();
  else
    event->ignore();
}

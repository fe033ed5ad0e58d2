/*
 * Builds the switch and the two lists, passes calls down to the lists and sends their selections
 * up, while knowing each list only as a QWidget. Calls down go by method name and are skipped
 * where a list's meta-object lacks the method. Signals coming up are connected once, in the
 * constructor. Segment numbers double as page indexes of the stack, so the order in which the
 * lists are added must match the order of the segments.
 */
#include "master_view_controller.h"

#include <QMetaMethod>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "controller_registry.h"
#include "document.h"
#include "localized_string.h"
#include "segmented_control.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// The lists' part of the contract, by signature (see the header).
constexpr char kSetDocument[] = "setDocument(Document*)";
constexpr char kLoadData[] = "loadData()";
constexpr char kAccountsSelected[] = "accountsSelected(QList<uint64_t>,uint64_t)";
constexpr char kCurrencySelected[] = "currencySelected(uint64_t)";

// Compares the whole normalised signature, so a method of the same name with other parameter types
// counts as absent.
bool HasMethod(const QObject* list, const char* signature) {
  return list && list->metaObject()->indexOfMethod(QMetaObject::normalizedSignature(signature)) >= 0;
}

// Connects through QMetaMethod because the signal is looked up at run time; a list without it,
// such as the empty pane, stays unconnected. The receiver's method must be declared as a slot,
// since indexOfSlot finds no other kind.
void ConnectSelection(QObject* list, const char* signal, QObject* receiver, const char* slot) {
  const QMetaObject* meta = list->metaObject();
  const int index = meta->indexOfSignal(QMetaObject::normalizedSignature(signal));
  if (index < 0) return;
  const int slotIndex = receiver->metaObject()->indexOfSlot(QMetaObject::normalizedSignature(slot));
  QObject::connect(list, meta->method(index), receiver, receiver->metaObject()->method(slotIndex));
}

}  // namespace

MasterViewController::MasterViewController(QWidget* parent) : QWidget(parent) {
  tabButtons_ = new SegmentedControl(this);
  tabButtons_->setSegmentCount(2);
  tabButtons_->setTrackingMode(SegmentedControl::TrackingMode::SelectOne);
  tabButtons_->setLabel(LocalizedString(1005, u"Accounts"_s), 0);
  tabButtons_->setLabel(LocalizedString(1003, u"Currencies"_s), 1);
  tabButtons_->setSelectedSegment(0);
  connect(tabButtons_, &SegmentedControl::clicked, this, &MasterViewController::onTabButtonsClick);

  tabView_ = new QStackedWidget(this);
  accountsController_ = makeList(u"AccountsController"_s);
  accountsController_->setAccessibleName(LocalizedString(1005, u"Accounts"_s));
  ConnectSelection(accountsController_, kAccountsSelected, this, "accountsSelected(QList<uint64_t>,uint64_t)");
  tabView_->addWidget(accountsController_);
  currenciesController_ = makeList(u"CurrenciesController"_s);
  currenciesController_->setAccessibleName(LocalizedString(1003, u"Currencies"_s));
  ConnectSelection(currenciesController_, kCurrencySelected, this, "currencySelected(uint64_t)");
  tabView_->addWidget(currenciesController_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 6, 0, 0);
  layout->setSpacing(6);
  layout->addWidget(tabButtons_, 0, Qt::AlignHCenter);
  layout->addWidget(tabView_, 1);
  setMinimumWidth(220);
}

QWidget* MasterViewController::makeList(const QString& identifier) {
  ControllerRegistry& registry = ControllerRegistry::shared();
  QWidget* list = registry.contains(identifier) ? registry.instantiateControllerWithIdentifier(identifier, this)
                                                : nullptr;
  if (!list) {
    // The list is not in the program yet: an empty pane of the list's ground keeps the sidebar's look.
    list = new QWidget(this);
    list->setObjectName(identifier);
    // A plain child widget does not fill its background by default, so the Base role would not
    // show without this.
    list->setAutoFillBackground(true);
    list->setBackgroundRole(QPalette::Base);
  }
  return list;
}

Document* MasterViewController::document() const { return document_.data(); }

void MasterViewController::setDocument(Document* document) {
  // Stored before the lists are told: a list that emits currencySelected(0) while taking the
  // document then gets this document's default currency.
  document_ = document;
  for (QWidget* list : {accountsController_, currenciesController_})
    if (HasMethod(list, kSetDocument)) QMetaObject::invokeMethod(list, "setDocument", Q_ARG(Document*, document));
}

void MasterViewController::onTabButtonsClick() {
  const int segment = tabButtons_->selectedSegment();
  // Keeps a negative or too large segment from reaching the stack and from being taken for the
  // currencies below.
  if (segment < 0 || segment >= tabView_->count()) return;
  tabView_->setCurrentIndex(segment);
  QWidget* list = segment == 0 ? accountsController_ : currenciesController_;
  if (HasMethod(list, kLoadData)) QMetaObject::invokeMethod(list, "loadData");
}

void MasterViewController::accountsSelected(const QList<uint64_t>& accounts, uint64_t currency) {
  Q_EMIT selectionChanged(accounts, currency);
}

void MasterViewController::currencySelected(uint64_t currency) {
  // With a default currency of 7, 0 goes out as 7 and 9 stays 9; without a document 0 goes out
  // unchanged.
  if (currency == 0 && document_) currency = document_->defaultCurrency();
  Q_EMIT selectionChanged({}, currency);
}

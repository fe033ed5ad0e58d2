// The entry factory: one case per registered type code. Record classes join here as they are added.
#include "account.h"
#include "budget.h"
#include "category.h"
#include "currency.h"
#include "entry.h"
#include "event.h"
#include "loan.h"
#include "sort_order.h"
#include "split.h"
#include "tagged.h"
#include "transaction.h"
#include "user.h"

namespace quenz {

std::unique_ptr<TBaseEntry> CreateRegisteredEntry(uint32_t type) {
  switch (type) {
    case kTypeString:
      return std::make_unique<TStringEntry>();
    case kTypeCurrency:
      return std::make_unique<TCurrency>();
    case kTypeAccount:
      return std::make_unique<TAccount>();
    case kTypeAccGroup:
      return std::make_unique<TAccGroup>();
    case kTypeCategory:
      return std::make_unique<TCategory>();
    case kTypeExRate:
      return std::make_unique<TExRate>();
    case kTypeBudget:
      return std::make_unique<TBudget>();
    case kTypeBudgetFilter:
      return std::make_unique<TBudgetFilter>();
    case kTypeLoan:
      return std::make_unique<TLoan>();
    case kTypeEvent:
      return std::make_unique<TEvent>();
    case kTypeTag:
      return std::make_unique<TTag>();
    case kTypeUser:
      return std::make_unique<TUser>();
    case kTypeSortOrder:
      return std::make_unique<TSortOrder>();
    case kTypeScheduledEvent:
      return std::make_unique<TScheduledEvent>();
    case kTypeTransaction:
      // What loads, merges and change images read is stored as it is read: the record alone.
      return std::make_unique<TTransactionRecord>(TForReading{});
    case kTypeScheduledTransaction:
      return std::make_unique<TScheduledTransaction>();
    case kTypeSplit:
      return std::make_unique<TSplit>(TForReading{});
    default:
      return nullptr;
  }
}

}  // namespace quenz

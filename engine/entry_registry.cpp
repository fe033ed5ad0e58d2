// The entry factory: one case per registered type code. Record classes join here as they are added.
#include "entry.h"
#include "split.h"
#include "tagged.h"
#include "transaction.h"

namespace quenz {

std::unique_ptr<TBaseEntry> CreateRegisteredEntry(uint32_t type) {
  switch (type) {
    case kTypeString:
      return std::make_unique<TStringEntry>();
    case kTypeTag:
      return std::make_unique<TTag>();
    case kTypeTransaction:
      return std::make_unique<TTransaction>();
    case kTypeScheduledTransaction:
      return std::make_unique<TScheduledTransaction>();
    case kTypeSplit:
      return std::make_unique<TSplit>();
    default:
      return nullptr;
  }
}

}  // namespace quenz

// The entry factory: one case per registered type code. Record classes join here as they are added.
#include "entry.h"
#include "tagged.h"

namespace quenz {

std::unique_ptr<TBaseEntry> CreateRegisteredEntry(uint32_t type) {
  switch (type) {
    case kTypeString:
      return std::make_unique<TStringEntry>();
    case kTypeTag:
      return std::make_unique<TTag>();
    default:
      return nullptr;
  }
}

}  // namespace quenz

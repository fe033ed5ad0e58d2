#include "text.h"

#include <cstring>
#include <new>

#include "bytes.h"

namespace quenz {

void TText::Assign(std::u32string_view text) {
  // The new block is made before the old one goes: the text may be a view of this very field.
  Block* fresh = nullptr;
  if (!text.empty()) {
    void* raw = ::operator new(sizeof(Block) + (text.size() + 1) * sizeof(char32_t));
    fresh = static_cast<Block*>(raw);
    fresh->Size = text.size();
    std::memcpy(fresh->Units(), text.data(), text.size() * sizeof(char32_t));
    fresh->Units()[text.size()] = U'\0';
  }
  Free();
  block_ = fresh;
}

void TText::AssignUtf16(std::u16string_view units) {
  Block* fresh = nullptr;
  if (!units.empty()) {
    // Room for one character a unit; the pairs leave fewer.
    void* raw = ::operator new(sizeof(Block) + (units.size() + 1) * sizeof(char32_t));
    fresh = static_cast<Block*>(raw);
    fresh->Size = DecodeUtf16Into(units.data(), units.size(), fresh->Units());
    fresh->Units()[fresh->Size] = U'\0';
  }
  Free();
  block_ = fresh;
}

void TText::Free() noexcept {
  ::operator delete(block_);
  block_ = nullptr;
}

}  // namespace quenz

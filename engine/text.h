#pragma once
// A text field of a record that a database holds many of. The stored records carry no texts at all (they
// live in the store's text table and are filled only in copies read with their texts), so the field is one
// pointer: null for the empty text, else one block holding the length and the units. It reads and compares
// like the std::u32string it stands for, and converts to one wherever one is wanted.
#include <compare>
#include <cstddef>
#include <string>
#include <string_view>

namespace quenz {

class TText {
 public:
  using value_type = char32_t;
  using size_type = size_t;
  using const_iterator = const char32_t*;
  using iterator = const char32_t*;
  static constexpr size_t npos = std::u32string::npos;

  TText() noexcept = default;
  TText(std::u32string_view text) { Assign(text); }
  TText(const std::u32string& text) { Assign(text); }
  TText(const char32_t* text) { Assign(std::u32string_view(text)); }
  TText(const TText& other) {
    if (other.block_ != nullptr) Assign(other.View());
  }
  TText(TText&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  ~TText() {
    if (block_ != nullptr) Free();
  }

  TText& operator=(const TText& other) {
    // The stored transactions copy their empty fields all the time: that costs no call.
    if (this != &other && (block_ != nullptr || other.block_ != nullptr)) Assign(other.View());
    return *this;
  }
  TText& operator=(TText&& other) noexcept {
    if (this != &other) {
      if (block_ != nullptr) Free();
      block_ = other.block_;
      other.block_ = nullptr;
    }
    return *this;
  }
  TText& operator=(std::u32string_view text) {
    Assign(text);
    return *this;
  }
  TText& operator=(const std::u32string& text) {
    Assign(text);
    return *this;
  }
  TText& operator=(const char32_t* text) {
    Assign(std::u32string_view(text));
    return *this;
  }

  bool empty() const noexcept { return block_ == nullptr; }
  size_t size() const noexcept { return block_ == nullptr ? 0 : block_->Size; }
  size_t length() const noexcept { return size(); }
  // Never null, and the units end with a 0, as std::u32string's do.
  const char32_t* data() const noexcept { return block_ == nullptr ? U"" : block_->Units(); }
  const char32_t* c_str() const noexcept { return data(); }
  const char32_t* begin() const noexcept { return data(); }
  const char32_t* end() const noexcept { return data() + size(); }
  char32_t operator[](size_t i) const noexcept { return data()[i]; }
  char32_t front() const noexcept { return data()[0]; }
  char32_t back() const noexcept { return data()[size() - 1]; }
  void clear() noexcept {
    if (block_ != nullptr) Free();
  }

  std::u32string_view View() const noexcept { return {data(), size()}; }
  std::u32string str() const { return std::u32string(View()); }
  operator std::u32string_view() const noexcept { return View(); }
  operator std::u32string() const { return str(); }

  size_t find(std::u32string_view what, size_t from = 0) const noexcept { return View().find(what, from); }
  size_t find(char32_t c, size_t from = 0) const noexcept { return View().find(c, from); }
  std::u32string substr(size_t from = 0, size_t count = npos) const {
    return std::u32string(View().substr(from, count));
  }

  TText& operator+=(std::u32string_view more) {
    std::u32string joined(View());
    joined += more;
    Assign(joined);
    return *this;
  }

  friend bool operator==(const TText& a, const TText& b) noexcept { return a.View() == b.View(); }
  friend bool operator==(const TText& a, std::u32string_view b) noexcept { return a.View() == b; }
  friend bool operator==(const TText& a, const std::u32string& b) noexcept { return a.View() == b; }
  friend bool operator==(const TText& a, const char32_t* b) noexcept { return a.View() == b; }
  friend std::strong_ordering operator<=>(const TText& a, const TText& b) noexcept {
    return a.View() <=> b.View();
  }
  friend std::strong_ordering operator<=>(const TText& a, std::u32string_view b) noexcept {
    return a.View() <=> b;
  }
  friend std::strong_ordering operator<=>(const TText& a, const std::u32string& b) noexcept {
    return a.View() <=> std::u32string_view(b);
  }
  friend std::strong_ordering operator<=>(const TText& a, const char32_t* b) noexcept {
    return a.View() <=> std::u32string_view(b);
  }
  friend std::u32string operator+(const TText& a, std::u32string_view b) {
    std::u32string out(a.View());
    out += b;
    return out;
  }
  friend std::u32string operator+(const TText& a, const TText& b) { return a + b.View(); }
  friend std::u32string operator+(const TText& a, const std::u32string& b) { return a + std::u32string_view(b); }
  friend std::u32string operator+(const std::u32string& a, const TText& b) { return std::u32string_view(a) + b; }
  friend std::u32string operator+(const TText& a, const char32_t* b) { return a + std::u32string_view(b); }
  friend std::u32string operator+(const char32_t* a, const TText& b) { return std::u32string_view(a) + b; }
  friend std::u32string operator+(std::u32string_view a, const TText& b) {
    std::u32string out(a);
    out += b.View();
    return out;
  }

 private:
  struct Block {
    size_t Size;
    char32_t* Units() noexcept { return reinterpret_cast<char32_t*>(this + 1); }
  };
  static_assert(sizeof(Block) % alignof(char32_t) == 0);

  void Assign(std::u32string_view text);
  void Free() noexcept;

 public:
  // Decodes stored UTF-16 units straight into the field, without a string in between.
  void AssignUtf16(std::u16string_view units);

 private:

  Block* block_ = nullptr;
};

}  // namespace quenz

namespace quenz {

// A record's text field as the shared text operations see it, whichever of the two forms the record keeps.
class TTextSlot {
 public:
  TTextSlot(std::u32string& text) noexcept : wide_(&text) {}
  TTextSlot(TText& text) noexcept : compact_(&text) {}

  std::u32string_view View() const noexcept { return wide_ != nullptr ? std::u32string_view(*wide_) : compact_->View(); }
  // The one of the two forms the field has.
  std::u32string* Wide() const noexcept { return wide_; }
  TText* Compact() const noexcept { return compact_; }
  void Clear() noexcept {
    if (wide_ != nullptr) {
      wide_->clear();
    } else {
      compact_->clear();
    }
  }

 private:
  std::u32string* wide_ = nullptr;
  TText* compact_ = nullptr;
};

}  // namespace quenz

#pragma once
// Categories, families, payees and projects: all of them categories in trees under fixed roots that are
// never stored (2 and 3 the two sides of the categories, 4 both sides, 7 the payees). Single categories by
// value, the ancestors of a category, flat subtrees for the suggestions, trees of nodes for the menus,
// deletion with the moves it needs, and what the current user may see and change.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "category.h"
#include "node.h"
#include "tagged.h"

namespace quenz {

class DataBase;

using CategoryList = std::vector<std::shared_ptr<TCategory>>;

class ICategories {
 public:
  virtual ~ICategories() = default;

  // The new entry's ID; 0 when refused.
  virtual uint64_t Add(const TCategory& category) = 0;
  // The store's result; 0 when refused, also for a parent that lies below the category itself.
  virtual uint64_t Update(const TCategory& category) = 0;
  // With its texts; a default category (ID 0) when the ID names none.
  virtual TCategory Get(uint64_t id) = 0;
  // Not recursive: the children move up to the category's parent. Recursive: they are deleted as well.
  virtual bool Delete(uint64_t id, bool recursive) = 0;
  // A new category of that name under the parent; 0 for an empty name or a read-only parent.
  virtual uint64_t AddByName(const std::u32string& name, uint64_t parentID) = 0;
  virtual uint64_t GetTopParent(uint64_t id, uint64_t rootID) = 0;
  // An ID counts as lying below itself.
  virtual bool IsChild(uint64_t ancestorID, uint64_t id) = 0;
  virtual bool HasChildren(uint64_t id) = 0;
  // Every category the user sees below the parent, flat and in ascending ID, without texts.
  virtual CategoryList GetSubtree(uint64_t parentID) = 0;
  // The categories the user sees as a tree under the root, children in ascending ID.
  virtual NodeList GetTree(uint64_t rootID) = 0;
  virtual bool IsReadOnly(uint64_t id) = 0;
  virtual bool IsReadOnly(const TCategories& categories) = 0;
  virtual bool IsReadOnly(const TCategory& category) = 0;
  virtual bool IsHidden(uint64_t id) = 0;
  virtual bool IsHidden(const TCategories& categories) = 0;
  virtual bool IsHidden(const TCategory& category) = 0;
};

class Categories : public ICategories {
 public:
  explicit Categories(DataBase* db) : db_(db) {}

  uint64_t Add(const TCategory& category) override;
  uint64_t Update(const TCategory& category) override;
  TCategory Get(uint64_t id) override;
  bool Delete(uint64_t id, bool recursive) override;
  uint64_t AddByName(const std::u32string& name, uint64_t parentID) override;
  uint64_t GetTopParent(uint64_t id, uint64_t rootID) override;
  bool IsChild(uint64_t ancestorID, uint64_t id) override;
  bool HasChildren(uint64_t id) override;
  CategoryList GetSubtree(uint64_t parentID) override;
  NodeList GetTree(uint64_t rootID) override;
  bool IsReadOnly(uint64_t id) override;
  bool IsReadOnly(const TCategories& categories) override;
  bool IsReadOnly(const TCategory& category) override;
  bool IsHidden(uint64_t id) override;
  bool IsHidden(const TCategories& categories) override;
  bool IsHidden(const TCategory& category) override;

  // Every category the store hands to the user, in ascending ID, as stored (without texts).
  void GetSharedCategories(CategoryList& out);

 private:
  DataBase* db_;
};

}  // namespace quenz

/*
 * Checks how trees of shared nodes are released, both a very deep chain and a subtree still held
 * elsewhere.
 */
#include "node.h"

#include <gtest/gtest.h>

namespace {

using quenz::Node;

TEST(Node, DeepChainIsFreedWithoutRecursion) {
  auto root = std::make_shared<Node>(Node::kCategory);
  Node* tip = root.get();
  for (int i = 0; i < 1000000; ++i) {
    tip->Children.push_back(std::make_shared<Node>(Node::kCategory));
    // The parent's Children owns the new node, so the raw pointer stays valid.
    tip = tip->Children.back().get();
  }
  root.reset();  // would overflow the stack if children were released recursively
  SUCCEED();
}

TEST(Node, SharedSubtreesSurviveTheirParent) {
  auto child = std::make_shared<Node>(Node::kDay);
  child->Children.push_back(std::make_shared<Node>(Node::kTransaction));
  {
    auto parent = std::make_shared<Node>(Node::kIncome);
    parent->Children.push_back(child);
  }
  // The parent is gone, but child still holds a reference, so its own children must remain.
  ASSERT_EQ(child->Children.size(), 1u);
  EXPECT_EQ(child->Children[0]->Type, Node::kTransaction);
}

}  // namespace

#include "NameTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using KeyTree = ZBNameTree<MyString>;

std::string KeyOf(const ZBTreeBase* node) {
  return node ? static_cast<const KeyTree*>(node)->Key() : "(null)";
}

// Inserted in this order the keys give every node up to two children:
//            m
//        f       t
//      c   h   p   w
//     a
const char* const kShapeKeys[] = {"m", "f", "t", "c", "h", "p", "w", "a"};

template <class Tree>
void InsertAll(Tree& root, std::initializer_list<const char*> keys) {
  for (const char* k : keys) ASSERT_NE(root.InsertNew(k), nullptr) << k;
}

}  // namespace

TEST(NameTree, KeysHangByLocaleOrder) {
  KeyTree root;
  InsertAll(root, {"b", "a", "c"});
  ZBTreeBase* b = root.greater;
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(root.lesser, nullptr) << "every real key sorts after the empty root key";
  EXPECT_EQ(KeyOf(b), "b");
  EXPECT_EQ(KeyOf(b->greater), "c");
  EXPECT_EQ(KeyOf(b->lesser), "a");
  EXPECT_EQ(b->parent, &root);
  EXPECT_EQ(b->greater->parent, b);
  EXPECT_EQ(b->lesser->parent, b);
  EXPECT_LT(b->CompareNode(b->lesser), 0);
  EXPECT_GT(b->CompareNode(b->greater), 0);
  EXPECT_EQ(root.Find(""), &root) << "the empty key answers the root";
  EXPECT_EQ(root.Find("a"), b->lesser);
  EXPECT_EQ(root.Find("d"), nullptr);
}

TEST(NameTree, DuplicateInsertKeepsThePayload) {
  Names root;
  Names* site = root.InsertNew("example.org");
  ASSERT_NE(site, nullptr);
  EXPECT_EQ(site->object.visited, 0) << "a new node starts with an empty payload";
  EXPECT_EQ(site->object.loaded, 0);
  site->object = {3, 4096};
  EXPECT_EQ(root.InsertNew("example.org"), nullptr);
  EXPECT_EQ(root.InsertNew(""), nullptr) << "the root's own key is present";
  Names* again = root.Find("example.org");
  EXPECT_EQ(again, site);
  EXPECT_EQ(again->object.visited, 3);
  EXPECT_EQ(again->object.loaded, 4096);
}

TEST(NameTree, LetterCaseMakesDifferentKeys) {
  Names root;
  Names* upper = root.InsertNew("Site");
  Names* lower = root.InsertNew("site");
  ASSERT_NE(upper, nullptr);
  ASSERT_NE(lower, nullptr);
  EXPECT_NE(upper, lower);
  EXPECT_EQ(root.Find("Site"), upper);
  EXPECT_EQ(root.Find("site"), lower);
  EXPECT_EQ(root.Find("SITE"), nullptr);
}

TEST(NameTree, VisitCallsChildrenBeforeDescending) {
  KeyTree root;
  for (const char* k : kShapeKeys) ASSERT_NE(root.InsertNew(k), nullptr);
  std::vector<std::pair<std::string, int>> seen;
  EXPECT_TRUE(root.Visit([&](ZBTreeBase* node, int level) {
    seen.emplace_back(KeyOf(node), level);
    return true;
  }));
  std::vector<std::pair<std::string, int>> expect = {{"m", 0}, {"t", 1}, {"f", 1}, {"w", 2},
                                                     {"p", 2}, {"h", 2}, {"c", 2}, {"a", 3}};
  EXPECT_EQ(seen, expect);

  // A subtree can be walked from its own node; levels restart there.
  seen.clear();
  root.Find("f")->Visit([&](ZBTreeBase* node, int level) {
    seen.emplace_back(KeyOf(node), level);
    return true;
  });
  expect = {{"h", 0}, {"c", 0}, {"a", 1}};
  EXPECT_EQ(seen, expect);
}

TEST(NameTree, VisitStopsWhenTheCallbackSaysSo) {
  KeyTree empty;
  int calls = 0;
  auto counting = [](void* context, ZBTreeBase*, int) {
    ++*static_cast<int*>(context);
    return true;
  };
  EXPECT_TRUE(empty.Visit(counting, &calls));
  EXPECT_EQ(calls, 0) << "the root itself is never visited";

  KeyTree root;
  for (const char* k : kShapeKeys) ASSERT_NE(root.InsertNew(k), nullptr);
  struct Case {
    int stopAt;
    bool result;
    int calls;
  } cases[] = {{1, false, 1}, {3, false, 3}, {8, false, 8}, {0, true, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE("stop at call " + std::to_string(c.stopAt));
    calls = 0;
    bool result = root.Visit([&](ZBTreeBase*, int) { return ++calls != c.stopAt; });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(calls, c.calls);
  }
}

namespace {

// Records the key of every node it destroys.
class RecordingTree : public ZBNameTree<MyString> {
 public:
  explicit RecordingTree(std::vector<std::string>* log, const char* text = "")
      : ZBNameTree<MyString>(text), log_(log) {}
  ~RecordingTree() override { log_->push_back(Key()); }
  ZBTreeBase* NewNode(const char* text) const override { return new RecordingTree(log_, text); }

 private:
  std::vector<std::string>* log_;
};

struct Payload {
  static int destroyed;
  ~Payload() { ++destroyed; }
};
int Payload::destroyed = 0;

}  // namespace

TEST(NameTree, DestructionDestroysEveryNodeOnce) {
  std::vector<std::string> log;
  {
    RecordingTree root(&log);
    for (const char* k : kShapeKeys) ASSERT_NE(root.InsertNew(k), nullptr);
  }
  // Each node before its greater subtree, that before its lesser one.
  EXPECT_EQ(log, (std::vector<std::string>{"", "m", "t", "w", "p", "f", "h", "c", "a"}));

  log.clear();
  RecordingTree root(&log);
  for (const char* k : kShapeKeys) ASSERT_NE(root.InsertNew(k), nullptr);
  ZBTreeBase* f = root.Find("f");
  ASSERT_NE(f, nullptr);
  f->DeleteChild(f->lesser);
  EXPECT_EQ(log, (std::vector<std::string>{"c", "a"}));
  EXPECT_EQ(f->lesser, nullptr);
  EXPECT_EQ(root.Find("a"), nullptr);
  EXPECT_NE(root.Find("h"), nullptr);
  root.DeleteChild(root.greater);
  EXPECT_EQ(log.size(), 8u);
  EXPECT_EQ(root.greater, nullptr);
  EXPECT_NE(root.InsertNew("m"), nullptr) << "an emptied root takes new keys";
}

TEST(NameTree, PayloadsDieWithTheirNodesButPointeesDoNot) {
  Payload::destroyed = 0;
  {
    ZBNameObjectTree<Payload, MyString> root;
    InsertAll(root, {"x", "y", "a"});
  }
  EXPECT_EQ(Payload::destroyed, 4) << "three nodes and the root";

  Payload::destroyed = 0;
  Payload outside;
  {
    ZBNameObjectTree<Payload*, MyString> root;
    auto* node = root.InsertNew("x");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->object, nullptr);
    node->object = &outside;
  }
  EXPECT_EQ(Payload::destroyed, 0) << "a pointer payload is not deleted";
}

namespace {

// Walks the tree below root and checks what every search relies on: each
// node's links and parent agree, keys are in order, heights are right and no
// node's sides differ by more than one level. Answers the number of nodes and
// the height (levels below the root).
struct Shape {
  int nodes = 0;
  int height = 0;
};

Shape CheckShape(ZBTreeBase& root) {
  Shape shape;
  // Post-order without recursion: heights of children before their node.
  struct Pending {
    ZBTreeBase* node;
    bool childrenDone;
  };
  std::vector<Pending> stack;
  if (root.greater) stack.push_back({root.greater, false});
  if (root.lesser) stack.push_back({root.lesser, false});
  while (!stack.empty()) {
    Pending at = stack.back();
    stack.pop_back();
    ZBTreeBase* n = at.node;
    if (!at.childrenDone) {
      stack.push_back({n, true});
      for (ZBTreeBase* child : {n->greater, n->lesser}) {
        if (!child) continue;
        EXPECT_EQ(child->parent, n) << KeyOf(child);
        stack.push_back({child, false});
      }
      continue;
    }
    ++shape.nodes;
    int g = n->greater ? n->greater->height : 0, l = n->lesser ? n->lesser->height : 0;
    EXPECT_EQ(n->height, 1 + std::max(g, l)) << KeyOf(n);
    EXPECT_LE(std::abs(g - l), 1) << KeyOf(n);
    if (n->greater) {
      EXPECT_GT(n->CompareNode(n->greater), 0) << KeyOf(n);
    }
    if (n->lesser) {
      EXPECT_LT(n->CompareNode(n->lesser), 0) << KeyOf(n);
    }
    if (testing::Test::HasFailure()) break;
  }
  shape.height = root.greater ? root.greater->height : 0;
  return shape;
}

std::string NumberedKey(int i) {
  char text[24];
  std::snprintf(text, sizeof text, "site%06d.example.com", i);
  return text;
}

}  // namespace

TEST(NameTree, SortedKeysBuildABalancedTree) {
  // Sorted both ways, and shuffled: the way sites, hosts and days arrive.
  constexpr int kKeys = 100000;
  std::vector<int> ascending(kKeys);
  for (int i = 0; i < kKeys; ++i) ascending[i] = i;
  std::vector<int> descending(ascending.rbegin(), ascending.rend());
  std::vector<int> shuffled = ascending;
  std::mt19937 rng(5);
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  // An AVL tree of n nodes is at most 1.44 log2(n + 2) levels high.
  const int bound = int(1.4405 * std::log2(kKeys + 2.0));
  for (const auto* order : {&ascending, &descending, &shuffled}) {
    SCOPED_TRACE(order == &ascending ? "ascending" : order == &descending ? "descending" : "shuffled");
    auto root = std::make_unique<Names>();
    for (int i : *order) {
      Names* node = root->InsertNew(NumberedKey(i).c_str());
      ASSERT_NE(node, nullptr) << i;
      node->object.visited = i;
    }
    Shape shape = CheckShape(*root);
    ASSERT_FALSE(testing::Test::HasFailure());
    EXPECT_EQ(shape.nodes, kKeys);
    EXPECT_LE(shape.height, bound);
    EXPECT_EQ(root->lesser, nullptr);
    for (int i = 0; i < kKeys; i += 997) {
      Names* found = root->Find(NumberedKey(i).c_str());
      ASSERT_NE(found, nullptr) << i;
      EXPECT_EQ(found->object.visited, i) << "a payload stays with its key through the rotations";
    }
    EXPECT_EQ(root->InsertNew(NumberedKey(kKeys / 2).c_str()), nullptr);
    EXPECT_EQ(root->Find("site.example.com"), nullptr);

    // The walk still reaches every node once, with levels that match the shape.
    int count = 0, deepest = 0;
    EXPECT_TRUE(root->Visit([&](ZBTreeBase*, int level) {
      ++count;
      deepest = std::max(deepest, level);
      return true;
    }));
    EXPECT_EQ(count, kKeys);
    EXPECT_EQ(deepest + 1, shape.height);
  }
}

TEST(NameTree, InsertionRebalancesBelowTheRoot) {
  // Three keys in order turn from a chain into a node with two children.
  KeyTree root;
  InsertAll(root, {"a", "b", "c"});
  ZBTreeBase* top = root.greater;
  EXPECT_EQ(KeyOf(top), "b");
  EXPECT_EQ(top->parent, &root);
  EXPECT_EQ(KeyOf(top->lesser), "a");
  EXPECT_EQ(KeyOf(top->greater), "c");
  EXPECT_EQ(root.height, 3) << "the root heads its tree too";

  // A double rotation: c, a, then b between them.
  KeyTree zigzag;
  InsertAll(zigzag, {"c", "a", "b"});
  EXPECT_EQ(KeyOf(zigzag.greater), "b");
  EXPECT_EQ(KeyOf(zigzag.greater->lesser), "a");
  EXPECT_EQ(KeyOf(zigzag.greater->greater), "c");

  KeyTree deep;
  InsertAll(deep, {"m", "f", "t", "u", "v", "w", "x", "y", "z"});
  Shape shape = CheckShape(deep);
  EXPECT_EQ(shape.nodes, 9);
  EXPECT_LE(shape.height, 4);

  // A destroyed side leaves heights that later inserts can rely on.
  deep.Find("m")->DeleteChild(deep.Find("m")->lesser);
  for (const char* k : {"a", "b", "c", "d", "e"}) ASSERT_NE(deep.InsertNew(k), nullptr) << k;
  shape = CheckShape(deep);
  EXPECT_FALSE(testing::Test::HasFailure());
  for (const char* k : {"a", "e", "m", "z"}) EXPECT_NE(deep.Find(k), nullptr) << k;
}

// A chain built by hand (as an unbalanced tree of old would have it) is still
// searched, walked and destroyed without recursion.
TEST(NameTree, HandBuiltChainIsWalkedAndDestroyedWithoutRecursion) {
  constexpr int kKeys = 200000;
  auto* root = new KeyTree;
  ZBTreeBase* last = root;
  for (int i = 0; i < kKeys; ++i) {
    auto* node = new KeyTree(NumberedKey(i).c_str());
    node->parent = last;
    last->greater = node;
    last = node;
  }
  EXPECT_EQ(root->Find(NumberedKey(kKeys - 1).c_str()), last);
  int count = 0, deepest = 0;
  root->Visit([&](ZBTreeBase*, int level) {
    ++count;
    deepest = level;
    return true;
  });
  EXPECT_EQ(count, kKeys);
  EXPECT_EQ(deepest, kKeys - 1);
  delete root;
}

#include "NameTree.h"

#include <gtest/gtest.h>

#include <cstdio>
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

TEST(NameTree, SortedKeysMakeADeepChainThatStillWorks) {
  constexpr int kKeys = 100000;
  auto keyOf = [](int i) {
    char text[16];
    std::snprintf(text, sizeof text, "k%06d", i);
    return std::string(text);
  };
  auto* root = new Names;
  // Each key sorts after all earlier ones, so inserting it below the last
  // node yields exactly the chain that inserting from the root would build,
  // without walking the whole chain 100,000 times.
  Names* last = root;
  for (int i = 0; i < kKeys; ++i) {
    Names* node = last->InsertNew(keyOf(i).c_str());
    ASSERT_NE(node, nullptr) << i;
    ASSERT_EQ(node->parent, last) << i;
    ASSERT_EQ(last->greater, node) << i;
    node->object.visited = i;
    last = node;
  }
  Names* found = root->Find(keyOf(kKeys - 1).c_str());
  ASSERT_EQ(found, last);
  EXPECT_EQ(found->object.visited, kKeys - 1);
  Names* tail = root->InsertNew("k999999");
  ASSERT_NE(tail, nullptr);
  EXPECT_EQ(tail->parent, last) << "a walk from the root reaches the end of the chain";
  EXPECT_EQ(root->InsertNew(keyOf(kKeys / 2).c_str()), nullptr);

  int count = 0;
  int deepest = 0;
  EXPECT_TRUE(root->Visit([&](ZBTreeBase*, int level) {
    ++count;
    deepest = level;
    return true;
  }));
  EXPECT_EQ(count, kKeys + 1);
  EXPECT_EQ(deepest, kKeys);
  delete root;
}

#include "MyArray.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

int CompareInt(const void* key, const void* element) {
  int a = *static_cast<const int*>(key);
  int b = *static_cast<const int*>(element);
  return a < b ? -1 : a > b ? 1 : 0;
}

std::vector<int> Contents(const BaseArray& a) {
  std::vector<int> out;
  for (int i = 0; i < a.Count(); ++i) out.push_back(*static_cast<const int*>(a.Item(i)));
  return out;
}

void Fill(BaseArray& a, const std::vector<int>& values) {
  for (int v : values) a.Append(&v);
}

}  // namespace

TEST(BaseArray, GrowsByTheStepWhenTheCountReachesTheCapacity) {
  BaseArray a(4, 50, 50);
  EXPECT_EQ(a.Capacity(), 100) << "the first block holds initial + step";
  for (int i = 0; i < 99; ++i) a.Append(&i);
  EXPECT_EQ(a.Capacity(), 100);
  int last = 99;
  a.Append(&last);
  EXPECT_EQ(a.Capacity(), 150) << "the insertion that makes the count 100 grows the block";
  for (int i = 0; i < 100; ++i) ASSERT_EQ(*static_cast<int*>(a.Item(i)), i) << "contents kept across growth";

  BaseArray lazy(4, 0, 10);
  EXPECT_EQ(lazy.Capacity(), 0) << "no block before the first insertion";
  lazy.Append(&last);
  EXPECT_EQ(lazy.Capacity(), 11);
}

TEST(BaseArray, InsertDeleteAndBoundedReads) {
  BaseArray a(4, 2, 2);
  Fill(a, {1, 2, 3});
  int nine = 9;
  a.Insert(a.Count(), &nine);
  EXPECT_EQ(Contents(a), (std::vector<int>{1, 2, 3, 9})) << "insert at count appends";
  a.Insert(1, nullptr);
  EXPECT_EQ(Contents(a), (std::vector<int>{1, 0, 2, 3, 9})) << "a null source zero-fills";
  a.Insert(0, &nine);
  EXPECT_EQ(Contents(a), (std::vector<int>{9, 1, 0, 2, 3, 9}));

  a.Delete(a.Count());
  a.Delete(-1);
  EXPECT_EQ(a.Count(), 6) << "out-of-range deletes do nothing";
  a.Delete(2);
  EXPECT_EQ(Contents(a), (std::vector<int>{9, 1, 2, 3, 9}));
  a.Delete(4);
  EXPECT_EQ(Contents(a), (std::vector<int>{9, 1, 2, 3}));

  EXPECT_EQ(a.Item(-1), nullptr);
  EXPECT_EQ(a.Item(4), nullptr);
  EXPECT_NE(a.Item(3), nullptr);
  a.Clear();
  EXPECT_EQ(a.Count(), 0);
  EXPECT_EQ(a.Item(0), nullptr);
}

TEST(BaseArray, SearchAnswersIndexOrInsertPosition) {
  struct Case {
    std::vector<int> values;
    int key;
    int index;
    int insertPos;  // only checked when index is -1
  } cases[] = {
      {{10, 20, 30}, 20, 1, 0},  {{10, 20, 30}, 25, -1, 2}, {{10, 20, 30}, 5, -1, 0},
      {{10, 20, 30}, 35, -1, 3}, {{10, 20, 30}, 10, 0, 0},  {{10, 20, 30}, 30, 2, 0},
      {{}, 7, -1, 0},            {{10}, 10, 0, 0},          {{10}, 11, -1, 1},
      {{10}, 9, -1, 0},          {{10, 20}, 15, -1, 1},     {{10, 20, 30, 40, 50, 60, 70}, 35, -1, 3},
      {{10, 20, 30, 40, 50, 60, 70}, 65, -1, 6},
      // Equal elements: the first met in the order lo, hi, mid wins.
      {{1, 5, 5, 5, 9}, 5, 2, 0},  {{5, 5, 5}, 5, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("key " + std::to_string(c.key) + " in " + std::to_string(c.values.size()) + " values");
    BaseArray a(4, 10, 10);
    Fill(a, c.values);
    int pos = -99;
    EXPECT_EQ(a.Search(&c.key, CompareInt, &pos), c.index);
    if (c.index < 0) {
      EXPECT_EQ(pos, c.insertPos);
    }
  }
}

TEST(BaseArray, SearchProbesLoThenHiThenMid) {
  static std::vector<int> probes;
  auto recording = [](const void* key, const void* element) {
    probes.push_back(*static_cast<const int*>(element));
    return CompareInt(key, element);
  };
  BaseArray a(4, 10, 10);
  Fill(a, {10, 20, 30, 40, 50, 60, 70});
  struct Case {
    int key;
    std::vector<int> probes;
  } cases[] = {
      {35, {10, 70, 40, 20, 30}},
      {40, {10, 70, 40}},
      {55, {10, 70, 40, 50, 60}},
      {20, {10, 70, 40, 20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("key " + std::to_string(c.key));
    probes.clear();
    a.Search(&c.key, recording, nullptr);
    EXPECT_EQ(probes, c.probes);
  }
}

TEST(BaseArray, InsertingAtTheAnsweredPositionKeepsTheArraySorted) {
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> value(-500, 500);
  BaseArray a(4, 4, 4);
  std::set<int> model;
  for (int round = 0; round < 3000; ++round) {
    int key = value(rng);
    int pos = -1;
    int found = a.Search(&key, CompareInt, &pos);
    if (model.count(key)) {
      ASSERT_GE(found, 0) << "key " << key;
      ASSERT_EQ(*static_cast<int*>(a.Item(found)), key);
      continue;
    }
    ASSERT_EQ(found, -1) << "key " << key;
    ASSERT_GE(pos, 0);
    ASSERT_LE(pos, a.Count());
    a.Insert(pos, &key);
    model.insert(key);
  }
  ASSERT_EQ(Contents(a), std::vector<int>(model.begin(), model.end()));
  for (int i = 0; i < a.Count(); ++i) {
    int pos = -1;
    ASSERT_EQ(a.Search(a.Item(i), CompareInt, &pos), i);
  }
}

TEST(BaseArray, SortOrdersTheClampedRange) {
  struct Case {
    const char* name;
    std::vector<int> values;
    int from, to;
    std::vector<int> expect;
  } cases[] = {
      {"two descending", {2, 1}, -1, -1, {1, 2}},
      {"from after to", {5, 4, 3, 2, 1, 0, 9}, 5, 3, {5, 4, 3, 2, 1, 0, 9}},
      {"inner range", {5, 4, 3, 2, 1}, 1, 3, {5, 2, 3, 4, 1}},
      {"to past the end", {5, 4, 3, 2, 1}, 2, 99, {5, 4, 1, 2, 3}},
      {"single element range", {3, 2, 1}, 1, 1, {3, 2, 1}},
      {"empty", {}, -1, -1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BaseArray a(4, 10, 10);
    Fill(a, c.values);
    a.Sort(CompareInt, c.from, c.to);
    EXPECT_EQ(Contents(a), c.expect);
  }
}

TEST(BaseArray, NullCompareUsesTheRawBytes) {
  BaseArray a(3, 4, 4);
  for (const char* s : {"ccc", "abd", "abc", "zzz"}) a.Append(s);
  a.Sort(nullptr);
  std::vector<std::string> sorted;
  for (int i = 0; i < a.Count(); ++i) sorted.emplace_back(static_cast<const char*>(a.Item(i)), 3);
  EXPECT_EQ(sorted, (std::vector<std::string>{"abc", "abd", "ccc", "zzz"}));
  EXPECT_EQ(a.Search("ccc", nullptr), 2);
  int pos = -1;
  EXPECT_EQ(a.Search("abz", nullptr, &pos), -1);
  EXPECT_EQ(pos, 2);
  EXPECT_EQ(a.Find("zzz", 0, nullptr), 3);
}

TEST(BaseArray, FindScansFromStart) {
  BaseArray a(4, 10, 10);
  Fill(a, {7, 3, 7, 1});
  int seven = 7, two = 2;
  EXPECT_EQ(a.Find(&seven, 0, CompareInt), 0);
  EXPECT_EQ(a.Find(&seven, 1, CompareInt), 2);
  EXPECT_EQ(a.Find(&seven, 3, CompareInt), -1);
  EXPECT_EQ(a.Find(&seven, 4, CompareInt), -1) << "start at count";
  EXPECT_EQ(a.Find(&two, 0, CompareInt), -1);
}

namespace {

struct Counted {
  static int destroyed;
  int value;
  explicit Counted(int v) : value(v) {}
  ~Counted() { ++destroyed; }
};
int Counted::destroyed = 0;

int CompareCounted(const void* key, const void* element) {
  const Counted* a = *static_cast<const Counted* const*>(key);
  const Counted* b = *static_cast<const Counted* const*>(element);
  return CompareInt(&a->value, &b->value);
}

class HookedArray : public MyArray<Counted*> {
 public:
  using MyArray::MyArray;
  std::vector<int> added;

 protected:
  void OnAdd(Counted* element) override { added.push_back(element ? element->value : -1); }
};

}  // namespace

TEST(MyArray, OwningArrayDeletesEachElementOnce) {
  Counted::destroyed = 0;
  {
    MyArray<Counted*> owning(20, 20, true);
    for (int i = 0; i < 5; ++i) owning.Add(new Counted(i));
    owning.Add(nullptr);
    Counted* kept = owning.Get(1);
    owning.Delete(1);
    EXPECT_EQ(Counted::destroyed, 0) << "Delete only removes the slot";
    owning.ClearAll();
    EXPECT_EQ(Counted::destroyed, 4);
    EXPECT_EQ(owning.Count(), 0);
    delete kept;
    Counted::destroyed = 0;
    for (int i = 0; i < 3; ++i) owning.Add(new Counted(i));
  }
  EXPECT_EQ(Counted::destroyed, 3) << "the destructor clears with delete";

  Counted::destroyed = 0;
  std::vector<Counted> storage{Counted(1), Counted(2)};
  Counted::destroyed = 0;
  {
    MyArray<Counted*> borrowing;
    for (auto& c : storage) borrowing.Add(&c);
    borrowing.ClearAll();
    EXPECT_EQ(borrowing.Count(), 0);
    for (auto& c : storage) borrowing.Add(&c);
  }
  EXPECT_EQ(Counted::destroyed, 0) << "a non-owning array never deletes";
}

TEST(MyArray, SortedInsertWithPointerKeysAndHooks) {
  Counted::destroyed = 0;
  HookedArray a(4, 4, true);
  for (int v : {30, 10, 20, 10, 40}) {
    auto* item = new Counted(v);
    int pos = -1;
    if (a.Search(&item, CompareCounted, &pos) >= 0) {
      delete item;
      continue;
    }
    a.Insert(pos, item);
  }
  a.Add(new Counted(5));
  std::vector<int> values;
  for (int i = 0; i < a.Count(); ++i) values.push_back(a.Get(i)->value);
  EXPECT_EQ(values, (std::vector<int>{10, 20, 30, 40, 5}));
  EXPECT_EQ(a.added, (std::vector<int>{30, 10, 20, 40, 5})) << "OnAdd after every Add and Insert";
  EXPECT_EQ(a.Get(5), nullptr);
  EXPECT_EQ(a.Get(-1), nullptr);

  a.Sort(CompareCounted);
  EXPECT_EQ(a.Get(0)->value, 5);
  Counted probe(40);
  Counted* key = &probe;
  EXPECT_EQ(a.Find(&key, 0, CompareCounted), 4);
}

TEST(MyRefArray, ElementsAreHeldByValue) {
  struct Pair {
    int a;
    char tag[4];
  };
  MyRefArray<Pair> a(2, 2);
  Pair p{1, "x"};
  Pair* stored = a.Add(p);
  p.a = 99;
  EXPECT_EQ(stored->a, 1) << "the array keeps its own copy";
  a.Add(Pair{2, "y"});
  a.Insert(0, Pair{0, "w"});
  ASSERT_EQ(a.Count(), 3);
  EXPECT_STREQ(a.Get(0)->tag, "w");
  EXPECT_STREQ(a.Get(2)->tag, "y");
  EXPECT_EQ(a.Get(3), nullptr);
  a.Delete(0);
  EXPECT_EQ(a.Get(0)->a, 1);
  a.Clear();
  EXPECT_EQ(a.Count(), 0);
}

TEST(MyValArray, GetAnswersTheValueOrADefault) {
  int x = 1, y = 2;
  MyValArray<int*> a;
  a.Add(&x);
  a.Insert(0, &y);
  EXPECT_EQ(a.Get(0), &y);
  EXPECT_EQ(a.Get(1), &x);
  EXPECT_EQ(a.Get(2), nullptr);
  MyValArray<long> b(1, 1);
  b.Add(7);
  EXPECT_EQ(b.Get(0), 7);
  EXPECT_EQ(b.Get(5), 0);
}

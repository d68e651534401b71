#pragma once
// Binary search trees keyed by text. Every tree starts at a root node with an
// empty key; all real keys sort after it and so hang on the root's greater
// side. Each node is itself a tree object. The subtrees below the root are
// kept height-balanced (AVL): keys arriving in sorted order, as they do from a
// sorted store or log, cost log n per insert instead of n.
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "MyString.h"
#include "StrFuncs.h"

class ZBTreeBase {
 public:
  // Answers true to go on, false to stop the whole walk.
  using VisitCallback = bool (*)(void* context, ZBTreeBase* node, int level);

  ZBTreeBase() = default;
  // Destroys both subtrees (greater first), then the node.
  virtual ~ZBTreeBase();
  ZBTreeBase(const ZBTreeBase&) = delete;
  ZBTreeBase& operator=(const ZBTreeBase&) = delete;

  // Compares this node with other by other's key.
  virtual int CompareNode(const ZBTreeBase* other) const = 0;
  // 0: key equals this node's key; 1: key sorts after it; -1: before it.
  virtual int CompareKey(const char* key) const = 0;
  // A new unlinked node of the same kind, or null.
  virtual ZBTreeBase* NewNode(const char* key) const = 0;
  // Destroys the subtree held by link and nulls the link.
  virtual void DeleteChild(ZBTreeBase*& link);

  // The node with key in the tree below this root (the root itself for the
  // empty key), or null.
  ZBTreeBase* Find(const char* key);
  // Links a new node for key; null when the key is present or NewNode fails.
  // Called on the root: the tree is then rebalanced up to the root (which
  // itself never moves), so any other node may change places.
  ZBTreeBase* InsertNew(const char* key);
  // Calls callback for every node below this root: for each node first its
  // greater child, then its lesser child, then the walk descends into the
  // greater subtree and afterwards the lesser one. Level 0 is the root's
  // children. Answers false when the callback stopped the walk.
  bool Visit(VisitCallback callback, void* context);
  // The same walk with any callable bool (ZBTreeBase*, int level).
  template <class F>
  bool Visit(F&& callback) {
    return Visit(
        [](void* context, ZBTreeBase* node, int level) {
          return bool((*static_cast<std::remove_reference_t<F>*>(context))(node, level));
        },
        &callback);
  }

  ZBTreeBase* parent = nullptr;
  ZBTreeBase* greater = nullptr;
  ZBTreeBase* lesser = nullptr;
  int height = 1;  // levels of the subtree this node heads; a leaf has 1

 private:
  // Moves child one level up, in place of its parent, keeping the order.
  static ZBTreeBase* Lift(ZBTreeBase* child);
  // Restores heights and balance from node up to the root.
  static void Rebalance(ZBTreeBase* node);
  // Only the heights, from node up, after a subtree was destroyed.
  static void UpdateHeights(ZBTreeBase* node);
};

// Node with a text key. S is the key's string type (MyString).
template <class S>
class ZBNameTree : public ZBTreeBase {
 public:
  ZBNameTree() = default;
  explicit ZBNameTree(const char* text) : key(text) {}

  int CompareNode(const ZBTreeBase* other) const override {
    return CompareKey(static_cast<const ZBNameTree*>(other)->key.Text());
  }
  // Case-sensitive locale order; the empty key comes before every other,
  // also before texts the collation would ignore entirely.
  int CompareKey(const char* probe) const override {
    const char* own = key.Text();
    if (!probe || !*probe) return *own ? -1 : 0;
    if (!*own) return 1;
    return StrCompare(probe, own, -1, true);
  }
  ZBTreeBase* NewNode(const char* text) const override { return new (std::nothrow) ZBNameTree(text); }

  const char* Key() const { return key.Text(); }

  ZBNameTree* Find(const char* text) { return static_cast<ZBNameTree*>(ZBTreeBase::Find(text)); }
  ZBNameTree* InsertNew(const char* text) { return static_cast<ZBNameTree*>(ZBTreeBase::InsertNew(text)); }

  S key;
};

// Node with a key and a payload held by value. The payload of a new node is
// value-initialised; the caller fills it right after InsertNew. A pointer
// payload is not deleted with the node.
template <class T, class S>
class ZBNameObjectTree : public ZBNameTree<S> {
 public:
  ZBNameObjectTree() = default;
  explicit ZBNameObjectTree(const char* text) : ZBNameTree<S>(text) {}

  ZBTreeBase* NewNode(const char* text) const override { return new (std::nothrow) ZBNameObjectTree(text); }

  ZBNameObjectTree* Find(const char* text) { return static_cast<ZBNameObjectTree*>(ZBTreeBase::Find(text)); }
  ZBNameObjectTree* InsertNew(const char* text) {
    return static_cast<ZBNameObjectTree*>(ZBTreeBase::InsertNew(text));
  }

  T object{};
};

// Records counted per group (site, address or day) and their total size.
struct GroupInfo {
  int64_t visited;
  int64_t loaded;
};

using Names = ZBNameObjectTree<GroupInfo, MyString>;

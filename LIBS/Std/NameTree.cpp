#include "NameTree.h"

#include <vector>

// All walks are loops: keys that arrive in sorted order build a chain as deep
// as the tree is large, which recursion would not survive.

ZBTreeBase::~ZBTreeBase() {
  DeleteChild(greater);
  DeleteChild(lesser);
}

void ZBTreeBase::DeleteChild(ZBTreeBase*& link) {
  ZBTreeBase* pending = link;
  link = nullptr;
  if (!pending) return;
  // Nodes waiting for deletion are chained through their parent links, so
  // tearing down needs neither recursion nor memory. Each node is cut from
  // its children before it is deleted; the greater subtree goes first, which
  // keeps the order of the nested destructors.
  pending->parent = nullptr;
  while (pending) {
    ZBTreeBase* node = pending;
    pending = node->parent;
    ZBTreeBase* g = node->greater;
    ZBTreeBase* l = node->lesser;
    node->greater = node->lesser = node->parent = nullptr;
    if (l) {
      l->parent = pending;
      pending = l;
    }
    if (g) {
      g->parent = pending;
      pending = g;
    }
    delete node;
  }
}

ZBTreeBase* ZBTreeBase::Find(const char* key) {
  ZBTreeBase* node = this;
  while (node) {
    int r = node->CompareKey(key);
    if (r == 0) return node;
    node = r > 0 ? node->greater : node->lesser;
  }
  return nullptr;
}

ZBTreeBase* ZBTreeBase::InsertNew(const char* key) {
  ZBTreeBase* node = this;
  for (;;) {
    int r = node->CompareKey(key);
    if (r == 0) return nullptr;
    ZBTreeBase*& link = r > 0 ? node->greater : node->lesser;
    if (link) {
      node = link;
      continue;
    }
    ZBTreeBase* added = node->NewNode(key);
    if (!added) return nullptr;
    added->parent = node;
    link = added;
    return added;
  }
}

bool ZBTreeBase::Visit(VisitCallback callback, void* context) {
  struct Pending {
    ZBTreeBase* node;
    int level;  // level of the node's children
  };
  std::vector<Pending> stack{{this, 0}};
  while (!stack.empty()) {
    Pending at = stack.back();
    stack.pop_back();
    ZBTreeBase* g = at.node->greater;
    ZBTreeBase* l = at.node->lesser;
    if (g && !callback(context, g, at.level)) return false;
    if (l && !callback(context, l, at.level)) return false;
    // Lesser pushed first so that the whole greater subtree is walked before it.
    if (l) stack.push_back({l, at.level + 1});
    if (g) stack.push_back({g, at.level + 1});
  }
  return true;
}

#include "NameTree.h"

#include <vector>

#include <algorithm>

// All walks are loops, so that even a tree built by hand as a chain of any
// depth can be walked and destroyed.

namespace {

int Height(const ZBTreeBase* node) { return node ? node->height : 0; }

int OwnHeight(const ZBTreeBase* node) { return 1 + std::max(Height(node->greater), Height(node->lesser)); }

}  // namespace

ZBTreeBase* ZBTreeBase::Lift(ZBTreeBase* child) {
  ZBTreeBase* above = child->parent;
  ZBTreeBase* top = above->parent;
  if (child == above->greater) {
    above->greater = child->lesser;
    if (above->greater) above->greater->parent = above;
    child->lesser = above;
  } else {
    above->lesser = child->greater;
    if (above->lesser) above->lesser->parent = above;
    child->greater = above;
  }
  above->parent = child;
  child->parent = top;
  if (top) (top->greater == above ? top->greater : top->lesser) = child;
  above->height = OwnHeight(above);
  child->height = OwnHeight(child);
  return child;
}

void ZBTreeBase::Rebalance(ZBTreeBase* node) {
  // The root (no parent) is the tree's fixed entry point: it is never moved.
  while (node && node->parent) {
    int g = Height(node->greater), l = Height(node->lesser);
    ZBTreeBase* top = node;
    if (g > l + 1) {
      ZBTreeBase* child = node->greater;
      if (Height(child->lesser) > Height(child->greater)) child = Lift(child->lesser);
      top = Lift(child);
    } else if (l > g + 1) {
      ZBTreeBase* child = node->lesser;
      if (Height(child->greater) > Height(child->lesser)) child = Lift(child->greater);
      top = Lift(child);
    } else {
      int h = 1 + std::max(g, l);
      if (h == node->height) return;  // nothing above changes
      node->height = h;
    }
    node = top->parent;
  }
  if (node) node->height = OwnHeight(node);
}

void ZBTreeBase::UpdateHeights(ZBTreeBase* node) {
  for (; node; node = node->parent) {
    int h = OwnHeight(node);
    if (h == node->height) return;
    node->height = h;
  }
}

ZBTreeBase::~ZBTreeBase() {
  DeleteChild(greater);
  DeleteChild(lesser);
}

void ZBTreeBase::DeleteChild(ZBTreeBase*& link) {
  ZBTreeBase* pending = link;
  link = nullptr;
  if (!pending) return;
  UpdateHeights(pending->parent);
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
    Rebalance(node);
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

#include "ZCfgTree.h"

#include <cassert>
#include <cstring>
#include <new>

#include "CfgFile.h"

// ---- ZValue

const void* ZValue::DataPointer() const {
  if (IsRealType(type_)) return &real_;
  return &word_;
}

void ZValue::SetFloat(float v) {
  ChangeType(tvFloat);
  real_ = v;
}

void ZValue::SetDouble(double v) {
  ChangeType(tvDouble);
  real_ = v;
}

void ZValue::SetRaw(uint8_t type, uint32_t word) {
  ChangeType(type);
  word_ = word;
}

void ZValue::Reset() {
  ReleaseData();
  type_ = tvNone;
  word_ = 0;
  real_ = 0;
  bytes_ = nullptr;
}

void ZValue::ChangeType(uint8_t type) {
  if (type != type_) TypeChanging(type_, type);
  type_ = type;
}

// ---- ZTreeValue

ZTreeValue::~ZTreeValue() { DestroyChildren(); }

void ZTreeValue::DestroyChildren() {
  // Post-order walk along the parent links: always remove the last child of
  // the deepest key. Needs neither recursion nor memory, whatever the depth.
  ZTreeValue* key = this;
  for (;;) {
    if (!key->children_.empty()) {
      key = key->children_.back().get();
      continue;
    }
    if (key == this) break;
    ZTreeValue* parent = key->parent_;
    parent->index_.reset();
    parent->children_.pop_back();  // key: a leaf and its parent's last child
    key = parent;
  }
}

int ZTreeValue::IndexOf(const ZTreeValue* child) const {
  for (size_t i = 0; i < children_.size(); ++i)
    if (children_[i].get() == child) return int(i);
  return -1;
}

ZTreeValue* ZTreeValue::FindChild(const char* name, size_t length) const {
  if (children_.size() >= kIndexedCount) {
    try {
      if (!index_) {
        auto index = std::make_unique<NameIndex>(children_.size());
        for (const auto& child : children_)
          index->try_emplace(std::string_view(child->GetName(), child->NameLength()), child.get());
        index_ = std::move(index);
      }
      auto it = index_->find(std::string_view(name, length));
      return it == index_->end() ? nullptr : it->second;
    } catch (const std::bad_alloc&) {
      index_.reset();  // short of memory: search in order
    }
  }
  for (const auto& child : children_)
    if (child->NameLength() == length && std::memcmp(child->GetName(), name, length) == 0) return child.get();
  return nullptr;
}

ZTreeValue* ZTreeValue::AddChild(const char* name, size_t length) {
  try {
    std::unique_ptr<ZTreeValue> child = NewChild(name, length);
    if (!child) return nullptr;
    child->tree_ = tree_;
    child->parent_ = this;
    children_.push_back(std::move(child));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  ZTreeValue* added = children_.back().get();
  if (index_) {
    try {
      index_->try_emplace(std::string_view(added->GetName(), added->NameLength()), added);
    } catch (const std::bad_alloc&) {
      index_.reset();
    }
  }
  return added;
}

void ZTreeValue::RemoveChild(ZTreeValue* child) {
  int index = IndexOf(child);
  if (index < 0) return;
  // Out of the list first, so the list never holds a key being destroyed.
  index_.reset();
  std::unique_ptr<ZTreeValue> doomed = std::move(children_[size_t(index)]);
  children_.erase(children_.begin() + index);
}

namespace {

bool ReadListHeader(CfgReader& in, uint32_t& count) {
  uint32_t tag;
  return in.ReadU32(tag) && tag == kCfgListTag && in.ReadU32(count);
}

void WriteListHeader(CfgWriter& out, uint32_t count) {
  out.PutU32(kCfgListTag);
  out.PutU32(count);
}

}  // namespace

bool ZTreeValue::ReadChildren(CfgReader& in) {
  if (!tree_ || !tree_->Pool()) return false;
  // One entry per open node list: the key it fills and the nodes it still
  // announces. The count is never trusted for an allocation; every node
  // consumes file bytes, so this stack stays within the file's size.
  struct Level {
    ZTreeValue* key;
    uint32_t left;
  };
  std::vector<Level> open;
  uint32_t count;
  if (!ReadListHeader(in, count)) return false;
  open.push_back({this, count});
  while (!open.empty()) {
    Level& level = open.back();
    // A file that ends where a node's name length would follow ends this list,
    // and so every enclosing one: a cut at a node boundary keeps what precedes.
    if (level.left == 0 || in.AtEnd()) {
      if (level.left != 0) in.MarkCut();
      open.pop_back();
      continue;
    }
    --level.left;
    ZTreeValue* parent = level.key;
    uint16_t nameLength;
    if (!in.ReadU16(nameLength)) return false;
    const uint8_t* name = in.Take(nameLength);
    if (!name) return false;
    ZTreeValue* child = parent->AddChild(reinterpret_cast<const char*>(name), nameLength);
    if (!child || !child->ReadValue(in) || !ReadListHeader(in, count)) return false;
    open.push_back({child, count});
  }
  return true;
}

bool ZTreeValue::WriteChildren(CfgWriter& out) const {
  if (!tree_ || !tree_->Pool()) return false;
  struct Level {
    const ZTreeValue* key;
    size_t next;
  };
  std::vector<Level> open;
  if (children_.size() > UINT32_MAX) return false;
  WriteListHeader(out, uint32_t(children_.size()));
  open.push_back({this, 0});
  while (!open.empty()) {
    Level& level = open.back();
    if (level.next == level.key->children_.size()) {
      open.pop_back();
      continue;
    }
    const ZTreeValue* child = level.key->children_[level.next++].get();
    size_t nameLength = child->NameLength();
    // The file has 16 bits for it; a longer name cannot be saved.
    if (nameLength > UINT16_MAX || child->children_.size() > UINT32_MAX) return false;
    out.PutU16(uint16_t(nameLength));
    out.PutBytes(child->GetName(), nameLength);
    if (!child->WriteValue(out)) return false;
    WriteListHeader(out, uint32_t(child->children_.size()));
    open.push_back({child, 0});
  }
  return true;
}

// ---- ZTreeRegValueBase

ZDataPool* ZTreeRegValueBase::Pool() const { return Tree() ? Tree()->Pool() : nullptr; }

void ZTreeRegValueBase::ReleaseData() {
  if (block_) {
    if (ZDataPool* pool = Pool()) pool->FreeBlock(block_);
    block_ = nullptr;
  }
  bytes_ = nullptr;
}

uint32_t ZTreeRegValueBase::DataSize() const {
  if (!IsDataType(type_)) return ZValue::DataSize();
  ZDataPool* pool = Pool();
  return block_ && pool ? pool->BlockSize(block_) : 0;
}

const void* ZTreeRegValueBase::DataPointer() const {
  if (!IsDataType(type_)) return ZValue::DataPointer();
  return bytes_ ? bytes_ : reinterpret_cast<const uint8_t*>("");
}

const char* ZTreeRegValueBase::Text() const {
  return IsDataType(type_) && bytes_ ? reinterpret_cast<const char*>(bytes_) : "";
}

void ZTreeRegValueBase::TypeChanging(uint8_t oldType, uint8_t newType) {
  if (IsDataType(oldType) && !IsDataType(newType)) ReleaseData();
}

bool ZTreeRegValueBase::StoreData(uint8_t type, const void* bytes, uint32_t length) {
  assert(IsDataType(type) && "StoreData: not a data tag");
  ZDataPool* pool = Pool();
  if (!pool || !IsDataType(type) || !bytes || length == 0) return false;
  if (block_) {
    // A failed resize keeps the old bytes, so the key stays as it was.
    if (!pool->SetBlockData(block_, bytes, length)) return false;
  } else {
    BlockHandle block = pool->AllocBlock(bytes, length);
    if (!block) return false;
    block_ = block;
  }
  ChangeType(type);
  bytes_ = pool->BlockData(block_);
  return true;
}

bool ZTreeRegValueBase::ReadValue(CfgReader& in) {
  ZDataPool* pool = Pool();
  if (!pool) return false;
  uint8_t tag;
  if (!in.ReadU8(tag)) return false;
  switch (tag) {
    case tvNone:
      Reset();
      return true;
    case tvByte:
    case tvChar: {
      // Not sign-extended: a tvChar -1 comes back as the word 255.
      uint8_t v;
      if (!in.ReadU8(v)) return false;
      SetRaw(tag, v);
      return true;
    }
    case tvWord:
    case tvShort: {
      uint16_t v;
      if (!in.ReadU16(v)) return false;
      SetRaw(tag, v);
      return true;
    }
    case tvInt:
    case tvUInt: {
      uint32_t v;
      if (!in.ReadU32(v)) return false;
      SetRaw(tag, v);
      return true;
    }
    case tvFloat: {
      uint32_t bits;
      if (!in.ReadU32(bits)) return false;
      float v;
      std::memcpy(&v, &bits, sizeof v);
      SetFloat(v);
      return true;
    }
    case tvDouble: {
      uint64_t bits;
      if (!in.ReadU64(bits)) return false;
      double v;
      std::memcpy(&v, &bits, sizeof v);
      SetDouble(v);
      return true;
    }
    case tvBinary:
    case tvString: {
      BlockHandle block = pool->ReadBlock(in);
      if (!block) return false;
      Reset();
      type_ = tag;
      block_ = block;
      bytes_ = pool->BlockData(block);
      return true;
    }
    default:
      return false;
  }
}

bool ZTreeRegValueBase::WriteValue(CfgWriter& out) const {
  ZDataPool* pool = Pool();
  if (!pool) return false;
  out.PutU8(type_);
  switch (type_) {
    case tvNone:
      return true;
    case tvByte:
    case tvChar:
      out.PutU8(uint8_t(word_));
      return true;
    case tvWord:
    case tvShort:
      out.PutU16(uint16_t(word_));
      return true;
    case tvInt:
    case tvUInt:
      out.PutU32(word_);
      return true;
    case tvFloat: {
      float v = float(real_);
      uint32_t bits;
      std::memcpy(&bits, &v, sizeof bits);
      out.PutU32(bits);
      return true;
    }
    case tvDouble: {
      uint64_t bits;
      std::memcpy(&bits, &real_, sizeof bits);
      out.PutU64(bits);
      return true;
    }
    case tvBinary:
    case tvString:
      pool->WriteBlock(block_, out);
      return true;
    default:
      return false;
  }
}

// ---- named keys

std::unique_ptr<ZTreeValue> SH_Cfg1::NewChild(const char* name, size_t length) {
  return std::make_unique<SH_Cfg1>(name, length);
}

std::unique_ptr<ZTreeValue> ZConfigItem_SharedInt::NewChild(const char* name, size_t length) {
  return std::make_unique<ZConfigItem_SharedInt>(name, length);
}

// ---- trees

ZTreeBase::ZTreeBase(ZDataPool* pool) : pool_(pool) {
  if (pool_) pool_->AddRef();
}

ZTreeBase::~ZTreeBase() {
  if (pool_) pool_->Release();
}

ZTreeConfig_SharedInt::ZTreeConfig_SharedInt() : root_("", 0) { root_.SetTree(this); }

bool ZTreeConfig_SharedInt::LoadBytes(const void* data, size_t size) {
  loadedCut_ = false;
  CfgReader in(static_cast<const uint8_t*>(data), data ? size : 0);
  uint32_t tag, signatureLength;
  if (!in.ReadU32(tag) || tag != kCfgListTag || !in.ReadU32(signatureLength)) return false;
  const uint8_t* signature = in.Take(signatureLength);
  if (!signature) return false;
  // Compared as text: the stored bytes up to their first zero.
  const char* expected = root_.Signature();
  size_t length = strnlen(reinterpret_cast<const char*>(signature), signatureLength);
  if (length != std::strlen(expected) || std::memcmp(signature, expected, length) != 0) return false;

  root_.DestroyChildren();
  bool ok;
  try {
    ok = root_.ReadChildren(in);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  if (!ok) root_.DestroyChildren();  // a damaged body leaves an empty tree
  loadedCut_ = ok && in.Cut();
  return ok;
}

bool ZTreeConfig_SharedInt::SaveBytes(std::vector<uint8_t>& out) {
  out.clear();
  try {
    CfgWriter writer(out);
    const char* signature = root_.Signature();
    uint32_t length = uint32_t(std::strlen(signature));
    writer.PutU32(kCfgListTag);
    writer.PutU32(length);
    writer.PutBytes(signature, length);
    if (root_.WriteChildren(writer)) return true;
  } catch (const std::bad_alloc&) {
  }
  out.clear();
  return false;
}

bool ZTreeConfig_SharedInt::Load(const char* path) {
  loadedCut_ = false;
  std::vector<uint8_t> bytes;
  if (!CfgReadFile(path, bytes)) return false;
  return LoadBytes(bytes.data(), bytes.size());
}

bool ZTreeConfig_SharedInt::Save(const char* path) {
  std::vector<uint8_t> bytes;
  if (!SaveBytes(bytes)) return false;
  return CfgReplaceFile(path, bytes.data(), bytes.size());
}

ZTreeConfig* CreateTreeConfig() { return new ZTreeConfig_SharedInt; }

void DestroyTreeConfig(ZTreeConfig* tree) { delete static_cast<ZTreeConfig_SharedInt*>(tree); }

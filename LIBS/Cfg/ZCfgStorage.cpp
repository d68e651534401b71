#include "ZCfgStorage.h"

#include <algorithm>
#include <cstring>

#include "AppFiles.h"
#include "PathUtil.h"

// ---- storage

ZCustomCfgStorage::ZCustomCfgStorage() : tree_(CreateTreeConfig()) { root_ = tree_->GetRoot(); }

ZCustomCfgStorage::~ZCustomCfgStorage() {
  while (!links_.empty()) {
    ZCustomStorageLink* link = links_.front();
    link->StorageNotification(this, LinkOperation::opRemove);
    // A link that ignored the notice must not keep a dangling storage.
    if (IsAttached(link)) {
      Detach(link);
      link->storage_ = nullptr;
    }
  }
  root_ = nullptr;
  tree_.reset();
}

void ZCustomCfgStorage::SetFileName(const char* value) {
  if (!value) value = "";
  if (std::strcmp(value, fileName_.Text()) == 0) return;
  fileName_ = value;
  if (!*value)
    fullPath_.clear();
  else if (IsAbsolutePath(value))
    fullPath_ = value;
  else
    fullPath_ = platform::AppFilePath(platform::AppFileKind::afConfig, value);
  if (*value && autoLoad_) Load();
}

bool ZCustomCfgStorage::Load() {
  if (!tree_ || fileName_.Length() == 0) return false;
  if (!tree_->Load(fullPath_.c_str())) return false;
  if (onLoad_) onLoad_(this);
  // A handler may attach or detach links: walk a copy, skip the departed.
  std::vector<ZCustomStorageLink*> links = links_;
  for (ZCustomStorageLink* link : links)
    if (IsAttached(link)) link->Relay(link->onLoad_);
  return true;
}

bool ZCustomCfgStorage::Save() {
  if (!tree_ || fileName_.Length() == 0) return false;
  if (onSave_) onSave_(this);
  std::vector<ZCustomStorageLink*> links = links_;
  for (ZCustomStorageLink* link : links)
    if (IsAttached(link)) link->Relay(link->onSave_);
  return tree_->Save(fullPath_.c_str());
}

void ZCustomCfgStorage::Attach(ZCustomStorageLink* link) { links_.push_back(link); }

void ZCustomCfgStorage::Detach(ZCustomStorageLink* link) {
  auto it = std::find(links_.begin(), links_.end(), link);
  if (it != links_.end()) links_.erase(it);
}

bool ZCustomCfgStorage::IsAttached(const ZCustomStorageLink* link) const {
  return std::find(links_.begin(), links_.end(), link) != links_.end();
}

// ---- links

void ZCustomStorageLink::SetStorage(ZCustomCfgStorage* storage) {
  if (storage == storage_) return;
  if (storage_) storage_->Detach(this);
  storage_ = storage;
  if (storage_) storage_->Attach(this);
}

void ZCustomStorageLink::StorageNotification(ZCustomCfgStorage* storage, LinkOperation operation) {
  if (storage == storage_ && operation == LinkOperation::opRemove) SetStorage(nullptr);
}

void ZCustomStorageLink::Assign(const ZCustomStorageLink& source) {
  if (&source == this) return;
  keyPath_ = source.keyPath_;
  SetStorage(source.storage_);
}

void ZCustomStorageLink::Relay(const CfgNotifyEvent& handler) {
  if (!storage_ || !handler || !GetKey()) return;
  // A copy: the handler may replace itself.
  CfgNotifyEvent call = handler;
  call(storage_);
}

ZConfigItem* ZCustomStorageLink::GetKey() {
  ZConfigItem* root = storage_ ? storage_->Root() : nullptr;
  return root ? root->OpenKey(keyPath_.Text()) : nullptr;
}

ZConfigItem* ZCustomStorageLink::OpenKey(const char* name) {
  ZConfigItem* key = GetKey();
  return key ? key->OpenKey(name) : nullptr;
}

int32_t ZCustomStorageLink::ReadUInt(const char* name, int32_t def) {
  ZConfigItem* key = GetKey();
  return key ? int32_t(key->ReadUInt(name, uint32_t(def))) : def;
}

bool ZCustomStorageLink::ReadBool(const char* name, bool def) {
  ZConfigItem* key = GetKey();
  return key ? key->ReadBool(name, def) : def;
}

const char* ZCustomStorageLink::ReadString(const char* name, const char* def) {
  ZConfigItem* key = GetKey();
  return key ? key->ReadString(name, def) : def;
}

int32_t ZCustomStorageLink::WriteUInt(const char* name, int32_t value) {
  ZConfigItem* key = GetKey();
  return key ? int32_t(key->WriteUInt(name, uint32_t(value))) : value;
}

bool ZCustomStorageLink::WriteBool(const char* name, bool value) {
  ZConfigItem* key = GetKey();
  return key ? key->WriteBool(name, value) : value;
}

const char* ZCustomStorageLink::WriteString(const char* name, const char* text) {
  ZConfigItem* key = GetKey();
  return key ? key->WriteString(name, text) : text;
}

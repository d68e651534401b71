#include "ZCfgStorage.h"

#include <algorithm>
#include <cstring>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "AppFiles.h"
#include "CfgFile.h"
#include "Errors.h"
#include "PLog.h"
#include "PathUtil.h"
#include "Questions.h"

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
  keepFile_ = false;
  if (!*value)
    fullPath_.clear();
  else if (IsAbsolutePath(value))
    fullPath_ = value;
  else
    fullPath_ = platform::AppFilePath(platform::AppFileKind::afConfig, value);
  seen_ = fullPath_.empty() ? platform::FileIdentity() : platform::IdentifyFile(fullPath_.c_str());
  if (*value && autoLoad_) Load();
}

void ZCustomCfgStorage::KeepUnusable(const char* problem) {
  std::string kept = fullPath_ + ".bad";
  if (std::rename(fullPath_.c_str(), kept.c_str()) == 0) {
    seen_ = platform::IdentifyFile(fullPath_.c_str());
    LogMessage("Settings file %s %s: kept as %s, default settings used", fullPath_.c_str(), problem, kept.c_str());
    ErrorMessage(nullptr, "The settings file \"%s\" %s.\nIt was kept as \"%s\"; the default settings are used.",
                 fullPath_.c_str(), problem, kept.c_str());
    return;
  }
  // Then at least it is not replaced by the defaults when the window closes.
  const std::string reason = ErrorText(errno);
  keepFile_ = true;
  LogMessage("Settings file %s %s and could not be kept as %s (%s): it will not be saved over", fullPath_.c_str(),
             problem, kept.c_str(), reason.c_str());
  ErrorMessage(nullptr,
               "The settings file \"%s\" %s, and it could not be kept as \"%s\": %s.\n"
               "The default settings are used and will not be saved over it.",
               fullPath_.c_str(), problem, kept.c_str(), reason.c_str());
}

bool ZCustomCfgStorage::Load() {
  if (!tree_ || fileName_.Length() == 0) return false;
  keepFile_ = false;
  // What stands there now is what the user has: a link met here is followed
  // by the saves, one that comes later is not.
  seen_ = platform::IdentifyFile(fullPath_.c_str());
  std::vector<uint8_t> bytes;
  CfgFileResult read = CfgReadFileResult(fullPath_.c_str(), bytes);
  bool loaded = read == CfgFileResult::cfrOk && tree_->LoadBytes(bytes.data(), bytes.size());
  if (loaded && tree_->LoadedCut()) {
    // Keys are missing, and which ones nobody can tell: damaged as any other.
    root_->DeleteChildren();
    KeepUnusable("is damaged (cut short)");
    return false;
  }
  if (!loaded) {
    // A file that is there but cannot be used is put aside, never silently
    // replaced by the defaults at the next save.
    switch (read) {
      case CfgFileResult::cfrMissing: break;  // the first start
      case CfgFileResult::cfrOk: KeepUnusable("is damaged"); break;
      case CfgFileResult::cfrTooLarge: KeepUnusable("is larger than 64 MiB"); break;
      case CfgFileResult::cfrFailed: {
        std::string problem = std::string("could not be read (") + ErrorText(errno) + ")";
        KeepUnusable(problem.c_str());
        break;
      }
      case CfgFileResult::cfrLinkChanged:  // saving only
      case CfgFileResult::cfrNotRegular:
        // Never opened, and never saved over either.
        LogMessage("Settings file %s is not a regular file: default settings used", fullPath_.c_str());
        ErrorMessage(nullptr, "The settings file \"%s\" is not a regular file; the default settings are used.",
                     fullPath_.c_str());
        break;
    }
    return false;
  }
  if (onLoad_) onLoad_(this);
  // A handler may attach or detach links: walk a copy, skip the departed.
  std::vector<ZCustomStorageLink*> links = links_;
  for (ZCustomStorageLink* link : links)
    if (IsAttached(link)) link->Relay(link->onLoad_);
  return true;
}

bool ZCustomCfgStorage::Save(bool tellUser) {
  if (!tree_ || fileName_.Length() == 0) return false;
  if (onSave_) onSave_(this);
  std::vector<ZCustomStorageLink*> links = links_;
  for (ZCustomStorageLink* link : links)
    if (IsAttached(link)) link->Relay(link->onSave_);
  if (keepFile_) {
    LogMessage("Settings not saved: %s is kept as it was found", fullPath_.c_str());
    return false;
  }
  std::vector<uint8_t> bytes;
  if (!tree_->SaveBytes(bytes)) {
    LogMessage("Settings not saved to %s: the settings could not be written out", fullPath_.c_str());
    return false;
  }
  CfgFileResult saved = CfgReplaceFileResult(fullPath_.c_str(), bytes.data(), bytes.size(), &seen_);
  if (saved == CfgFileResult::cfrNotRegular) {
    LogMessage("Settings not saved: %s is not a regular file", fullPath_.c_str());
    if (tellUser)
      ErrorMessage(nullptr, "The settings were not saved: \"%s\" is not a regular file.", fullPath_.c_str());
  } else if (saved == CfgFileResult::cfrLinkChanged) {
    LogMessage("Settings not saved: the link %s names another file than at start", fullPath_.c_str());
    if (tellUser)
      ErrorMessage(nullptr, "The settings were not saved: the link \"%s\" names another file than at start.",
                   fullPath_.c_str());
  } else if (saved != CfgFileResult::cfrOk) {
    LogMessage("Settings not saved to %s: %s", fullPath_.c_str(), ErrorText(errno));
  }
  return saved == CfgFileResult::cfrOk;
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

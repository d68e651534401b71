#pragma once
// The storage that binds one configuration tree to one file, and the links
// that view one key path of a storage.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "AtomicFile.h"
#include "MyString.h"
#include "ZConfig.h"

class ZCustomCfgStorage;
class ZCustomStorageLink;

// Load and save notifications; sender is the storage.
using CfgNotifyEvent = std::function<void(ZCustomCfgStorage* sender)>;

enum class LinkOperation { opInsert, opRemove };

class ZCustomCfgStorage {
 public:
  ZCustomCfgStorage();
  // Detaches every link (their storage becomes null), then destroys the tree.
  // Never saves.
  virtual ~ZCustomCfgStorage();
  ZCustomCfgStorage(const ZCustomCfgStorage&) = delete;
  ZCustomCfgStorage& operator=(const ZCustomCfgStorage&) = delete;

  // Replaces the tree with the file's content. On success fires OnLoad, then
  // every link's OnLoad in attachment order. False with an empty file name.
  // A file that is there but cannot be used (damaged, cut short at a node
  // boundary, larger than 64 MiB, unreadable) is renamed to NAME.bad, with a line in the program log and a
  // message; when even that fails, Save leaves it alone. A FIFO or device in
  // its place is never opened. The tree then keeps its defaults.
  bool Load();
  // Fires OnSave and every link's OnSave, then writes the tree. False with an
  // empty file name (and no event). Only a regular file (or the one a
  // symbolic link met at start names, while it names the same) is saved
  // over: anything else is refused with a log line and, with tellUser, a
  // message; other failures are logged. A link that came after the start is
  // replaced, never written through.
  bool Save(bool tellUser = true);

  ZTreeConfig* Tree() const { return tree_.get(); }
  ZConfigItem* Root() const { return root_; }
  // The file that Load and Save use.
  const char* FullPath() const { return fullPath_.c_str(); }

 protected:
  // Kept for the owner; the storage itself never reads it.
  bool AutoSave() const { return autoSave_; }
  void SetAutoSave(bool value) { autoSave_ = value; }
  // Load as soon as a non-empty file name is set.
  bool AutoLoad() const { return autoLoad_; }
  void SetAutoLoad(bool value) { autoLoad_ = value; }
  const char* FileName() const { return fileName_.Text(); }
  // An absolute name is used as given; any other is placed where the program
  // keeps its settings. Setting the current name again does nothing.
  void SetFileName(const char* value);
  const CfgNotifyEvent& OnLoad() const { return onLoad_; }
  void SetOnLoad(CfgNotifyEvent handler) { onLoad_ = std::move(handler); }
  const CfgNotifyEvent& OnSave() const { return onSave_; }
  void SetOnSave(CfgNotifyEvent handler) { onSave_ = std::move(handler); }

 private:
  friend class ZCustomStorageLink;
  // Renames the file at the full path to NAME.bad and tells why.
  void KeepUnusable(const char* problem);
  void Attach(ZCustomStorageLink* link);
  void Detach(ZCustomStorageLink* link);
  bool IsAttached(const ZCustomStorageLink* link) const;

  ZTreeConfigPtr tree_;
  std::string fullPath_;
  ZConfigItem* root_ = nullptr;
  std::vector<ZCustomStorageLink*> links_;  // not owned, in attachment order
  bool autoSave_ = true;
  bool autoLoad_ = true;
  bool keepFile_ = false;  // the file found could not be put aside: never save over it
  platform::FileIdentity seen_;  // what stood at the full path at start
  MyString fileName_;
  CfgNotifyEvent onSave_;
  CfgNotifyEvent onLoad_;
};

class ZCfgStorage : public ZCustomCfgStorage {
 public:
  using ZCustomCfgStorage::AutoLoad;
  using ZCustomCfgStorage::AutoSave;
  using ZCustomCfgStorage::FileName;
  using ZCustomCfgStorage::OnLoad;
  using ZCustomCfgStorage::OnSave;
  using ZCustomCfgStorage::SetAutoLoad;
  using ZCustomCfgStorage::SetAutoSave;
  using ZCustomCfgStorage::SetFileName;
  using ZCustomCfgStorage::SetOnLoad;
  using ZCustomCfgStorage::SetOnSave;
};

// Reads and writes values by name below the link's key path. Without a
// storage every read answers its default and every write its argument.
class ZCustomStorageLink {
 public:
  ZCustomStorageLink() = default;
  virtual ~ZCustomStorageLink() { SetStorage(nullptr); }
  ZCustomStorageLink(const ZCustomStorageLink&) = delete;
  ZCustomStorageLink& operator=(const ZCustomStorageLink&) = delete;

  // The key at the key path below the root (created when missing); null
  // without a storage.
  ZConfigItem* GetKey();
  ZConfigItem* OpenKey(const char* name);
  int32_t ReadUInt(const char* name, int32_t def);
  bool ReadBool(const char* name, bool def);
  // The key's own text, valid until its value changes.
  const char* ReadString(const char* name, const char* def);
  int32_t WriteUInt(const char* name, int32_t value);
  bool WriteBool(const char* name, bool value);
  const char* WriteString(const char* name, const char* text);

  // opRemove from this link's storage detaches the link.
  virtual void StorageNotification(ZCustomCfgStorage* storage, LinkOperation operation);
  // Takes the other link's key path and storage.
  virtual void Assign(const ZCustomStorageLink& source);

 protected:
  ZCustomCfgStorage* Storage() const { return storage_; }
  // Detaches from the current storage and attaches to the new one (may be null).
  void SetStorage(ZCustomCfgStorage* storage);
  // Takes effect with the next operation.
  const char* KeyPath() const { return keyPath_.Text(); }
  void SetKeyPath(const char* path) { keyPath_ = path; }
  const CfgNotifyEvent& OnSave() const { return onSave_; }
  void SetOnSave(CfgNotifyEvent handler) { onSave_ = std::move(handler); }
  const CfgNotifyEvent& OnLoad() const { return onLoad_; }
  void SetOnLoad(CfgNotifyEvent handler) { onLoad_ = std::move(handler); }

 private:
  friend class ZCustomCfgStorage;
  // Calls the handler when there is one and the link's key can be had.
  void Relay(const CfgNotifyEvent& handler);

  ZCustomCfgStorage* storage_ = nullptr;
  MyString keyPath_;
  CfgNotifyEvent onSave_;
  CfgNotifyEvent onLoad_;
};

class ZStorageLink : public ZCustomStorageLink {
 public:
  using ZCustomStorageLink::KeyPath;
  using ZCustomStorageLink::OnLoad;
  using ZCustomStorageLink::OnSave;
  using ZCustomStorageLink::SetKeyPath;
  using ZCustomStorageLink::SetOnLoad;
  using ZCustomStorageLink::SetOnSave;
  using ZCustomStorageLink::SetStorage;
  using ZCustomStorageLink::Storage;
};

#pragma once
// The concrete keys and tree behind ZConfigItem and ZTreeConfig.
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "CfgStream.h"
#include "MyString.h"
#include "ZConfig.h"
#include "ZDataPool.h"

class ZTreeBase;
class ZConfigItem_SharedInt;

// A typed value: a 32-bit word for the integer family, a double for the real
// family, the bytes of a pool block for the data family.
class ZValue {
 public:
  ZValue() = default;
  virtual ~ZValue() = default;
  ZValue(const ZValue&) = delete;
  ZValue& operator=(const ZValue&) = delete;

  uint8_t Type() const { return type_; }
  uint32_t Word() const { return word_; }
  double Real() const { return real_; }

  // Frees what a data value holds.
  virtual void ReleaseData() {}
  // Bytes of the value: the tag's width, or a data value's length.
  virtual uint32_t DataSize() const { return uint32_t(TypeWidth(type_)); }
  virtual const void* DataPointer() const;
  // Runs before the tag changes from old to new.
  virtual void TypeChanging(uint8_t oldType, uint8_t newType) {
    (void)oldType;
    (void)newType;
  }

  void SetByte(uint8_t v) { SetRaw(tvByte, v); }
  void SetChar(int8_t v) { SetRaw(tvChar, uint32_t(int32_t(v))); }  // sign-extended
  void SetWord(uint16_t v) { SetRaw(tvWord, v); }
  void SetInt(int32_t v) { SetRaw(tvInt, uint32_t(v)); }
  void SetUInt(uint32_t v) { SetRaw(tvUInt, v); }
  void SetFloat(float v);
  void SetDouble(double v);
  // An integer tag with its 32-bit word as given.
  void SetRaw(uint8_t type, uint32_t word);
  void Reset();

 protected:
  void ChangeType(uint8_t type);

  uint8_t type_ = tvNone;
  uint32_t word_ = 0;
  double real_ = 0;
  uint8_t* bytes_ = nullptr;
};

// A key: a value with a parent and owned children in creation (or file) order.
class ZTreeValue : public ZValue {
 public:
  ZTreeValue() = default;
  // Destroys the subtree without recursion, so any depth is safe.
  ~ZTreeValue() override;

  ZTreeBase* Tree() const { return tree_; }
  // Only for a root; children take the tree of their parent.
  void SetTree(ZTreeBase* tree) { tree_ = tree; }
  ZTreeValue* Parent() const { return parent_; }
  size_t Count() const { return children_.size(); }
  ZTreeValue* Child(size_t index) const { return index < children_.size() ? children_[index].get() : nullptr; }
  int IndexOf(const ZTreeValue* child) const;
  // The first child with that name (exact bytes), or null. A long list is
  // looked up through an index, so filling a key with many children by name
  // (the address names) stays linear.
  ZTreeValue* FindChild(const char* name, size_t length) const;
  // NewChild appended to the children; null when memory runs out.
  ZTreeValue* AddChild(const char* name, size_t length);
  // Detaches the child and destroys it with its subtree.
  void RemoveChild(ZTreeValue* child);
  void DestroyChildren();

  // The node lists of this key's subtree (format of the .zcfg body); walk an
  // explicit stack instead of recursing, so nesting depth is bounded by the
  // file and memory only.
  bool ReadChildren(CfgReader& in);
  bool WriteChildren(CfgWriter& out) const;
  virtual bool ReadValue(CfgReader& in) {
    (void)in;
    return true;
  }
  virtual bool WriteValue(CfgWriter& out) const {
    (void)out;
    return true;
  }

  virtual std::unique_ptr<ZTreeValue> NewChild(const char* name, size_t length) = 0;
  virtual const char* Signature() const = 0;
  virtual const char* GetName() const = 0;
  virtual size_t NameLength() const = 0;
  // The item interface of this key, when it has one.
  virtual ZConfigItem_SharedInt* AsItem() { return nullptr; }

 private:
  // Lists shorter than this are searched in order.
  static constexpr size_t kIndexedCount = 16;
  using NameIndex = std::unordered_map<std::string_view, ZTreeValue*>;

  ZTreeBase* tree_ = nullptr;
  ZTreeValue* parent_ = nullptr;
  std::vector<std::unique_ptr<ZTreeValue>> children_;
  // Name to first child of that name, built on the first lookup in a long
  // list; views of the children's own names. Dropped when a child goes.
  mutable std::unique_ptr<NameIndex> index_;
};

// A key whose string and binary values live in the tree's pool.
class ZTreeRegValueBase : public ZTreeValue {
 public:
  ~ZTreeRegValueBase() override { ReleaseData(); }

  void ReleaseData() override;
  uint32_t DataSize() const override;
  const void* DataPointer() const override;
  void TypeChanging(uint8_t oldType, uint8_t newType) override;
  bool ReadValue(CfgReader& in) override;
  bool WriteValue(CfgWriter& out) const override;

  // Stores length bytes under the data tag type. Refused (false, key as it
  // was) without a pool, for null bytes or a length of 0, or when memory runs
  // out.
  bool StoreData(uint8_t type, const void* bytes, uint32_t length);
  // The text of a data value ("" for anything else).
  const char* Text() const;
  BlockHandle Block() const { return block_; }

 private:
  ZDataPool* Pool() const;

  BlockHandle block_ = nullptr;
};

// A key with a name.
class SH_Cfg1 : public ZTreeRegValueBase {
 public:
  SH_Cfg1(const char* name, size_t length) { name_.Assign(name, int(length)); }

  std::unique_ptr<ZTreeValue> NewChild(const char* name, size_t length) override;
  const char* Signature() const override { return "RTSm0001"; }
  const char* GetName() const override { return name_.Text(); }
  size_t NameLength() const override { return size_t(name_.Length()); }

 private:
  MyString name_;
};

// A named key that is also its own ZConfigItem.
class ZConfigItem_SharedInt final : public SH_Cfg1, public ZConfigItem {
 public:
  using SH_Cfg1::SH_Cfg1;

  std::unique_ptr<ZTreeValue> NewChild(const char* name, size_t length) override;
  ZConfigItem_SharedInt* AsItem() override { return this; }

  ZConfigItem* CreateKey(const char* path) override;
  ZConfigItem* FindKey(const char* path) override;
  void DeleteKey(ZConfigItem* item) override;
  void DeleteChildren() override { DestroyChildren(); }
  int GetCount() const override { return int(Count()); }
  int GetIndex() const override;
  ZConfigItem* GetChild(int index) override;
  ZConfigItem* GetParent() override;
  uint8_t GetType() const override { return Type(); }
  const char* GetName() const override { return SH_Cfg1::GetName(); }

  int32_t ReadInt(const char* path, int32_t def) override;
  bool ReadBool(const char* path, bool def) override;
  int64_t ReadInt64(const char* path, int64_t def) override;
  uint8_t ReadByte(const char* path, uint8_t def) override;
  int8_t ReadChar(const char* path, int8_t def) override;
  uint16_t ReadWord(const char* path, uint16_t def) override;
  uint32_t ReadUInt(const char* path, uint32_t def) override;
  float ReadFloat(const char* path, float def) override;
  double ReadDouble(const char* path, double def) override;
  int32_t ReadLong(const char* path, int32_t def) override { return ReadInt(path, def); }
  const char* ReadString(const char* path, const char* def) override;

  int32_t WriteInt(const char* path, int32_t value) override;
  bool WriteBool(const char* path, bool value) override;
  int64_t WriteInt64(const char* path, int64_t value) override;
  uint8_t WriteByte(const char* path, uint8_t value) override;
  int8_t WriteChar(const char* path, int8_t value) override;
  uint16_t WriteWord(const char* path, uint16_t value) override;
  uint32_t WriteUInt(const char* path, uint32_t value) override;
  float WriteFloat(const char* path, float value) override;
  double WriteDouble(const char* path, double value) override;
  int32_t WriteLong(const char* path, int32_t value) override { return WriteInt(path, value); }
  const char* WriteString(const char* path, const char* text) override;

  const void* ReadData(const char* path, void* out, const void* def, uint32_t length) override;
  const void* WriteData(const char* path, const void* bytes, uint32_t length) override;
  ZConfigItem* OpenKey(const char* path) override { return CreateKey(path); }

 private:
  // The key at path; with create, missing keys on the way are made.
  ZConfigItem_SharedInt* Resolve(const char* path, bool create);
  // A key that was created for a value that could not be stored goes again.
  static void Discard(ZConfigItem_SharedInt* key);
};

// The tree object: owns one reference to the pool.
class ZTreeBase {
 public:
  explicit ZTreeBase(ZDataPool* pool);
  virtual ~ZTreeBase();
  ZTreeBase(const ZTreeBase&) = delete;
  ZTreeBase& operator=(const ZTreeBase&) = delete;

  ZDataPool* Pool() const { return pool_; }

 private:
  ZDataPool* pool_;
};

class SH_ConfigBase : public ZTreeBase {
 public:
  SH_ConfigBase() : ZTreeBase(new ZMemDataPool1) {}
};

// The tree with its root key; the object behind ZTreeConfig.
class ZTreeConfig_SharedInt final : public SH_ConfigBase, public ZTreeConfig {
 public:
  ZTreeConfig_SharedInt();

  bool Load(const char* path) override;
  bool Save(const char* path) override;
  ZConfigItem* GetRoot() override { return &root_; }
  bool LoadBytes(const void* data, size_t size) override;
  bool SaveBytes(std::vector<uint8_t>& out) override;
  bool LoadedCut() const override { return loadedCut_; }

  ZConfigItem_SharedInt& Root() { return root_; }

 private:
  ZConfigItem_SharedInt root_;
  bool loadedCut_ = false;
};

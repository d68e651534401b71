#pragma once
// The configuration tree: keys with a name, at most one typed value and an
// ordered list of children, addressed by paths of key names separated by "\"
// or "/" relative to the key asked. Reads create what is missing, holding the
// caller's default; writes create what is missing.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// One-byte type tag of a value; also the tag byte of the file format.
enum TreeValueType : uint8_t {
  tvNone = 0,
  tvByte = 1,    // unsigned 8-bit
  tvChar = 2,    // signed 8-bit
  tvWord = 3,    // unsigned 16-bit
  tvShort = 4,   // 16-bit; only ever read from a file, handled like tvWord
  tvInt = 5,     // signed 32-bit
  tvUInt = 6,    // unsigned 32-bit; also booleans
  tvFloat = 7,   // held as a double, stored as an IEEE single
  tvDouble = 8,  // IEEE double
  tvBinary = 9,  // block of bytes; also 64-bit integers (8 bytes)
  tvString = 10, // block holding the characters and a terminating zero
};
inline constexpr int kTreeValueTypeCount = 11;

// Bytes a value of each tag takes in the file (data values: their length word).
inline constexpr uint8_t kTypeWidth[kTreeValueTypeCount] = {0, 1, 1, 2, 2, 4, 4, 4, 8, 4, 4};

constexpr int TypeWidth(uint8_t type) { return type < kTreeValueTypeCount ? kTypeWidth[type] : 0; }
constexpr bool IsIntegerType(uint8_t type) { return type >= tvByte && type <= tvUInt; }
constexpr bool IsRealType(uint8_t type) { return type == tvFloat || type == tvDouble; }
constexpr bool IsDataType(uint8_t type) { return type == tvBinary || type == tvString; }
// Both tags non-zero and of the integer, the real or the data family.
constexpr bool SameFamily(uint8_t a, uint8_t b) {
  return (IsIntegerType(a) && IsIntegerType(b)) || (IsRealType(a) && IsRealType(b)) ||
         (IsDataType(a) && IsDataType(b));
}

// One key. Every key-valued result is the item of that key or null; items stay
// valid until their key is deleted or the tree destroyed.
class ZConfigItem {
 public:
  // The key at path, created with every missing key on the way (new keys hold
  // no value); null when creation fails.
  virtual ZConfigItem* CreateKey(const char* path) = 0;
  // The key at path or null; creates nothing.
  virtual ZConfigItem* FindKey(const char* path) = 0;
  // Removes item (this key when null) with its subtree; nothing happens for the
  // root or for a key of another tree.
  virtual void DeleteKey(ZConfigItem* item) = 0;
  virtual void DeleteChildren() = 0;
  virtual int GetCount() const = 0;
  // Position among the parent's children; 0 for the root.
  virtual int GetIndex() const = 0;
  virtual ZConfigItem* GetChild(int index) = 0;
  virtual ZConfigItem* GetParent() = 0;
  virtual uint8_t GetType() const = 0;
  virtual const char* GetName() const = 0;

  // Typed reads: a missing key is created holding the default; a value of
  // another family is converted without changing the key.
  virtual int32_t ReadInt(const char* path, int32_t def) = 0;
  virtual bool ReadBool(const char* path, bool def) = 0;
  virtual int64_t ReadInt64(const char* path, int64_t def) = 0;
  virtual uint8_t ReadByte(const char* path, uint8_t def) = 0;
  virtual int8_t ReadChar(const char* path, int8_t def) = 0;
  virtual uint16_t ReadWord(const char* path, uint16_t def) = 0;
  virtual uint32_t ReadUInt(const char* path, uint32_t def) = 0;
  virtual float ReadFloat(const char* path, float def) = 0;
  virtual double ReadDouble(const char* path, double def) = 0;
  virtual int32_t ReadLong(const char* path, int32_t def) = 0;
  // The key's own text, valid until its value changes. A key of another type
  // becomes a string holding the default (null: empty text).
  virtual const char* ReadString(const char* path, const char* def) = 0;

  // Typed writes answer the value now stored.
  virtual int32_t WriteInt(const char* path, int32_t value) = 0;
  virtual bool WriteBool(const char* path, bool value) = 0;
  virtual int64_t WriteInt64(const char* path, int64_t value) = 0;
  virtual uint8_t WriteByte(const char* path, uint8_t value) = 0;
  virtual int8_t WriteChar(const char* path, int8_t value) = 0;
  virtual uint16_t WriteWord(const char* path, uint16_t value) = 0;
  virtual uint32_t WriteUInt(const char* path, uint32_t value) = 0;
  virtual float WriteFloat(const char* path, float value) = 0;
  virtual double WriteDouble(const char* path, double value) = 0;
  virtual int32_t WriteLong(const char* path, int32_t value) = 0;
  virtual const char* WriteString(const char* path, const char* text) = 0;

  // Copies at most length bytes of the binary value into out and answers out;
  // a missing key is created holding length bytes of def. When the key cannot
  // be made to hold def, answers def and copies nothing.
  virtual const void* ReadData(const char* path, void* out, const void* def, uint32_t length) = 0;
  // Answers the stored bytes (bytes itself when nothing could be stored). A
  // length of 0 leaves an existing value as it is and creates no key.
  virtual const void* WriteData(const char* path, const void* bytes, uint32_t length) = 0;
  // FindKey, and CreateKey when that finds nothing.
  virtual ZConfigItem* OpenKey(const char* path) = 0;

 protected:
  ~ZConfigItem() = default;
};

// The whole tree: its file and its root key.
class ZTreeConfig {
 public:
  // Replaces the content with the file's. False for an unreadable file or a
  // wrong header (tree unchanged) and for a damaged body (tree emptied).
  virtual bool Load(const char* path) = 0;
  // Writes the whole tree into a new file beside path and renames it over path,
  // so that a failed save leaves the previous file as it was.
  virtual bool Save(const char* path) = 0;
  virtual ZConfigItem* GetRoot() = 0;

  // The same as Load and Save over bytes in memory.
  virtual bool LoadBytes(const void* data, size_t size) = 0;
  virtual bool SaveBytes(std::vector<uint8_t>& out) = 0;
  // Whether the last successful load ended where a node list still announced
  // nodes: a file cut at a node boundary, of which the keys before the cut
  // were loaded.
  virtual bool LoadedCut() const = 0;

 protected:
  ~ZTreeConfig() = default;
};

// A new empty tree; DestroyTreeConfig deletes it with every key.
ZTreeConfig* CreateTreeConfig();
void DestroyTreeConfig(ZTreeConfig* tree);

struct ZTreeConfigDeleter {
  void operator()(ZTreeConfig* tree) const { DestroyTreeConfig(tree); }
};
using ZTreeConfigPtr = std::unique_ptr<ZTreeConfig, ZTreeConfigDeleter>;

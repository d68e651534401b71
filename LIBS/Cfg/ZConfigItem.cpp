// Path resolution and the typed reads and writes of a key.
#include "ZCfgTree.h"

#include <locale.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "NumText.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Bytes of a block read as a little-endian number of the given width.
uint64_t LittleEndian(const void* bytes, int width) {
  auto* b = static_cast<const uint8_t*>(bytes);
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | b[i];
  return v;
}

void PutLittleEndian(uint8_t* out, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) out[i] = uint8_t(v >> (8 * i));
}

// Toward zero; NaN and values beyond 64 bits (which have no integer) give 0.
uint32_t TruncateToWord(double v) {
  if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) return 0;
  return uint32_t(uint64_t(int64_t(v)));
}

// The C conversion, always with "." as the decimal point whatever the
// process locale says, so a file reads the same everywhere.
double TextToDouble(const char* text) {
  static locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
  if (!cLocale) return std::strtod(text, nullptr);
  return strtod_l(text, nullptr, cLocale);
}

uint32_t AtWidth(uint32_t word, uint8_t type) {
  switch (type) {
    case tvByte:
      return word & 0xFF;
    case tvChar:
      return uint32_t(int32_t(int8_t(word & 0xFF)));
    case tvWord:
    case tvShort:
      return word & 0xFFFF;
    default:
      return word;
  }
}

// The key's value as the 32-bit word of the integer tag type; the key is not changed.
uint32_t IntegerOf(const ZTreeRegValueBase& key, uint8_t type) {
  uint8_t have = key.Type();
  uint32_t word = 0;
  if (IsIntegerType(have)) {
    word = key.Word();
  } else if (IsRealType(have)) {
    word = TruncateToWord(key.Real());
  } else if (have == tvBinary) {
    int width = TypeWidth(type);
    if (key.DataSize() >= uint32_t(width)) word = uint32_t(LittleEndian(key.DataPointer(), width));
  } else if (have == tvString) {
    // The unsigned form for tvInt and the signed one for tvUInt is how files
    // written so far have been read; kept as it is.
    const char* text = key.Text();
    switch (type) {
      case tvByte:
        word = PrefixedToUInt8(text, 10, 0);
        break;
      case tvWord:
        word = PrefixedToUInt16(text, 10, 0);
        break;
      case tvInt:
        word = PrefixedToUInt32(text, 10, 0);
        break;
      default:  // tvUInt, tvChar
        word = uint32_t(PrefixedToInt32(text, 10, 0));
        break;
    }
  }
  return AtWidth(word, type);
}

// The key's value as a double of the real tag type (cut to a single for tvFloat).
double RealOf(const ZTreeRegValueBase& key, uint8_t type) {
  uint8_t have = key.Type();
  double v = 0;
  if (IsIntegerType(have)) {
    v = double(key.Word());  // the word taken as unsigned
  } else if (IsRealType(have)) {
    v = key.Real();
  } else if (have == tvBinary) {
    if (type == tvFloat && key.DataSize() >= 4) {
      uint32_t bits = uint32_t(LittleEndian(key.DataPointer(), 4));
      float f;
      std::memcpy(&f, &bits, sizeof f);
      v = f;
    } else if (type == tvDouble && key.DataSize() >= 8) {
      uint64_t bits = LittleEndian(key.DataPointer(), 8);
      std::memcpy(&v, &bits, sizeof v);
    }
  } else if (have == tvString) {
    v = TextToDouble(key.Text());
  }
  return type == tvFloat ? double(float(v)) : v;
}

}  // namespace

// ---- navigation

ZConfigItem_SharedInt* ZConfigItem_SharedInt::Resolve(const char* path, bool create) {
  ZConfigItem_SharedInt* key = this;
  if (!path) return key;
  while (*path) {
    const char* end = path;
    while (*end && !IsSeparator(*end)) ++end;
    // A leading separator names the key asked; the rest is ignored.
    if (end == path) return key;
    size_t length = size_t(end - path);
    ZTreeValue* child = key->FindChild(path, length);
    if (!child) {
      if (!create) return nullptr;
      child = key->AddChild(path, length);
      if (!child) return nullptr;
    }
    key = child->AsItem();
    if (!key) return nullptr;
    path = end;
    while (IsSeparator(*path)) ++path;
  }
  return key;
}

void ZConfigItem_SharedInt::Discard(ZConfigItem_SharedInt* key) {
  if (ZTreeValue* parent = key->Parent()) parent->RemoveChild(key);
}

ZConfigItem* ZConfigItem_SharedInt::CreateKey(const char* path) { return Resolve(path, true); }

ZConfigItem* ZConfigItem_SharedInt::FindKey(const char* path) { return Resolve(path, false); }

void ZConfigItem_SharedInt::DeleteKey(ZConfigItem* item) {
  auto* key = item ? dynamic_cast<ZConfigItem_SharedInt*>(item) : this;
  if (!key || !key->Parent() || key->Tree() != Tree()) return;
  key->Parent()->RemoveChild(key);  // may destroy this key: nothing follows
}

int ZConfigItem_SharedInt::GetIndex() const { return Parent() ? Parent()->IndexOf(this) : 0; }

ZConfigItem* ZConfigItem_SharedInt::GetChild(int index) {
  if (index < 0) return nullptr;
  ZTreeValue* child = Child(size_t(index));
  return child ? child->AsItem() : nullptr;
}

ZConfigItem* ZConfigItem_SharedInt::GetParent() { return Parent() ? Parent()->AsItem() : nullptr; }

// ---- typed reads and writes

namespace {

// Finds the key; a missing one is created and given the default by store.
// Answers null when it could not be created.
template <typename Store>
ZConfigItem_SharedInt* KeyForRead(ZConfigItem* self, const char* path, Store store) {
  auto* key = static_cast<ZConfigItem_SharedInt*>(self->FindKey(path));
  if (key) return key;
  key = static_cast<ZConfigItem_SharedInt*>(self->CreateKey(path));
  if (key) store(*key);
  return key;
}

}  // namespace

int32_t ZConfigItem_SharedInt::ReadInt(const char* path, int32_t def) {
  auto* key = KeyForRead(this, path, [def](ZValue& k) { k.SetInt(def); });
  return key ? int32_t(IntegerOf(*key, tvInt)) : def;
}

bool ZConfigItem_SharedInt::ReadBool(const char* path, bool def) { return ReadUInt(path, def ? 1 : 0) != 0; }

uint8_t ZConfigItem_SharedInt::ReadByte(const char* path, uint8_t def) {
  auto* key = KeyForRead(this, path, [def](ZValue& k) { k.SetByte(def); });
  return key ? uint8_t(IntegerOf(*key, tvByte)) : def;
}

int8_t ZConfigItem_SharedInt::ReadChar(const char* path, int8_t def) {
  auto* key = KeyForRead(this, path, [def](ZValue& k) { k.SetChar(def); });
  return key ? int8_t(IntegerOf(*key, tvChar) & 0xFF) : def;
}

uint16_t ZConfigItem_SharedInt::ReadWord(const char* path, uint16_t def) {
  auto* key = KeyForRead(this, path, [def](ZValue& k) { k.SetWord(def); });
  return key ? uint16_t(IntegerOf(*key, tvWord)) : def;
}

uint32_t ZConfigItem_SharedInt::ReadUInt(const char* path, uint32_t def) {
  auto* key = KeyForRead(this, path, [def](ZValue& k) { k.SetUInt(def); });
  return key ? IntegerOf(*key, tvUInt) : def;
}

float ZConfigItem_SharedInt::ReadFloat(const char* path, float def) {
  auto* key = KeyForRead(this, path, [def](ZValue& k) { k.SetFloat(def); });
  return key ? float(RealOf(*key, tvFloat)) : def;
}

double ZConfigItem_SharedInt::ReadDouble(const char* path, double def) {
  auto* key = KeyForRead(this, path, [def](ZValue& k) { k.SetDouble(def); });
  return key ? RealOf(*key, tvDouble) : def;
}

int32_t ZConfigItem_SharedInt::WriteInt(const char* path, int32_t value) {
  auto* key = static_cast<ZConfigItem_SharedInt*>(OpenKey(path));
  if (!key) return value;
  key->SetInt(value);
  return int32_t(IntegerOf(*key, tvInt));
}

bool ZConfigItem_SharedInt::WriteBool(const char* path, bool value) { return WriteUInt(path, value ? 1 : 0) != 0; }

uint8_t ZConfigItem_SharedInt::WriteByte(const char* path, uint8_t value) {
  auto* key = static_cast<ZConfigItem_SharedInt*>(OpenKey(path));
  if (!key) return value;
  key->SetByte(value);
  return uint8_t(IntegerOf(*key, tvByte));
}

int8_t ZConfigItem_SharedInt::WriteChar(const char* path, int8_t value) {
  auto* key = static_cast<ZConfigItem_SharedInt*>(OpenKey(path));
  if (!key) return value;
  key->SetChar(value);
  return int8_t(IntegerOf(*key, tvChar) & 0xFF);
}

uint16_t ZConfigItem_SharedInt::WriteWord(const char* path, uint16_t value) {
  auto* key = static_cast<ZConfigItem_SharedInt*>(OpenKey(path));
  if (!key) return value;
  key->SetWord(value);
  return uint16_t(IntegerOf(*key, tvWord));
}

uint32_t ZConfigItem_SharedInt::WriteUInt(const char* path, uint32_t value) {
  auto* key = static_cast<ZConfigItem_SharedInt*>(OpenKey(path));
  if (!key) return value;
  key->SetUInt(value);
  return IntegerOf(*key, tvUInt);
}

float ZConfigItem_SharedInt::WriteFloat(const char* path, float value) {
  auto* key = static_cast<ZConfigItem_SharedInt*>(OpenKey(path));
  if (!key) return value;
  key->SetFloat(value);
  return float(RealOf(*key, tvFloat));
}

double ZConfigItem_SharedInt::WriteDouble(const char* path, double value) {
  auto* key = static_cast<ZConfigItem_SharedInt*>(OpenKey(path));
  if (!key) return value;
  key->SetDouble(value);
  return RealOf(*key, tvDouble);
}

// ---- strings and binary data

namespace {

// Length of a text with its terminating zero, as a block holds it; 0 when it
// does not fit a block.
uint32_t TextBlockLength(const char* text) {
  size_t n = std::strlen(text) + 1;
  return n <= UINT32_MAX ? uint32_t(n) : 0;
}

}  // namespace

const char* ZConfigItem_SharedInt::ReadString(const char* path, const char* def) {
  const char* text = def ? def : "";
  auto* key = static_cast<ZConfigItem_SharedInt*>(FindKey(path));
  if (!key) {
    key = static_cast<ZConfigItem_SharedInt*>(CreateKey(path));
    if (!key) return def;
    if (!key->StoreData(tvString, text, TextBlockLength(text))) {
      Discard(key);
      return def;
    }
    return key->Text();
  }
  // Any other value is lost; a binary block is reused for the text.
  if (key->Type() != tvString && !key->StoreData(tvString, text, TextBlockLength(text))) return def;
  return key->Text();
}

const char* ZConfigItem_SharedInt::WriteString(const char* path, const char* text) {
  const char* stored = text ? text : "";
  auto* key = static_cast<ZConfigItem_SharedInt*>(FindKey(path));
  bool created = false;
  if (!key) {
    key = static_cast<ZConfigItem_SharedInt*>(CreateKey(path));
    if (!key) return text;
    created = true;
  }
  if (!key->StoreData(tvString, stored, TextBlockLength(stored))) {
    if (created) Discard(key);
    return text;
  }
  return key->Text();
}

const void* ZConfigItem_SharedInt::ReadData(const char* path, void* out, const void* def, uint32_t length) {
  auto* key = static_cast<ZConfigItem_SharedInt*>(FindKey(path));
  if (!key) {
    key = static_cast<ZConfigItem_SharedInt*>(CreateKey(path));
    if (!key) return def;
    if (!key->StoreData(tvBinary, def, length)) {
      Discard(key);
      return def;
    }
  } else if (key->Type() != tvBinary && !key->StoreData(tvBinary, def, length)) {
    return def;
  }
  uint32_t n = std::min(key->DataSize(), length);
  if (out && n) std::memmove(out, key->DataPointer(), n);
  return out;
}

const void* ZConfigItem_SharedInt::WriteData(const char* path, const void* bytes, uint32_t length) {
  auto* key = static_cast<ZConfigItem_SharedInt*>(FindKey(path));
  bool created = false;
  if (!key) {
    key = static_cast<ZConfigItem_SharedInt*>(CreateKey(path));
    if (!key) return bytes;
    created = true;
  }
  if (!key->StoreData(tvBinary, bytes, length)) {
    if (created) Discard(key);
    return bytes;
  }
  return key->DataPointer();
}

int64_t ZConfigItem_SharedInt::ReadInt64(const char* path, int64_t def) {
  // The default's bytes are also the output: a shorter block replaces only
  // its first bytes.
  uint8_t bytes[8];
  PutLittleEndian(bytes, uint64_t(def), 8);
  auto* result = static_cast<const uint8_t*>(ReadData(path, bytes, bytes, sizeof bytes));
  return int64_t(LittleEndian(result, 8));
}

int64_t ZConfigItem_SharedInt::WriteInt64(const char* path, int64_t value) {
  uint8_t bytes[8];
  PutLittleEndian(bytes, uint64_t(value), 8);
  auto* result = static_cast<const uint8_t*>(WriteData(path, bytes, sizeof bytes));
  return int64_t(LittleEndian(result, 8));
}

#pragma once
// Little-endian reading and writing of the configuration file's fields.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// The list tag that opens the file and every node list: the bytes "TreE".
inline constexpr uint32_t kCfgListTag = 0x45657254;

// Reads fields from file bytes held in memory. Every read checks the bytes that
// remain before it touches them, so lengths taken from the file are checked
// against the file before anything is allocated for them.
class CfgReader {
 public:
  CfgReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  size_t Remaining() const { return size_ - pos_; }
  bool AtEnd() const { return pos_ == size_; }
  // Set by a reader that met the end where more was announced.
  void MarkCut() { cut_ = true; }
  bool Cut() const { return cut_; }

  // The next n bytes, consumed; null (nothing consumed) when fewer remain.
  const uint8_t* Take(size_t n) {
    if (n > Remaining()) return nullptr;
    const uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
  }
  bool Read(void* out, size_t n) {
    const uint8_t* p = Take(n);
    if (!p) return false;
    if (n) std::memcpy(out, p, n);
    return true;
  }
  bool ReadU8(uint8_t& v) { return Read(&v, 1); }
  bool ReadU16(uint16_t& v) {
    const uint8_t* p = Take(2);
    if (!p) return false;
    v = uint16_t(p[0] | p[1] << 8);
    return true;
  }
  bool ReadU32(uint32_t& v) {
    const uint8_t* p = Take(4);
    if (!p) return false;
    v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    return true;
  }
  bool ReadU64(uint64_t& v) {
    const uint8_t* p = Take(8);
    if (!p) return false;
    v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool cut_ = false;
};

// Appends fields to a byte buffer.
class CfgWriter {
 public:
  explicit CfgWriter(std::vector<uint8_t>& out) : out_(out) {}

  void PutBytes(const void* p, size_t n) {
    auto* b = static_cast<const uint8_t*>(p);
    if (n) out_.insert(out_.end(), b, b + n);
  }
  void PutU8(uint8_t v) { out_.push_back(v); }
  void PutU16(uint16_t v) {
    uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    PutBytes(b, 2);
  }
  void PutU32(uint32_t v) {
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    PutBytes(b, 4);
  }
  void PutU64(uint64_t v) {
    PutU32(uint32_t(v));
    PutU32(uint32_t(v >> 32));
  }

 private:
  std::vector<uint8_t>& out_;
};

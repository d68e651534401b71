#pragma once
// The pool that holds the bytes of string and binary values.
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "CfgStream.h"
#include "Memory.h"

// One block: length bytes followed by a zero, so that a string block without
// its terminator still reads as a terminated text.
struct DataItem {
  std::unique_ptr<uint8_t[]> bytes;  // capacity + 1 bytes
  uint32_t length = 0;
  uint32_t capacity = 0;

  // Copies n bytes of data (null: leaves them unset); false when memory runs out.
  bool SetContent(const void* data, uint32_t n);
};

// A block handle is the pool's item itself.
using BlockHandle = DataItem*;

// Shared by reference count between the tree and anyone else who keeps it.
class ZDataPool : public ZRefObject {
 public:
  virtual void ClearBlocks() = 0;
  virtual bool ContainsBlock(BlockHandle block) const = 0;
  // A new block holding length bytes; null when memory runs out.
  virtual BlockHandle AllocBlock(const void* bytes, uint32_t length) = 0;
  virtual void FreeBlock(BlockHandle block) = 0;
  virtual bool SetBlockData(BlockHandle block, const void* bytes, uint32_t length) = 0;
  virtual uint8_t* BlockData(BlockHandle block) = 0;
  virtual uint32_t BlockSize(BlockHandle block) const = 0;
  // The 32-bit length, then the bytes.
  virtual void WriteBlock(BlockHandle block, CfgWriter& out) = 0;
  // A new block from the length and bytes at the reader; null when the file
  // holds fewer bytes than the length says.
  virtual BlockHandle ReadBlock(CfgReader& in) = 0;
};

class ZMemDataPool1 final : public ZDataPool {
 public:
  void ClearBlocks() override { items_.clear(); }
  bool ContainsBlock(BlockHandle block) const override { return items_.count(block) != 0; }
  BlockHandle AllocBlock(const void* bytes, uint32_t length) override;
  void FreeBlock(BlockHandle block) override { items_.erase(block); }
  bool SetBlockData(BlockHandle block, const void* bytes, uint32_t length) override;
  uint8_t* BlockData(BlockHandle block) override { return block ? block->bytes.get() : nullptr; }
  uint32_t BlockSize(BlockHandle block) const override { return block ? block->length : 0; }
  void WriteBlock(BlockHandle block, CfgWriter& out) override;
  BlockHandle ReadBlock(CfgReader& in) override;

  size_t BlockCount() const { return items_.size(); }

 private:
  // Keyed by handle: freeing one block of many stays cheap.
  std::unordered_map<DataItem*, std::unique_ptr<DataItem>> items_;
};

#include "ZDataPool.h"

#include <cstring>
#include <new>

bool DataItem::SetContent(const void* data, uint32_t n) {
  if (!bytes || n > capacity) {
    // nothrow: a length read from a damaged file must not end the program.
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[size_t(n) + 1]);
    if (!block) return false;
    bytes = std::move(block);
    capacity = n;
  }
  if (data && n) std::memcpy(bytes.get(), data, n);
  bytes[n] = 0;
  length = n;
  return true;
}

BlockHandle ZMemDataPool1::AllocBlock(const void* bytes, uint32_t length) {
  auto item = std::unique_ptr<DataItem>(new (std::nothrow) DataItem);
  if (!item || !item->SetContent(bytes, length)) return nullptr;
  BlockHandle handle = item.get();
  try {
    items_.emplace(handle, std::move(item));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return handle;
}

bool ZMemDataPool1::SetBlockData(BlockHandle block, const void* bytes, uint32_t length) {
  if (!ContainsBlock(block)) return false;
  return block->SetContent(bytes, length);
}

void ZMemDataPool1::WriteBlock(BlockHandle block, CfgWriter& out) {
  uint32_t n = BlockSize(block);
  out.PutU32(n);
  if (n) out.PutBytes(block->bytes.get(), n);
}

BlockHandle ZMemDataPool1::ReadBlock(CfgReader& in) {
  uint32_t n;
  if (!in.ReadU32(n)) return nullptr;
  const uint8_t* bytes = in.Take(n);
  if (!bytes) return nullptr;
  return AllocBlock(bytes, n);
}

#include "TextPool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {
constexpr size_t kFirstBlock = size_t(64) << 10;
constexpr size_t kLargestBlock = size_t(8) << 20;
constexpr size_t kMinSlots = 1024;
constexpr size_t kPrefix = sizeof(uint32_t);

inline uint64_t Mix(uint64_t x) {
  x ^= x >> 32;
  x *= 0xd6e8feb86659fd93ull;
  x ^= x >> 32;
  return x;
}

// The index holds at most seven texts for every ten slots.
bool Fits(size_t texts, size_t slots) { return texts * 10 <= slots * 7; }

const char*** AllocateTable(size_t n) {
  // calloc: the pages of the table are touched only as blocks are added.
  void* p = std::calloc(n, sizeof(const char**));
  if (!p) throw std::bad_alloc();
  return static_cast<const char***>(p);
}

void FreeTable(const char*** table) { std::free(table); }
}  // namespace

uint64_t HashBytes(const char* data, size_t size) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ (size * 0xff51afd7ed558ccdull);
  while (size >= 8) {
    uint64_t w;
    std::memcpy(&w, data, 8);
    h = Mix(h ^ w) + 0x632BE59BD9B4E019ull;
    data += 8;
    size -= 8;
  }
  uint64_t tail = 0;
  if (size) std::memcpy(&tail, data, size);
  return Mix(h ^ tail ^ (uint64_t(size) << 56));
}

TextPool::Block::Block(size_t bytes) : data(static_cast<char*>(podarray::Allocate(bytes))), size(bytes) {
  if (!data) throw std::bad_alloc();
}

TextPool::Block::~Block() { podarray::Free(data, size); }

// Blocks double with the texts, up to a size that huge pages fit.
size_t TextPool::NextBlockSize(size_t need) const {
  size_t size = std::clamp(bytes_, kFirstBlock, kLargestBlock);
  return need > size ? need : size;
}

TextPool::TextPool() : blocks_(AllocateTable(kMaxIdBlocks), FreeTable) {}

TextPool::~TextPool() { Clear(); }

void TextPool::Clear() {
  for (size_t b = 0; b < idBlocks_; ++b) {
    delete[] blocks_[b];
    blocks_[b] = nullptr;
  }
  idBlocks_ = 0;
  count_.store(0, std::memory_order_release);
  index_.Free();
  mask_ = 0;
  std::vector<Block>().swap(arena_);
  used_ = 0;
  spare_ = Block{};
  bytes_ = 0;
  chars_ = 0;
}

void TextPool::DropIndex() {
  index_.Free();
  mask_ = 0;
}

size_t TextPool::MemoryBytes() const {
  return bytes_ + spare_.size + idBlocks_ * kIdBlock * sizeof(const char*) + index_.capacity() * sizeof(IndexSlot);
}

// The slot of a text is found by the high half of its hash, which the slot
// keeps: the index grows without reading a text.
uint32_t TextPool::Find(std::string_view text, uint64_t hash, size_t& slot) const {
  uint32_t tag = uint32_t(hash >> 32);
  slot = size_t(tag) & mask_;
  for (;;) {
    const IndexSlot& s = index_[slot];
    if (s.id == 0) return UINT32_MAX;
    if (s.tag == tag) {
      std::string_view stored = View(s.id - 1);
      if (stored.size() == text.size() && (text.empty() || std::memcmp(stored.data(), text.data(), text.size()) == 0))
        return s.id - 1;
    }
    slot = (slot + 1) & mask_;
  }
}

void TextPool::BuildIndex(size_t slots) {
  PodArray<IndexSlot> fresh;
  fresh.Resize(slots);
  std::memset(fresh.data(), 0, slots * sizeof(IndexSlot));
  size_t mask = slots - 1;
  auto place = [&](IndexSlot s) {
    size_t slot = size_t(s.tag) & mask;
    while (fresh[slot].id) slot = (slot + 1) & mask;
    fresh[slot] = s;
  };
  if (!index_.empty()) {
    for (const IndexSlot& s : index_)
      if (s.id) place(s);
  } else {
    uint32_t count = Count();
    for (uint32_t id = 0; id < count; ++id) {
      std::string_view text = View(id);
      place(IndexSlot{uint32_t(HashBytes(text.data(), text.size()) >> 32), id + 1});
    }
  }
  index_.Swap(fresh);
  mask_ = mask;
}

void TextPool::ReserveIndex(size_t texts) {
  size_t want = size_t(Count()) + texts;
  if (!index_.empty() && Fits(want, index_.size())) return;
  size_t slots = index_.empty() ? kMinSlots : index_.size();
  while (!Fits(want, slots)) slots *= 2;
  BuildIndex(slots);
}

void TextPool::Reserve(size_t texts, size_t bytes) {
  size_t count = Count();
  size_t want = count + texts;
  if (want > UINT32_MAX - 1) throw std::bad_alloc();
  ReserveIndex(texts);
  for (size_t block = idBlocks_; want > 0 && block <= (want - 1) >> kIdBits; ++block) {
    blocks_[block] = new const char*[kIdBlock];
    idBlocks_ = block + 1;
  }
  size_t need = bytes + texts * (kPrefix + 1);
  size_t room = arena_.empty() ? 0 : arena_.back().size - used_;
  if (room < need && spare_.size < need) spare_ = Block(NextBlockSize(need));
  arena_.reserve(arena_.size() + 1);
}

const char* TextPool::Store(std::string_view text) {
  size_t need = text.size() + kPrefix + 1;
  if (arena_.empty() || arena_.back().size - used_ < need) {
    if (spare_.size >= need) {
      arena_.push_back(std::move(spare_));  // reserved: does not allocate
      spare_ = Block{};
    } else {
      Block block(NextBlockSize(need));
      arena_.reserve(arena_.size() + 1);
      arena_.push_back(std::move(block));
    }
    bytes_ += arena_.back().size;
    used_ = 0;
  }
  char* p = arena_.back().data + used_;
  uint32_t length = uint32_t(text.size());
  std::memcpy(p, &length, kPrefix);
  if (!text.empty()) std::memcpy(p + kPrefix, text.data(), text.size());
  p[kPrefix + text.size()] = 0;
  used_ += need;
  chars_ += text.size();
  return p + kPrefix;
}

uint32_t TextPool::Intern(std::string_view text, uint64_t hash) {
  if (index_.empty()) ReserveIndex(1);
  size_t slot;
  uint32_t id = Find(text, hash, slot);
  if (id != UINT32_MAX) return id;
  uint32_t count = Count();
  if (!Fits(size_t(count) + 1, index_.size())) {
    BuildIndex(index_.size() * 2);
    Find(text, hash, slot);
  }
  if ((count >> kIdBits) >= idBlocks_) {
    blocks_[idBlocks_] = new const char*[kIdBlock];
    ++idBlocks_;
  }
  const char* stored = Store(text);
  blocks_[count >> kIdBits][count & (kIdBlock - 1)] = stored;
  index_[slot] = IndexSlot{uint32_t(hash >> 32), count + 1};
  count_.store(count + 1, std::memory_order_release);
  return count;
}

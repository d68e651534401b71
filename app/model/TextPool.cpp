#include "TextPool.h"

#include <cstring>

namespace {
constexpr size_t kBlockSize = 1 << 20;
constexpr size_t kInitialSlots = 1024;

inline uint64_t Mix(uint64_t x) {
  x ^= x >> 32;
  x *= 0xd6e8feb86659fd93ull;
  x ^= x >> 32;
  return x;
}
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
  std::memcpy(&tail, data, size);
  return Mix(h ^ tail ^ (uint64_t(size) << 56));
}

TextPool::TextPool() { Clear(); }

void TextPool::Clear() {
  texts_.clear();
  slots_.assign(kInitialSlots, Slot{0, 0});
  mask_ = kInitialSlots - 1;
  blocks_.clear();
  blockUsed_ = blockSize_ = 0;
}

uint32_t TextPool::Find(std::string_view text, uint64_t hash, size_t& slot) const {
  slot = size_t(hash) & mask_;
  uint32_t tag = uint32_t(hash >> 32);
  for (;;) {
    const Slot& s = slots_[slot];
    if (s.id == 0) return kNone;
    if (s.tag == tag) {
      const Stored& stored = texts_[s.id - 1];
      if (stored.length == text.size() && std::memcmp(stored.text, text.data(), text.size()) == 0) return s.id - 1;
    }
    slot = (slot + 1) & mask_;
  }
}

uint32_t TextPool::Lookup(std::string_view text) const {
  size_t slot;
  return Find(text, HashBytes(text.data(), text.size()), slot);
}

char* TextPool::Store(std::string_view text) {
  size_t need = text.size() + 1;
  if (blockUsed_ + need > blockSize_) {
    blockSize_ = need > kBlockSize ? need : kBlockSize;
    blocks_.emplace_back(new char[blockSize_]);
    blockUsed_ = 0;
  }
  char* p = blocks_.back().get() + blockUsed_;
  std::memcpy(p, text.data(), text.size());
  p[text.size()] = 0;
  blockUsed_ += need;
  return p;
}

void TextPool::Grow(size_t slots) {
  std::vector<Slot> old(slots, Slot{0, 0});
  old.swap(slots_);
  mask_ = slots_.size() - 1;
  for (const Slot& s : old) {
    if (!s.id) continue;
    const Stored& stored = texts_[s.id - 1];
    size_t slot = size_t(HashBytes(stored.text, stored.length)) & mask_;
    while (slots_[slot].id) slot = (slot + 1) & mask_;
    slots_[slot] = s;
  }
}

void TextPool::Reserve(size_t n) {
  size_t slots = slots_.size();
  while (slots < n * 2) slots *= 2;
  if (slots != slots_.size()) Grow(slots);
  texts_.reserve(n);
}

uint32_t TextPool::Intern(std::string_view text) {
  uint64_t hash = HashBytes(text.data(), text.size());
  size_t slot;
  uint32_t id = Find(text, hash, slot);
  if (id != kNone) return id;
  id = uint32_t(texts_.size());
  texts_.push_back(Stored{Store(text), uint32_t(text.size())});
  slots_[slot] = Slot{uint32_t(hash >> 32), id + 1};
  if (texts_.size() * 2 > slots_.size()) Grow(slots_.size() * 2);
  return id;
}

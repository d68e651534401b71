#pragma once
// Interned byte texts: each distinct text is stored once and named by a dense
// id in order of first appearance. Texts never move, so their pointers stay
// valid until Clear.
//
// One thread at a time may add texts while others read the texts of ids they
// have already seen (below a Count they read): adding never writes where an
// older text or its id lives.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "PodArray.h"

uint64_t HashBytes(const char* data, size_t size);

class TextPool {
 public:
  TextPool();
  ~TextPool();
  TextPool(const TextPool&) = delete;
  TextPool& operator=(const TextPool&) = delete;

  // The id of text, adding it when new. hash is HashBytes of the text.
  uint32_t Intern(std::string_view text) { return Intern(text, HashBytes(text.data(), text.size())); }
  uint32_t Intern(std::string_view text, uint64_t hash);
  // The ids of n texts, as Intern gives them one after another; what each
  // lookup reads is fetched some texts ahead. text(i) and hash(i) answer the
  // i-th text and its hash.
  template <class TextOf, class HashOf>
  void InternAll(size_t n, TextOf&& text, HashOf&& hash, uint32_t* ids);
  // Makes room, so that adding up to texts new texts of bytes characters in
  // all allocates nothing (and so cannot fail for memory). May throw
  // std::bad_alloc, changing nothing then.
  void Reserve(size_t texts, size_t bytes);

  std::string_view View(uint32_t id) const {
    const char* p = Slot(id);
    uint32_t length;
    std::memcpy(&length, p - sizeof length, sizeof length);
    return {p, length};
  }
  // Zero-terminated.
  const char* Text(uint32_t id) const { return Slot(id); }
  uint32_t Count() const { return count_.load(std::memory_order_acquire); }
  void Clear();

  // The index that finds a text's id is built on the first Intern and kept
  // until DropIndex returns its memory (between loads nothing looks texts up).
  // ReserveIndex sizes it for texts more texts, so that it need not grow.
  void ReserveIndex(size_t texts);
  void DropIndex();
  // Bytes held: texts, ids and the index.
  size_t MemoryBytes() const;
  // Characters of all texts together.
  size_t TextBytes() const { return chars_; }

 private:
  static constexpr unsigned kIdBits = 16;  // ids per block of text pointers: 2^16
  static constexpr size_t kIdBlock = size_t(1) << kIdBits;
  static constexpr size_t kMaxIdBlocks = (size_t(1) << 32) / kIdBlock;

  const char* Slot(uint32_t id) const { return blocks_[id >> kIdBits][id & (kIdBlock - 1)]; }
  uint32_t Find(std::string_view text, uint64_t hash, size_t& slot) const;
  const char* Store(std::string_view text);
  void BuildIndex(size_t slots);

  // A slot holds the high half of the text's hash, so that most probes are
  // answered without touching the text.
  struct IndexSlot {
    uint32_t tag;
    uint32_t id;  // id + 1, 0 for an empty slot
  };
  // A block of text storage from podarray (so that a large one gets huge pages).
  struct Block {
    char* data = nullptr;
    size_t size = 0;
    Block() = default;
    explicit Block(size_t bytes);
    Block(Block&& other) noexcept : data(other.data), size(other.size) { other.data = nullptr, other.size = 0; }
    Block& operator=(Block&& other) noexcept {
      std::swap(data, other.data);
      std::swap(size, other.size);
      return *this;
    }
    ~Block();
  };
  size_t NextBlockSize(size_t need) const;

  // Blocks of text pointers by id; the table of blocks is allocated whole
  // (its pages are touched only as blocks are added) so that it never moves.
  std::unique_ptr<const char**[], void (*)(const char***)> blocks_;
  size_t idBlocks_ = 0;
  std::atomic<uint32_t> count_{0};

  PodArray<IndexSlot> index_;  // empty: not built
  size_t mask_ = 0;

  // Text storage: each text is its 32-bit length, its bytes and a zero.
  std::vector<Block> arena_;
  size_t used_ = 0;    // in arena_.back()
  Block spare_{};      // the next block, set aside by Reserve
  size_t bytes_ = 0;   // allocated for texts
  size_t chars_ = 0;   // of the texts themselves
};

template <class TextOf, class HashOf>
void TextPool::InternAll(size_t n, TextOf&& text, HashOf&& hash, uint32_t* ids) {
  // Three steps ahead: the slot, then the text's place in the id blocks, then
  // the text itself.
  constexpr size_t kSlot = 24, kPlace = 16, kText = 8;
  if (index_.empty()) ReserveIndex(n);
  for (size_t i = 0; i < n; ++i) {
    if (i + kSlot < n) __builtin_prefetch(&index_[size_t(hash(i + kSlot) >> 32) & mask_]);
    if (i + kPlace < n) {
      uint64_t h = hash(i + kPlace);
      const IndexSlot& s = index_[size_t(h >> 32) & mask_];
      if (s.id && s.tag == uint32_t(h >> 32)) __builtin_prefetch(&blocks_[(s.id - 1) >> kIdBits][(s.id - 1) & (kIdBlock - 1)]);
    }
    if (i + kText < n) {
      uint64_t h = hash(i + kText);
      const IndexSlot& s = index_[size_t(h >> 32) & mask_];
      if (s.id && s.tag == uint32_t(h >> 32)) __builtin_prefetch(Slot(s.id - 1) - sizeof(uint32_t));
    }
    ids[i] = Intern(text(i), hash(i));
  }
}

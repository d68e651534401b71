#pragma once
// Interned byte texts: each distinct text is stored once and named by a dense
// id in order of first appearance. Texts never move, so their pointers stay
// valid until Clear.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

uint64_t HashBytes(const char* data, size_t size);

class TextPool {
 public:
  TextPool();
  // The id of text, adding it when new.
  uint32_t Intern(std::string_view text);
  // The id of text, or kNone.
  uint32_t Lookup(std::string_view text) const;
  std::string_view View(uint32_t id) const { return {texts_[id].text, texts_[id].length}; }
  // Zero-terminated.
  const char* Text(uint32_t id) const { return texts_[id].text; }
  uint32_t Count() const { return uint32_t(texts_.size()); }
  void Clear();
  // Room for about n texts without growing.
  void Reserve(size_t n);

  static constexpr uint32_t kNone = UINT32_MAX;

 private:
  uint32_t Find(std::string_view text, uint64_t hash, size_t& slot) const;
  char* Store(std::string_view text);
  void Grow(size_t slots);

  struct Stored {
    const char* text;
    uint32_t length;
  };
  // A slot holds the high half of the text's hash, so that most probes are
  // answered without touching the text.
  struct Slot {
    uint32_t tag;
    uint32_t id;  // id + 1, 0 for an empty slot
  };
  std::vector<Stored> texts_;
  std::vector<Slot> slots_;
  size_t mask_ = 0;
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t blockUsed_ = 0;
  size_t blockSize_ = 0;
};

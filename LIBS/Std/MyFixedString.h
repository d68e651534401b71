#pragma once
// Inline text of capacity N: keeps at most N - 1 characters, then its length.
#include <cstdint>
#include <cstring>

template <int N>
struct MyFixedString {
  static_assert(N > 1, "room for at least one character and the terminator");
  char text[N];
  int32_t length;

  MyFixedString() : length(0) { text[0] = 0; }
  MyFixedString(const char* s) { Assign(s); }  // NOLINT: a text converts

  MyFixedString& operator=(const char* s) {
    Assign(s);
    return *this;
  }
  // Keeps at most N - 1 characters of s (n = -1: up to its terminator).
  void Assign(const char* s, int n = -1) {
    size_t len = 0;
    if (s) {
      size_t limit = (n < 0 || n > N - 1) ? size_t(N - 1) : size_t(n);
      const void* end = std::memchr(s, 0, limit);
      len = end ? size_t(static_cast<const char*>(end) - s) : limit;
      std::memmove(text, s, len);
    }
    text[len] = 0;
    length = int32_t(len);
  }
  void Clear() {
    text[0] = 0;
    length = 0;
  }
  const char* Text() const { return text; }
  int Length() const { return length; }
  static constexpr int Capacity() { return N; }
  bool IsEmpty() const { return length == 0; }
};

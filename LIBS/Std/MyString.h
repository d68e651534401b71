#pragma once
// The library's heap string; also the exception type the parsers raise.
#include <cstdint>
#include <string>

class MyString {
 public:
  MyString() = default;
  MyString(const char* text);  // NOLINT: converts like the C string it wraps
  MyString(const MyString& other);
  MyString& operator=(const MyString& other);
  MyString& operator=(const char* text);
  virtual ~MyString();

  // The text; never null (an unset string answers a shared empty text).
  const char* Text() const { return buffer_ ? buffer_ : ""; }
  int Length() const { return length_; }
  int Capacity() const { return capacity_; }

  // When n >= capacity: capacity becomes n + 10, the text is kept.
  void Reserve(int n);
  // n = -1 copies the whole text; an embedded zero shortens the result.
  void Assign(const char* text, int n = -1);
  void Append(const char* text);
  // The zero character is ignored.
  void Push(char c);
  // Byte at index, 0 outside 0..length.
  unsigned CharAt(int index) const;

  std::string ToStd() const { return std::string(Text(), static_cast<size_t>(length_)); }

  // C escapes of text, in one shared string valid until the next call.
  static const MyString& Escape(const char* text);

 private:
  char* buffer_ = nullptr;
  int32_t length_ = 0;
  int32_t capacity_ = 0;
};

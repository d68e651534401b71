#include "MyString.h"

#include <cstring>

#include "Memory.h"

MyString::MyString(const char* text) {
  if (text) Assign(text);
}

MyString::MyString(const MyString& other) {
  if (other.buffer_) Assign(other.Text(), other.length_);
}

MyString& MyString::operator=(const MyString& other) {
  if (this != &other) Assign(other.Text(), other.length_);
  return *this;
}

MyString& MyString::operator=(const char* text) {
  Assign(text);
  return *this;
}

MyString::~MyString() { Free(buffer_); }

void MyString::Reserve(int n) {
  if (n < capacity_) return;
  int capacity = n + 10;
  auto* block = static_cast<char*>(AllocZero(size_t(capacity)));
  if (buffer_) {
    std::memcpy(block, buffer_, size_t(length_));
    Free(buffer_);
  }
  buffer_ = block;
  capacity_ = capacity;
}

void MyString::Assign(const char* text, int n) {
  if (n == -1) n = text ? int(std::strlen(text)) : 0;
  // The source may live in our own buffer: copy before Reserve can free it.
  if (text && n > 0 && text >= buffer_ && text < buffer_ + capacity_) {
    MyString copy;
    copy.Assign(text, n);
    Assign(copy.Text(), copy.length_);
    return;
  }
  Reserve(n + 1);
  if (!text || n <= 0) {
    buffer_[0] = 0;
    length_ = 0;
    return;
  }
  // An embedded zero ends the copy, as it ends the text.
  size_t len = strnlen(text, size_t(n));
  std::memcpy(buffer_, text, len);
  buffer_[len] = 0;
  length_ = int32_t(len);
}

void MyString::Append(const char* text) {
  if (!text || !*text) return;
  int add = int(std::strlen(text));
  if (buffer_ && text >= buffer_ && text < buffer_ + capacity_) {
    MyString copy(text);
    Append(copy.Text());
    return;
  }
  Reserve(length_ + add + 1);
  std::memcpy(buffer_ + length_, text, size_t(add) + 1);
  length_ += add;
}

void MyString::Push(char c) {
  if (c == 0) return;
  if (length_ + 1 >= capacity_) Reserve(length_ + 10);
  buffer_[length_++] = c;
  buffer_[length_] = 0;
}

unsigned MyString::CharAt(int index) const {
  if (!buffer_ || index < 0 || index > length_) return 0;
  return static_cast<unsigned char>(buffer_[index]);
}

const MyString& MyString::Escape(const char* text) {
  static MyString result;
  result.Assign("");
  for (const char* p = text ? text : ""; *p; ++p) {
    const char* esc = nullptr;
    switch (*p) {
      case '\b': esc = "\\b"; break;
      case '\t': esc = "\\t"; break;
      case '\n': esc = "\\n"; break;
      case '\r': esc = "\\r"; break;
      case '"': esc = "\\\""; break;
      case '\'': esc = "\\'"; break;
      case '\\': esc = "\\\\"; break;
      default: break;
    }
    if (esc)
      result.Append(esc);
    else
      result.Push(*p);
  }
  return result;
}

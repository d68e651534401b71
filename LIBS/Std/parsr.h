#pragma once
// Character-level scanner with line and column tracking, blank and comment
// skipping and one-character push-back, reading a file through a sliding
// window. Scanner errors are raised as MyString exceptions.
#include <cstdint>

#include "MyFixedString.h"
#include "MyString.h"

class CTParserBase {
 public:
  CTParserBase() = default;
  virtual ~CTParserBase() = default;
  CTParserBase(const CTParserBase&) = delete;
  CTParserBase& operator=(const CTParserBase&) = delete;

  // The next input character, advancing; 0 at the end (no advance).
  virtual char GetRawChar() = 0;
  // One position back; false at the start of the input.
  virtual bool StepBack() = 0;
  // The character at the position, without advancing.
  virtual char PeekRaw() = 0;
  // Resets the counters; subclasses open their input first.
  virtual bool Open(const char* source);

  // One character; a CR, LF, CR LF or LF CR line end answers one line feed.
  char GetChar();
  // Undoes the last GetChar, line ends included.
  void UngetChar();
  // The first character that is not a blank or inside a comment, consumed;
  // 0 at the end of the input.
  char NextSignificant();
  // The next significant character, left unread; 0 at the end.
  char HasMore();
  // Each character of text must be the next significant one; raises
  // "Expected \"text\"" otherwise.
  MyString Expect(const char* text);
  // Reads the rest of the current line into collector (when given) and leaves
  // the line end unread.
  void SkipLine(MyString* collector = nullptr);

  // Counted from 1, for messages.
  int Line() const { return line_ + 1; }
  int Column() const { return column_ + 1; }

  bool lineComments = true;   // "//" up to the line end
  bool blockComments = true;  // "/*" ... "*/", nesting

 protected:
  // Counts a character just read raw; a line end also takes the second half
  // of a CR LF or LF CR pair. Answers what GetChar answers.
  char TakeChar(char c);

  int32_t column_ = 0;
  int32_t line_ = 0;

 private:
  void UngetLineEnd();
  void SkipBlockComment();

  // The last line end GetChar read: the line it started, the length of the
  // line it closed and its raw length, so that ungetting it needs no rescan.
  int32_t lastEndLine_ = -1;
  int32_t lastEndColumn_ = 0;
  int32_t lastEndLength_ = 0;
};

// Random-access byte source.
class CTDataHolder {
 public:
  CTDataHolder() = default;
  virtual ~CTDataHolder() = default;
  CTDataHolder(const CTDataHolder&) = delete;
  CTDataHolder& operator=(const CTDataHolder&) = delete;

  virtual bool IsOk() const { return ok_; }
  virtual bool Open(const char* name, int window) = 0;
  // The byte at position; 0 outside the data.
  virtual char GetChar(int64_t position) = 0;
  // count consecutive bytes from position, or null.
  virtual const char* GetBlock(int64_t position, int count) = 0;
  virtual int64_t FileSize() const = 0;
  virtual const char* FileName() const = 0;
  virtual bool SetWindow(int size) = 0;
  virtual bool Write(int64_t position, const void* data, int count) = 0;
  virtual bool Refill() = 0;

 protected:
  bool ok_ = true;
};

// A file seen through a window of its bytes held in memory.
class CTFileHolder : public CTDataHolder {
 public:
  static constexpr int kDefaultWindow = 1000;

  CTFileHolder() = default;
  ~CTFileHolder() override;

  // A window of 0 keeps the current one (the default on the first open).
  bool Open(const char* name, int window) override;
  char GetChar(int64_t position) override {
    uint64_t offset = uint64_t(position - windowStart_);
    if (offset < uint64_t(bytes_)) return buffer_[offset];
    return GetCharMoving(position);
  }
  // A count not smaller than the window grows the window first.
  const char* GetBlock(int64_t position, int count) override;
  // -1 when the file could not be found.
  int64_t FileSize() const override { return size_; }
  const char* FileName() const override { return name_.Text(); }
  bool SetWindow(int size) override;
  // Writes through a separate descriptor; the window is reloaded when the
  // bytes overlap it.
  bool Write(int64_t position, const void* data, int count) override;
  bool Refill() override;

  int64_t WindowStart() const { return windowStart_; }
  int WindowCapacity() const { return capacity_; }

 private:
  char GetCharMoving(int64_t position);
  void Close();

  int64_t windowStart_ = 0;
  MyFixedString<261> name_;
  int32_t bytes_ = 0;
  int64_t size_ = -1;
  int fd_ = -1;
  char* buffer_ = nullptr;
  int32_t capacity_ = 0;
};

// Scanner over a file.
class CTParser : public CTParserBase {
 public:
  char GetRawChar() final {
    char c = holder_.GetChar(position_);
    if (c) ++position_;
    return c;
  }
  bool StepBack() final {
    if (position_ == 0) return false;
    --position_;
    return true;
  }
  char PeekRaw() final { return holder_.GetChar(position_); }
  // Opens path with the default window and resets the counters.
  bool Open(const char* path) override;

  // The base's GetChar with an inline path for ordinary characters.
  char GetChar() {
    char c = holder_.GetChar(position_);
    if (!c) return 0;
    ++position_;
    if (c == '\r' || c == '\n') return TakeChar(c);
    ++column_;
    return c;
  }

  // Index of the next character in the file.
  int64_t Position() const { return position_; }
  const CTFileHolder& Holder() const { return holder_; }

 private:
  int64_t position_ = 0;
  CTFileHolder holder_;
};

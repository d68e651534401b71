#include "parsr.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Memory.h"
#include "PathUtil.h"
#include "StrFuncs.h"

namespace {

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// ---- CTParserBase ----

bool CTParserBase::Open(const char* /*source*/) {
  column_ = 0;
  line_ = 0;
  lastEndLine_ = -1;
  return true;
}

char CTParserBase::GetChar() { return TakeChar(GetRawChar()); }

char CTParserBase::TakeChar(char c) {
  if (!c) return 0;
  if (!IsLineEnd(c)) {
    ++column_;
    return c;
  }
  int length = 1;
  char d = GetRawChar();
  if (d == (c == '\r' ? '\n' : '\r'))
    length = 2;
  else if (d)
    StepBack();
  lastEndLine_ = line_ + 1;
  lastEndColumn_ = column_;
  lastEndLength_ = length;
  column_ = 0;
  ++line_;
  return '\n';
}

void CTParserBase::UngetChar() {
  // Right after a line end GetChar remembered its shape; otherwise rescan.
  bool justAfterLineEnd = line_ == lastEndLine_ && column_ == 0;
  if (!StepBack()) return;
  --column_;
  if (!IsLineEnd(PeekRaw())) return;
  if (line_ > 0) --line_;
  if (justAfterLineEnd) {
    if (lastEndLength_ == 2) StepBack();
    column_ = lastEndColumn_;
    lastEndLine_ = -1;
    return;
  }
  UngetLineEnd();
}

// The position stands on the last character of a line end. Finds where that
// line end began (pairs are taken greedily from the start of a run of CR and
// LF characters, as GetChar takes them) and the length of the line it closes.
void CTParserBase::UngetLineEnd() {
  int run = 0;   // line-end characters just before the position
  int text = 0;  // characters of the line before that run
  bool inRun = true;
  while (StepBack()) {
    char d = PeekRaw();
    if (IsLineEnd(d)) {
      if (inRun) {
        ++run;
        continue;
      }
      GetRawChar();
      break;
    }
    inRun = false;
    ++text;
  }
  for (int i = 0; i < text; ++i) GetRawChar();
  int offset = 0;
  int tokenStart = 0;
  while (offset <= run) {
    tokenStart = offset;
    char a = GetRawChar();
    ++offset;
    if (offset <= run) {
      char b = PeekRaw();
      if (b != a && IsLineEnd(b)) {
        GetRawChar();
        ++offset;
      }
    }
  }
  for (int i = offset - tokenStart; i > 0; --i) StepBack();
  column_ = tokenStart == 0 ? text : 0;
}

void CTParserBase::SkipBlockComment() {
  int depth = 1;
  char previous = 0;
  while (depth > 0) {
    char c = GetChar();
    if (!c) throw MyString("End of file reached, but \"*/\" expected");
    if (previous == '/' && c == '*') {
      ++depth;
      previous = 0;
    } else if (previous == '*' && c == '/') {
      --depth;
      previous = 0;
    } else {
      previous = c;
    }
  }
}

char CTParserBase::NextSignificant() {
  for (;;) {
    char c = GetChar();
    if (!c) return 0;
    if (IsBlank(c)) continue;
    if (c != '/') return c;
    char d = GetChar();
    if (d == '*' && blockComments) {
      SkipBlockComment();
      continue;
    }
    if (d == '/' && lineComments) {
      while ((d = GetChar()) != 0 && d != '\n') {
      }
      continue;
    }
    // At the end of the input nothing was read to push back.
    if (d) UngetChar();
    return '/';
  }
}

char CTParserBase::HasMore() {
  char c = NextSignificant();
  if (c) UngetChar();
  return c;
}

MyString CTParserBase::Expect(const char* text) {
  if (!text) text = "";
  for (const char* p = text; *p; ++p)
    if (NextSignificant() != *p) throw MyString(FormatShared("Expected \"%s\"", text));
  return MyString(text);
}

void CTParserBase::SkipLine(MyString* collector) {
  if (collector) collector->Assign("");
  int line = line_;
  for (;;) {
    char c = GetChar();
    if (!c) return;
    if (line_ != line) {
      UngetChar();
      return;
    }
    if (collector) collector->Push(c);
  }
}

// ---- CTFileHolder ----

CTFileHolder::~CTFileHolder() {
  Close();
  Free(buffer_);
}

void CTFileHolder::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool CTFileHolder::Open(const char* name, int window) {
  Close();
  name_ = name;
  struct stat st;
  size_ = !name_.IsEmpty() && ::stat(LongPath(name_.Text()), &st) == 0 ? int64_t(st.st_size) : -1;
  windowStart_ = 0;
  bytes_ = 0;
  ok_ = window ? SetWindow(window) : Refill();
  return ok_;
}

bool CTFileHolder::SetWindow(int size) {
  if (size < 1) size = kDefaultWindow;
  Free(buffer_);
  bytes_ = 0;
  buffer_ = static_cast<char*>(AllocZero(size_t(size)));
  capacity_ = buffer_ ? size : 0;
  if (!buffer_) return false;
  return Refill();
}

bool CTFileHolder::Refill() {
  bytes_ = 0;
  if (name_.IsEmpty()) return false;
  if (!buffer_) return SetWindow(kDefaultWindow);
  // Near the end the window is pulled back so that it stays full.
  if (windowStart_ + capacity_ > size_) windowStart_ = capacity_ > size_ ? 0 : size_ - capacity_;
  if (size_ < 0) return false;
  if (fd_ < 0) {
    fd_ = OpenFile(name_.Text(), 0);
    if (fd_ < 0) return false;
  }
  if (::lseek(fd_, off_t(windowStart_), SEEK_SET) != off_t(windowStart_)) return false;
  int64_t want = size_ - windowStart_ < capacity_ ? size_ - windowStart_ : capacity_;
  int64_t got = 0;
  while (got < want) {
    ssize_t n = ::read(fd_, buffer_ + got, size_t(want - got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
  }
  bytes_ = int32_t(got);
  return got == want;
}

char CTFileHolder::GetCharMoving(int64_t position) {
  if (!buffer_ || position < 0 || position >= size_) return 0;
  // Stepping back lands at the end of the new window, reading on at its start.
  if (position < windowStart_)
    windowStart_ = capacity_ < position ? position - capacity_ + 1 : 0;
  else
    windowStart_ = position;
  Refill();
  uint64_t offset = uint64_t(position - windowStart_);
  return offset < uint64_t(bytes_) ? buffer_[offset] : 0;
}

const char* CTFileHolder::GetBlock(int64_t position, int count) {
  if (!buffer_ || position < 0 || count < 0 || position + count > size_) return nullptr;
  if (count > capacity_) {
    windowStart_ = position;
    if (!SetWindow(count)) return nullptr;
  }
  if (position < windowStart_ || position + count > windowStart_ + bytes_) {
    windowStart_ = position;
    Refill();
  }
  if (position < windowStart_ || position + count > windowStart_ + bytes_) return nullptr;
  return buffer_ + (position - windowStart_);
}

bool CTFileHolder::Write(int64_t position, const void* data, int count) {
  if (name_.IsEmpty() || position < 0 || count < 0) return false;
  int fd = OpenFile(name_.Text(), 2);
  if (fd < 0) return false;
  bool ok = ::lseek(fd, off_t(position), SEEK_SET) == off_t(position);
  int64_t written = 0;
  while (ok && written < count) {
    ssize_t n = ::write(fd, static_cast<const char*>(data) + written, size_t(count - written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += n;
  }
  ok = ok && written == count;
  ::close(fd);
  if (ok && position + count > size_) size_ = position + count;
  if (buffer_ && position < windowStart_ + capacity_ && position + count > windowStart_) Refill();
  return ok;
}

// ---- CTParser ----

bool CTParser::Open(const char* path) {
  position_ = 0;
  bool opened = holder_.Open(path, 0);
  CTParserBase::Open(path);
  return opened;
}

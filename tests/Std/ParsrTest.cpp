#include "parsr.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::string Printable(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == 0)
      out += "\\0";
    else
      out += c;
  }
  return out;
}

class ParsrFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "qrlog_parsr_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::string Write(const std::string& content, const char* name = "input.txt") {
    std::string path = folder_ + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr) << path;
    if (!f) return path;
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    return path;
  }

  // Opens a parser on content.
  void OpenOn(CTParser& parser, const std::string& content) { ASSERT_TRUE(parser.Open(Write(content).c_str())); }

  // Bytes that are neither zero nor line ends, varying with the offset.
  static std::string Pattern(int size) {
    std::string s(size_t(size), ' ');
    for (int i = 0; i < size; ++i) s[size_t(i)] = char('A' + i % 23 + (i / 23) % 3);
    return s;
  }

  std::string folder_;
};

}  // namespace

TEST_F(ParsrFiles, GetCharFoldsEveryLineEndIntoOneLineFeed) {
  struct Case {
    std::string input;
    std::string chars;
    int line, column;
  } cases[] = {
      {"a\r\nb", "a\nb", 2, 2},     {"a\n\rb", "a\nb", 2, 2},     {"a\n\nb", "a\n\nb", 3, 2},
      {"a\r\rb", "a\n\nb", 3, 2},   {"\r\n\r\n", "\n\n", 3, 1},   {"ab\r", "ab\n", 2, 1},
      {"x\n\r\ny", "x\n\ny", 3, 2}, {"", "", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Printable(c.input));
    CTParser parser;
    OpenOn(parser, c.input);
    std::string read;
    for (char ch; (ch = parser.GetChar()) != 0;) read += ch;
    EXPECT_EQ(Printable(read), Printable(c.chars));
    EXPECT_EQ(parser.Line(), c.line);
    EXPECT_EQ(parser.Column(), c.column);
    EXPECT_EQ(parser.GetChar(), 0) << "the end keeps answering 0";
    EXPECT_EQ(parser.Position(), int64_t(c.input.size()));
  }
}

TEST_F(ParsrFiles, HasMoreSkipsBlanksAndComments) {
  struct Case {
    std::string input;
    bool lineComments, blockComments;
    char next;
    int line;
  } cases[] = {
      {"   // c\n  x", true, true, 'x', 2},
      {"/* a /* nested */ b */x", true, true, 'x', 1},
      {"/*\n*/\n// one\n// two\r\n\tx", true, true, 'x', 5},
      {"/**/x", true, true, 'x', 1},
      {"/*/ */x", true, true, 'x', 1},
      {"/*a*//b", true, true, '/', 1},
      {"/ x", true, true, '/', 1},
      {"/", true, true, '/', 1},
      {"  \r\n ", true, true, 0, 2},
      {"// only a comment", true, true, 0, 1},
      {"//x", false, true, '/', 1},
      {"/*x*/y", true, false, '/', 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Printable(c.input));
    CTParser parser;
    OpenOn(parser, c.input);
    parser.lineComments = c.lineComments;
    parser.blockComments = c.blockComments;
    EXPECT_EQ(parser.HasMore(), c.next);
    EXPECT_EQ(parser.Line(), c.line);
    EXPECT_EQ(parser.HasMore(), c.next) << "HasMore leaves the character unread";
    EXPECT_EQ(parser.GetChar(), c.next);
  }
}

TEST_F(ParsrFiles, ScannerErrorsNameWhatWasExpected) {
  struct Case {
    std::string input;
    const char* expect;  // null: HasMore
    std::string message;
    int line;
  } cases[] = {
      {"/* never closed", nullptr, "End of file reached, but \"*/\" expected", 1},
      {"\n\n/* /* */ still open\n", nullptr, "End of file reached, but \"*/\" expected", 4},
      {"x", ",", "Expected \",\"", 1},
      {"", "ab", "Expected \"ab\"", 1},
      {" a\n /*c*/ c", "ab", "Expected \"ab\"", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Printable(c.input));
    CTParser parser;
    OpenOn(parser, c.input);
    try {
      if (c.expect)
        parser.Expect(c.expect);
      else
        parser.HasMore();
      ADD_FAILURE() << "no error raised";
    } catch (const MyString& e) {
      EXPECT_STREQ(e.Text(), c.message.c_str());
      EXPECT_EQ(parser.Line(), c.line) << "the counters stay where the error was found";
    }
  }
}

TEST_F(ParsrFiles, ExpectMatchesSignificantCharacters) {
  CTParser parser;
  OpenOn(parser, " ,x a /* c */ b\n // d\n c;");
  EXPECT_STREQ(parser.Expect(",").Text(), ",");
  EXPECT_EQ(parser.GetChar(), 'x');
  EXPECT_STREQ(parser.Expect("abc").Text(), "abc") << "blanks and comments between every character";
  EXPECT_EQ(parser.GetChar(), ';');
  EXPECT_EQ(parser.Line(), 3);

  OpenOn(parser, "a /");
  EXPECT_STREQ(parser.Expect("a/").Text(), "a/") << "a slash at the very end is significant";
  EXPECT_EQ(parser.HasMore(), 0) << "and consumed";
}

TEST_F(ParsrFiles, SkipLineCollectsTheRestOfTheLine) {
  struct Case {
    std::string input;
    int readFirst;
    std::string collected;
    char next;  // GetChar after SkipLine
    char more;  // HasMore after that
  } cases[] = {
      {"abc\ndef", 0, "abc", '\n', 'd'},
      {"abc\ndef", 1, "bc", '\n', 'd'},
      {"ab\r\ncd", 0, "ab", '\n', 'c'},
      {"xyz", 0, "xyz", 0, 0},
      {"\nq", 0, "", '\n', 'q'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Printable(c.input) + " after " + std::to_string(c.readFirst));
    CTParser parser;
    OpenOn(parser, c.input);
    for (int i = 0; i < c.readFirst; ++i) parser.GetChar();
    MyString collected("stale");
    parser.SkipLine(&collected);
    EXPECT_STREQ(collected.Text(), c.collected.c_str());
    EXPECT_EQ(parser.Line(), 1) << "the line end is left unread";
    EXPECT_EQ(parser.GetChar(), c.next);
    EXPECT_EQ(parser.HasMore(), c.more);
  }
  CTParser parser;
  OpenOn(parser, "skip\nkeep");
  parser.SkipLine();
  EXPECT_EQ(parser.HasMore(), 'k');
  EXPECT_EQ(parser.Line(), 2);
}

TEST_F(ParsrFiles, UngetCharRestoresPositionLineAndColumn) {
  struct Case {
    std::string input;
    int reads, ungets;
    int64_t position;
    int line, column;
    std::string next;  // what GetChar answers afterwards
  } cases[] = {
      {"abc", 2, 1, 1, 1, 2, "bc"},
      {"abc", 0, 1, 0, 1, 1, "abc"},
      {"ab\ncd", 3, 1, 2, 1, 3, "\ncd"},
      {"ab\r\ncd", 3, 1, 2, 1, 3, "\ncd"},
      {"ab\ncd", 4, 2, 2, 1, 3, "\ncd"},
      // Two line ends in a row: the second is found again by rescanning.
      {"ab\n\ncd", 4, 2, 2, 1, 3, "\n\ncd"},
      {"ab\r\n\r\ncd", 4, 2, 2, 1, 3, "\n\ncd"},
      {"ab\n\n\ncd", 5, 2, 3, 2, 1, "\n\ncd"},
      {"q\r\nab\n\ncd", 6, 2, 5, 2, 3, "\n\ncd"},
      {"x\n\r\ny", 3, 1, 3, 2, 1, "\ny"},
      {"x\n\r\ny", 3, 2, 1, 1, 2, "\n\ny"},
      {"\n\r\ny", 2, 2, 0, 1, 1, "\n\ny"},
      {"\r\r\n", 2, 2, 0, 1, 1, "\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Printable(c.input) + " reads " + std::to_string(c.reads) + " ungets " + std::to_string(c.ungets));
    CTParser parser;
    OpenOn(parser, c.input);
    for (int i = 0; i < c.reads; ++i) ASSERT_NE(parser.GetChar(), 0);
    for (int i = 0; i < c.ungets; ++i) parser.UngetChar();
    EXPECT_EQ(parser.Position(), c.position);
    EXPECT_EQ(parser.Line(), c.line);
    EXPECT_EQ(parser.Column(), c.column);
    std::string read;
    for (char ch; (ch = parser.GetChar()) != 0;) read += ch;
    EXPECT_EQ(Printable(read), Printable(c.next));
  }
}

TEST_F(ParsrFiles, ZeroByteEndsTheInput) {
  CTParser parser;
  OpenOn(parser, std::string("ab\0cd", 5));
  EXPECT_EQ(parser.GetChar(), 'a');
  EXPECT_EQ(parser.GetChar(), 'b');
  EXPECT_EQ(parser.GetChar(), 0);
  EXPECT_EQ(parser.GetChar(), 0);
  EXPECT_EQ(parser.Position(), 2);
  EXPECT_EQ(parser.HasMore(), 0);
  EXPECT_EQ(parser.Column(), 3);
}

TEST_F(ParsrFiles, MissingFileReadsAsEmpty) {
  CTParser parser;
  EXPECT_FALSE(parser.Open((folder_ + "/absent.txt").c_str()));
  EXPECT_FALSE(parser.Holder().IsOk());
  EXPECT_EQ(parser.Holder().FileSize(), -1);
  EXPECT_EQ(parser.GetChar(), 0);
  EXPECT_EQ(parser.HasMore(), 0);

  // A parser reopened on a real file reads it.
  EXPECT_TRUE(parser.Open(Write("ok").c_str()));
  EXPECT_TRUE(parser.Holder().IsOk());
  EXPECT_EQ(parser.GetChar(), 'o');
}

TEST_F(ParsrFiles, ReadsAcrossWindowsBothWays) {
  // Lines of varying length, several windows long.
  std::string content;
  for (int i = 0; content.size() < 3300; ++i) {
    content += "line " + std::to_string(i) + std::string(size_t(i % 37), '.') + "\n";
    if (i % 5 == 0) content += "\n";
  }
  std::string path = Write(content);

  CTParser parser;
  ASSERT_TRUE(parser.Open(path.c_str()));
  EXPECT_EQ(parser.Holder().WindowCapacity(), CTFileHolder::kDefaultWindow);
  std::string fast, slow;
  for (char ch; (ch = parser.GetChar()) != 0;) fast += ch;
  ASSERT_EQ(fast, content);

  // The base class's GetChar reads the same.
  ASSERT_TRUE(parser.Open(path.c_str()));
  CTParserBase& base = parser;
  for (char ch; (ch = base.GetChar()) != 0;) slow += ch;
  ASSERT_EQ(slow, content);

  // Back to the start one character at a time: every step restores the
  // position and the counters a forward read would have left there.
  for (int64_t p = int64_t(content.size()) - 1; p >= 0; --p) {
    parser.UngetChar();
    ASSERT_EQ(parser.Position(), p);
    ASSERT_EQ(parser.PeekRaw(), content[size_t(p)]) << p;
    size_t lineStart = p == 0 ? std::string::npos : content.rfind('\n', size_t(p - 1));
    int line = 0;
    for (int64_t i = 0; i < p; ++i) line += content[size_t(i)] == '\n';
    int column = int(lineStart == std::string::npos ? p : p - int64_t(lineStart) - 1);
    ASSERT_EQ(parser.Line(), line + 1) << p;
    ASSERT_EQ(parser.Column(), column + 1) << p;
  }
  parser.UngetChar();
  EXPECT_EQ(parser.Position(), 0) << "nothing before the start";
  EXPECT_EQ(parser.GetChar(), 'l');
}

TEST_F(ParsrFiles, HolderMovesItsWindowAroundThePosition) {
  const std::string content = Pattern(2500);
  CTFileHolder holder;
  ASSERT_TRUE(holder.Open(Write(content).c_str(), 0));
  EXPECT_EQ(holder.FileSize(), 2500);
  EXPECT_EQ(holder.WindowCapacity(), 1000);
  EXPECT_EQ(holder.WindowStart(), 0);
  struct Step {
    int64_t position;
    int64_t windowStart;
  } steps[] = {
      {1500, 1500},
      {2400, 1500},  // inside the window
      {100, 0},
      {1200, 1200},
      {1100, 101},   // stepping back ends the new window at the position
      {2499, 1500},  // pulled back to stay full at the end of the file
      {999, 0},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE("position " + std::to_string(s.position));
    EXPECT_EQ(holder.GetChar(s.position), content[size_t(s.position)]);
    EXPECT_EQ(holder.WindowStart(), s.windowStart);
  }
  EXPECT_EQ(holder.GetChar(2500), 0);
  EXPECT_EQ(holder.GetChar(-1), 0);

  for (int64_t p = 2499; p >= 0; --p) ASSERT_EQ(holder.GetChar(p), content[size_t(p)]) << p;
  for (int64_t p = 0; p < 2500; p += 7) ASSERT_EQ(holder.GetChar(p), content[size_t(p)]) << p;

  CTFileHolder small;
  ASSERT_TRUE(small.Open(Write("tiny", "small.txt").c_str(), 300));
  EXPECT_EQ(small.WindowCapacity(), 300);
  EXPECT_EQ(small.GetChar(3), 'y');
  EXPECT_EQ(small.GetChar(4), 0);
}

TEST_F(ParsrFiles, HolderBlocks) {
  const std::string content = Pattern(2500);
  CTFileHolder holder;
  ASSERT_TRUE(holder.Open(Write(content).c_str(), 0));
  struct Case {
    int64_t position;
    int count;
    bool found;
  } cases[] = {
      {0, 10, true},     {900, 200, true}, {50, 1000, true}, {1000, 1500, true},
      {2400, 100, true}, {2400, 101, false}, {-1, 5, false},  {2500, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.position) + "+" + std::to_string(c.count));
    const char* block = holder.GetBlock(c.position, c.count);
    ASSERT_EQ(block != nullptr, c.found);
    if (!block) continue;
    EXPECT_EQ(std::string(block, size_t(c.count)), content.substr(size_t(c.position), size_t(c.count)));
    EXPECT_GE(holder.WindowCapacity(), c.count);
  }
  EXPECT_EQ(holder.WindowCapacity(), 1500) << "a block larger than the window grows it";
}

TEST_F(ParsrFiles, HolderWritesThroughToTheWindow) {
  std::string content = Pattern(2500);
  std::string path = Write(content);
  CTFileHolder holder;
  ASSERT_TRUE(holder.Open(path.c_str(), 0));
  ASSERT_EQ(holder.GetChar(1000), content[1000]);
  ASSERT_EQ(holder.WindowStart(), 1000);

  EXPECT_TRUE(holder.Write(1200, "XYZ", 3));
  EXPECT_EQ(holder.GetChar(1201), 'Y') << "an overlapped window is reloaded";
  EXPECT_TRUE(holder.Write(10, "Q", 1));
  EXPECT_EQ(holder.WindowStart(), 1000) << "a write elsewhere leaves the window";
  EXPECT_EQ(holder.GetChar(10), 'Q');

  EXPECT_TRUE(holder.Write(2500, "END", 3));
  EXPECT_EQ(holder.FileSize(), 2503);
  EXPECT_EQ(holder.GetChar(2502), 'D');

  content.replace(1200, 3, "XYZ");
  content[10] = 'Q';
  content += "END";
  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string onDisk(content.size() + 10, 0);
  onDisk.resize(std::fread(onDisk.data(), 1, onDisk.size(), f));
  std::fclose(f);
  EXPECT_EQ(onDisk, content);

  CTFileHolder unopened;
  EXPECT_TRUE(unopened.IsOk());
  EXPECT_FALSE(unopened.Write(0, "x", 1)) << "no name, nothing to write to";
  EXPECT_FALSE(unopened.Refill());
  EXPECT_EQ(unopened.GetChar(0), 0);
  EXPECT_EQ(unopened.GetBlock(0, 1), nullptr);
  CTFileHolder missing;
  EXPECT_FALSE(missing.Open((folder_ + "/absent.txt").c_str(), 0));
  EXPECT_FALSE(missing.Write(0, "x", 1));
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/absent.txt")) << "Write never creates the file";
}

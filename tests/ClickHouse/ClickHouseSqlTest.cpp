// Quoting of string literals and the check of table names, without a server
// (ServerRoundTripTest sends the same cases through one).
#include "ClickHouseSql.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "ClickHouseClient.h"

using namespace std::string_literals;

namespace {

// An independent reader of the literals QuoteSqlString makes: quote,
// characters with \\, \' and \xHH escapes, quote. Answers false for anything
// else.
bool Unquote(const std::string& literal, std::string& out) {
  out.clear();
  if (literal.size() < 2 || literal.front() != '\'' || literal.back() != '\'') return false;
  for (size_t i = 1; i + 1 < literal.size(); ++i) {
    char c = literal[i];
    if (c == '\'') return false;  // a bare quote would end the literal early
    if (c != '\\') {
      out += c;
      continue;
    }
    if (i + 2 >= literal.size()) return false;
    char e = literal[++i];
    if (e == '\\' || e == '\'') {
      out += e;
    } else if (e == 'x' && i + 3 < literal.size()) {
      out += static_cast<char>(std::stoi(literal.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

TEST(QuoteSqlString, Cases) {
  struct Case {
    std::string in;
    std::string quoted;
  } cases[] = {
      {"", "''"},
      {"abc", "'abc'"},
      {"it's", "'it\\'s'"},
      {"'", "'\\''"},
      {"a\\b", "'a\\\\b'"},
      {"\\", "'\\\\'"},
      {"\\'", "'\\\\\\''"},
      {"\\x41", "'\\\\x41'"},
      {"\0"s, "'\\x00'"},
      {"a\0b"s, "'a\\x00b'"},
      {"line\nnext\r\n", "'line\\x0Anext\\x0D\\x0A'"},
      {"\t\x1f\x7f", "'\\x09\\x1F\\x7F'"},
      {"\xff\xfe", "'\\xFF\\xFE'"},
      {"\xd0\x9f\xd1\x80", "'\\xD0\\x9F\\xD1\\x80'"},
      {"'); DROP TABLE t; --", "'\\'); DROP TABLE t; --'"},
      {" ~!@#$%^&*()_+{}|:\"<>?`-=[];,./", "' ~!@#$%^&*()_+{}|:\"<>?`-=[];,./'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(QuoteSqlString(c.in), c.quoted);
  }
}

// Every byte string comes back from the literal as it went in, and the
// literal is printable ASCII whose only bare quotes are its ends.
TEST(QuoteSqlString, EveryByteRoundTrips) {
  std::mt19937 random(29);
  std::vector<std::string> inputs;
  for (int b = 0; b < 256; ++b) inputs.push_back(std::string(1, char(b)));
  for (int i = 0; i < 500; ++i) {
    std::string s(random() % 40, '\0');
    for (char& c : s) c = char(random() % 256);
    inputs.push_back(s);
  }
  for (const std::string& in : inputs) {
    SCOPED_TRACE(testing::PrintToString(in));
    std::string quoted = QuoteSqlString(in), back;
    for (char c : quoted) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << int(c);
    ASSERT_TRUE(Unquote(quoted, back)) << quoted;
    EXPECT_EQ(back, in);
  }
}

TEST(TableName, Check) {
  struct Case {
    std::string name;
    bool valid;
    std::string quoted;
  } cases[] = {
      {"t", true, "`t`"},
      {"access_log", true, "`access_log`"},
      {"db.t", true, "`db`.`t`"},
      {"Proxy_1.Lines2", true, "`Proxy_1`.`Lines2`"},
      {"_", true, "`_`"},
      {"2024logs", true, "`2024logs`"},
      {"db.select", true, "`db`.`select`"},
      {"", false, ""},
      {".", false, ""},
      {"db.", false, ""},
      {".t", false, ""},
      {"a.b.c", false, ""},
      {"db..t", false, ""},
      {"a b", false, ""},
      {"a-b", false, ""},
      {"t;", false, ""},
      {"t; DROP TABLE x", false, ""},
      {"`t`", false, ""},
      {"t`", false, ""},
      {"t'", false, ""},
      {"t\"", false, ""},
      {"t\n", false, ""},
      {"a\0b"s, false, ""},
      {"t\\", false, ""},
      {"\xd0\x9f", false, ""},
      {"t/*", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.name));
    EXPECT_EQ(IsValidTableName(c.name), c.valid);
    EXPECT_EQ(QuoteTableName(c.name), c.quoted);
  }
  EXPECT_TRUE(IsValidIdentifier("db"));
  EXPECT_FALSE(IsValidIdentifier("db.t"));
  EXPECT_FALSE(IsValidIdentifier(""));
}

// The error text of the server's answers, in the shape of 18.16 and in the
// one later versions use; anything else gives its first line and no code.
TEST(ClickHouseErrorText, Shapes) {
  struct Case {
    std::string body;
    std::string text;
    int code;
  } cases[] = {
      {"Code: 60, e.displayText() = DB::Exception: Table default.nosuch doesn't exist., e.what() = DB::Exception\n",
       "Table default.nosuch doesn't exist.", 60},
      {"Code: 193, e.displayText() = DB::Exception: Wrong password for user qrlog, e.what() = DB::Exception\n",
       "Wrong password for user qrlog", 193},
      {"Code: 62, e.displayText() = DB::Exception: Syntax error: failed at position 1: SELEC 1\n. Expected one of: "
       "SELECT, e.what() = DB::Exception\n",
       "Syntax error: failed at position 1: SELEC 1\n. Expected one of: SELECT", 62},
      {"Code: 60. DB::Exception: Table default.nosuch does not exist. (UNKNOWN_TABLE) (version 22.8.5.29)\n",
       "Table default.nosuch does not exist. (UNKNOWN_TABLE)", 60},
      {"<html><head><title>502 Bad Gateway</title></head>\n<body>...</body></html>",
       "<html><head><title>502 Bad Gateway</title></head>", 0},
      {"Code: x, not one", "Code: x, not one", 0},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    int code = -1;
    EXPECT_EQ(ClickHouseErrorText(c.body, &code), c.text);
    EXPECT_EQ(code, c.code);
  }
}

}  // namespace

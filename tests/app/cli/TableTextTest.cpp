#include "TableText.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>

namespace {

TEST(TableText, ColumnsOfUtf8Text) {
  struct Case {
    const char* text;
    size_t columns;
  } cases[] = {
      {"", 0},
      {"http://srv", 10},
      {"кино.рф", 7},                 // two bytes a letter, one column
      {"新闻.cn", 7},                  // wide characters take two
      {"e\xCC\x81t\xC3\xA9", 3},       // a combining accent takes none
      {"a\xFF" "b", 3},                // a byte that is no UTF-8 takes one
      {"\xE2\x80\xA6", 1},             // the ellipsis
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TextColumns(c.text), c.columns);
  }
}

TEST(TableText, CutsToColumnsWithAnEllipsis) {
  struct Case {
    const char* text;
    size_t columns;
    const char* cut;
  } cases[] = {
      {"abcdef", 6, "abcdef"},
      {"abcdef", 10, "abcdef"},
      {"abcdef", 5, "abcd…"},
      {"abcdef", 1, "…"},
      {"abcdef", 0, ""},
      {"кинотеатр", 5, "кино…"},
      {"新闻新闻", 6, "新闻…"},   // a wide character that does not fit whole is left out
      {"新闻新闻", 5, "新闻…"},
      {"ab\xC3\xA9\xCC\x81" "cd", 4, "abé́…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " to " + std::to_string(c.columns));
    const std::string cut = CutToColumns(c.text, c.columns);
    EXPECT_EQ(cut, c.cut);
    EXPECT_LE(TextColumns(cut), c.columns);
  }
}

size_t LineWidth(const size_t width[kRowColumns]) {
  return std::accumulate(width, width + kRowColumns, size_t(0)) + kTableGap * (kRowColumns - 1);
}

TEST(TableText, WidthsFitTheLineCuttingTheWidestTexts) {
  // Site, Url, Host, Size, Date, Requests.
  struct Case {
    const char* name;
    size_t natural[kRowColumns];
    size_t limit;
    int keep;
    size_t width[kRowColumns];
  } cases[] = {
      {"fits", {20, 30, 10, 9, 19, 8}, 120, -1, {20, 30, 10, 9, 19, 8}},
      {"no limit", {50, 300, 10, 9, 19, 8}, 0, -1, {50, 300, 10, 9, 19, 8}},
      // 120 - 36 fixed - 10 blanks = 74 for the texts: the URL gives up room first.
      {"a long URL", {20, 300, 10, 9, 19, 8}, 120, -1, {20, 44, 10, 9, 19, 8}},
      {"a long URL and site", {50, 300, 10, 9, 19, 8}, 120, -1, {32, 32, 10, 9, 19, 8}},
      // Collapsed by site: the key stays whole, the address list is cut.
      {"the key kept", {50, 5, 300, 9, 19, 8}, 120, rcSite, {50, 5, 19, 9, 19, 8}},
      // A long key leaves the others a quarter of the room.
      {"the key cut last", {100, 5, 300, 9, 19, 8}, 120, rcSite, {51, 5, 18, 9, 19, 8}},
      {"by address", {300, 5, 15, 9, 19, 8}, 80, rcHost, {14, 5, 15, 9, 19, 8}},
      // No room: each text keeps 8 columns (or less when shorter); numbers stay whole.
      {"too narrow", {50, 300, 4, 9, 19, 8}, 40, -1, {8, 8, 4, 9, 19, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t width[kRowColumns];
    FitTableWidths(c.natural, c.limit, c.keep, width);
    for (int i = 0; i < kRowColumns; ++i) EXPECT_EQ(width[i], c.width[i]) << "column " << i;
    if (c.limit && LineWidth(c.natural) > c.limit && std::string(c.name) != "too narrow") {
      EXPECT_EQ(LineWidth(width), c.limit);
    }
  }
}

TEST(TableText, LinesInTheTableOrder) {
  const std::string fields[kRowColumns] = {"http://srv", "a/very/long/url", "10.0.0.5", "1,300", "04-01-2008 10:20:30", "2"};
  const size_t width[kRowColumns] = {12, 8, 10, 7, 19, 8};
  std::string line;
  AppendTableLine(line, fields, width);
  EXPECT_EQ(line, "http://srv    10.0.0.5      1,300  04-01-2008 10:20:30         2  a/very/…\n");
  const std::string empty[kRowColumns] = {"s", "", "h", "1", "d", "1"};
  line.clear();
  AppendTableLine(line, empty, width);
  EXPECT_EQ(line, "s             h                 1  d                           1\n") << "no blanks after the last text";
}

}  // namespace

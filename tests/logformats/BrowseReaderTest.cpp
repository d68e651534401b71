#include "BrowseReader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "BrowseReference.h"
#include "ReaderHarness.h"
#include "Splitter.h"
#include "parsr.h"

namespace {

constexpr const char* kTime = "Fri Jan 04 10:20:30 2008";

std::string Line(const std::string& url, const std::string& host, const std::string& size,
                 const std::string& time = kTime) {
  return "\"" + url + "\"," + host + "," + size + ",\"" + time + "\"";
}

std::string ShowTime(const TimeInfo& t) {
  char buf[64];
  snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return buf;
}

// Runs ParseBrowseLine once over a file holding text.
struct LineResult {
  bool accepted = false;
  UrlInfo record;
  std::string error;
};

LineResult ParseOne(const std::string& text) {
  TempFile file(text, "browse.txt");
  CTParser parser;
  EXPECT_TRUE(parser.Open(file.path().c_str()));
  LineResult r;
  MyString error;
  r.accepted = ParseBrowseLine(r.record, parser, error);
  r.error = error.Text();
  return r;
}

// Reads text as a browse log, answering questions from answers.
struct Loaded {
  std::vector<UrlInfo> records;
  std::vector<QuestionScript::Asked> asked;
  OperationProbe probe;
};

Loaded Load(const std::string& text, std::deque<int> answers = {}, int stopAfter = 0, int abortAt = 0,
            uint32_t periodMs = 700) {
  TempFile file(text, "browse.txt");
  QuestionScript script(std::move(answers));
  ReaderRun run = RunReader(ReadBrowseLog, file.path(), stopAfter, abortAt, periodMs);
  return Loaded{run.records, script.asked(), run.probe};
}

TEST(ParseBrowseTimeTest, ReadsTheFieldsWithoutRangeChecks) {
  struct Row {
    const char* text;
    const char* want;  // null: not a time
  } rows[] = {
      {"Fri Jan 04 10:20:30 2008", "2008-01-04 10:20:30"},
      {"Fri Jan  4 10:20:30 2008", "2008-01-04 10:20:30"},  // day with a leading blank
      {"fri JAN 04 10:20:30 2008", "2008-01-04 10:20:30"},  // names in any case
      {"Mon Dec 31 23:59:59 1999", "1999-12-31 23:59:59"},  // a weekday that does not fit
      {"Sat Feb 99 99:99:99 9999", "9999-02-99 99:99:99"},  // no range checks
      {"Sun Mar -1 +2:03:04 2008", "2008-03-65535 02:03:04"},
      {"Fri Jan 04 10:20:30\t2008", "2008-01-04 10:20:30"},
      {"Fri Jan 04 10:20:30 08  ", "0008-01-04 10:20:30"},
      {"Fri Jan  04 10:20:30 2008", nullptr},  // 25 characters
      {"Fri Jan 4 10:20:30 2008", nullptr},    // 23 characters
      {"Fry Jan 04 10:20:30 2008", nullptr},
      {"Fri Jam 04 10:20:30 2008", nullptr},
      {"FriXJan 04 10:20:30 2008", nullptr},
      {"Fri Jan 04 10-20:30 2008", nullptr},
      {"Fri Jan 04 10 :20:30 208", nullptr},  // no blank before a literal colon
      {"Fri Jan 04 10:20:30 yyyy", nullptr},
      {"", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    UrlInfo r;
    r.time.year = 1;  // untouched when the text is not a time
    bool ok = ParseBrowseTime(r, row.text);
    EXPECT_EQ(ok, row.want != nullptr);
    if (row.want)
      EXPECT_EQ(ShowTime(r.time), row.want);
    else
      EXPECT_EQ(ShowTime(r.time), "0001-00-00 00:00:00");
  }
}

// The hand-written number scan must accept and fill exactly what sscanf does.
TEST(ParseBrowseTimeTest, AgreesWithSscanfOnMutatedTexts) {
  std::mt19937 rng(20080104);
  const std::string alphabet = "0123456789 \t:+-x\n";
  const char* seeds[] = {"Fri Jan 04 10:20:30 2008", "sun dec  1 00:00:00 1970", "Tue Sep 9 7:5:3 12345678"};
  int accepted = 0;
  for (int i = 0; i < 200000; ++i) {
    std::string s = seeds[i % 3];
    int edits = 1 + int(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      size_t pos = 8 + rng() % (s.size() - 7);  // the names stay, the numbers change
      char c = alphabet[rng() % alphabet.size()];
      switch (rng() % 4) {
        case 0:
          s.insert(pos, 1, c);
          break;
        case 1:
          if (pos < s.size()) s.erase(pos, 1);
          break;
        default:
          if (pos < s.size()) s[pos] = c;
          break;
      }
    }
    if (s.size() > 24) s.resize(24);  // mostly 24 long, so the scan itself is tested
    UrlInfo mine, ref;
    bool a = ParseBrowseTime(mine, s.c_str());
    bool b = BrowseRefTime(s.c_str(), ref.time);
    ASSERT_EQ(a, b) << "[" << s << "]";
    if (a) {
      ++accepted;
      ASSERT_EQ(ShowTime(mine.time), ShowTime(ref.time)) << "[" << s << "]";
    }
  }
  EXPECT_GT(accepted, 10000);  // both outcomes were exercised
  EXPECT_LT(accepted, 190000);
}

TEST(ParseBrowseLineTest, CutsTheUrlIntoSiteAndPath) {
  struct Row {
    const char* url;
    bool accepted;
    const char* site;
    const char* path;
  } rows[] = {
      {"srv/dir/a.html", true, "srv", "dir/a.html"},
      {"http://srv/dir/a.html", true, "srv", "dir/a.html"},
      {"ftp://srv/dir/a.html", true, "srv", "dir/a.html"},
      {"http:\\\\srv/x", true, "srv", "x"},
      {"http://10.1.2.3/x", true, ".1.2.3", "x"},  // digits after a scheme go too
      {"https://srv/x", true, "https", "/srv/x"},  // not a scheme it knows
      {"srv:8080/x", true, "srv", "x"},
      {"http://srv:8080/a:b", true, "srv", "a:b"},
      {"srv/", false, "", ""},
      {"srv", false, "", ""},
      {"http://", false, "", ""},
      {"http://123", false, "", ""},
      {"*/x", false, "", ""},
      {"/x", false, "", ""},
      {":80/x", false, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    LineResult r = ParseOne(Line(row.url, "10.0.0.5", "1234") + "\n");
    EXPECT_EQ(r.accepted, row.accepted);
    EXPECT_EQ(r.error, "");  // dropped lines are dropped silently
    if (!row.accepted) continue;
    EXPECT_STREQ(r.record.site.Text(), row.site);
    EXPECT_STREQ(r.record.url.Text(), row.path);
    EXPECT_STREQ(r.record.host.Text(), "10.0.0.5");
    EXPECT_EQ(r.record.size, 1234);
    EXPECT_EQ(ShowTime(r.record.time), "2008-01-04 10:20:30");
  }
}

TEST(ParseBrowseLineTest, HostAndSizeFields) {
  struct Row {
    const char* host;
    const char* size;
    bool accepted;
    const char* wantHost;
    int64_t wantSize;
  } rows[] = {
      {"10.0.0.5", "1234", true, "10.0.0.5", 1234},
      {" 10.0.0.5 ", "1234", true, " 10.0.0.5 ", 1234},  // taken as it is
      {"", "1", true, "", 1},
      {"0.0.0.0", "1234", false, "", 0},
      {"0.0.0.0 ", "1234", true, "0.0.0.0 ", 1234},  // whole text compared
      {"h", "0", false, "", 0},
      {"h", "abc", false, "", 0},  // not a number reads as 0
      {"h", "-5", true, "h", -5},
      {"h", " 12kb", true, "h", 12},
      {"h", "3221225472", true, "h", 3221225472LL},  // 3 GiB is not wrapped
      {"h", "99999999999999999999", true, "h", INT64_MAX},
      {"h", "-99999999999999999999", true, "h", INT64_MIN},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.host) + "|" + row.size);
    LineResult r = ParseOne(Line("srv/x", row.host, row.size));
    EXPECT_EQ(r.accepted, row.accepted);
    EXPECT_EQ(r.error, "");
    if (!row.accepted) continue;
    EXPECT_STREQ(r.record.host.Text(), row.wantHost);
    EXPECT_EQ(r.record.size, row.wantSize);
  }
}

TEST(ParseBrowseLineTest, BlanksAndCommentsAroundTheQuotedFields) {
  const char* texts[] = {
      "  \"srv/x\" ,h,5,  \"Fri Jan 04 10:20:30 2008\"",
      "\"srv/x\"/*c*/,h,5,/* two\nlines */\"Fri Jan 04 10:20:30 2008\"",
      "\"srv/x\",h,5,\"Fri Jan 04 10:20:30 2008\"",  // no line end at the end of the input
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    LineResult r = ParseOne(text);
    EXPECT_TRUE(r.accepted) << r.error;
    EXPECT_STREQ(r.record.site.Text(), "srv");
    EXPECT_EQ(r.record.size, 5);
  }
}

TEST(ParseBrowseLineTest, MalformedLinesAreReportedWithLineAndColumn) {
  struct Row {
    const char* text;
    const char* error;
  } rows[] = {
      {"\"srv/x\",10.0.0.5\nnext", "Error: \"The end of part not found in string\"\nIn file line: 1\nIn file pos: 17\n"},
      {"\"srv/x", "Error: \"The end of part not found in string\"\nIn file line: 1\nIn file pos: 7\n"},
      {"\"srv/x\";h,1,\"t\"", "Error: \"Expected \",\"\"\nIn file line: 1\nIn file pos: 9\n"},
      {"\"srv/x\",h,1,Fri", "Error: \"Expected \"\"\"\"\nIn file line: 1\nIn file pos: 14\n"},
      {"\"srv/x\",h,1,\"Fri Jan  04 10:20:30 2008\"",
       "Error: \"The string [Fri Jan  04 10:20:30 2008] is not valid time string\"\nIn file line: 1\n"
       "In file pos: 40\n"},
      {"\"srv/x\",h,1,/* open", "Error: \"End of file reached, but \"*/\" expected\"\nIn file line: 1\n"
                               "In file pos: 20\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    LineResult r = ParseOne(row.text);
    EXPECT_FALSE(r.accepted);
    EXPECT_EQ(r.error, row.error);
  }
}

TEST(ParseBrowseLineTest, LongFieldsAreCutNeverDroppedAndTheUrlIsKeptWhole) {
  std::string site(kSiteCapacity - 1, 's');
  std::string path(kUrlCapacity + 5000, 'p');
  std::string host(kHostCapacity + 50, 'h');
  struct Row {
    std::string url;
    std::string host;
    std::string wantSite, wantPath, wantHost;
  } rows[] = {
      // As much as the record holds, with a scheme in front, arrives whole.
      {"http://" + site + ":8080/" + path, "h", site, path, "h"},
      {site + "ZZ/" + path + "QQ", host, site, path + "QQ", host.substr(0, kHostCapacity - 1)},
      // Far beyond what the site and host hold: read to the end and cut; the url whole.
      {"srv/" + std::string(20000, 'u'), std::string(5000, 'x'), "srv", std::string(20000, 'u'),
       std::string(kHostCapacity - 1, 'x')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url.size());
    LineResult r = ParseOne(Line(row.url, row.host, "7") + "\n");
    ASSERT_TRUE(r.accepted) << r.error;
    EXPECT_EQ(r.record.site.Text(), row.wantSite);
    EXPECT_EQ(r.record.url.Text(), row.wantPath);
    EXPECT_EQ(r.record.host.Text(), row.wantHost);
    EXPECT_EQ(ShowTime(r.record.time), "2008-01-04 10:20:30");
  }
}

TEST(ReadBrowseLogTest, ReadsRecordsAndPassesOverEverythingElse) {
  std::string text =
      "URL,Client,Size,Time\r\n"
      "// a comment line\r\n"
      "\r\n"
      "   \r\n" +
      Line("http://a.example/one", "10.0.0.1", "100") + "\r\n" + "/* block\r\ncomment */\r\n" +
      Line("b.example/two", "10.0.0.2", "0") + "\r\n" +  // size 0: dropped
      Line("c.example/three", "10.0.0.3", "300", "Sat Feb 29 23:59:59 2008") + ",\"trailing\",\"x/y\"\r\n" +
      Line("d.example/four", "10.0.0.4", "4000000000", "tue mar 04 01:02:03 2008");  // no line end
  Loaded l = Load(text);
  EXPECT_TRUE(l.asked.empty());
  ASSERT_EQ(l.records.size(), 3u);
  EXPECT_STREQ(l.records[0].site.Text(), "a.example");
  EXPECT_STREQ(l.records[0].url.Text(), "one");
  EXPECT_STREQ(l.records[0].host.Text(), "10.0.0.1");
  EXPECT_EQ(l.records[0].size, 100);
  EXPECT_STREQ(l.records[1].site.Text(), "c.example");
  EXPECT_EQ(ShowTime(l.records[1].time), "2008-02-29 23:59:59");
  EXPECT_STREQ(l.records[2].url.Text(), "four");
  EXPECT_EQ(l.records[2].size, 4000000000LL);
  EXPECT_EQ(ShowTime(l.records[2].time), "2008-03-04 01:02:03");
  EXPECT_EQ(l.probe.abortButton, std::vector<bool>{true});
}

TEST(ReadBrowseLogTest, ErrorQuestionAnswers) {
  const std::string good1 = Line("a/1", "h1", "1");
  const std::string bad1 = "\"b/2\",h2";
  const std::string good2 = Line("c/3", "h3", "3");
  const std::string bad2 = Line("d/4", "h4", "4", "not a time");
  const std::string good3 = Line("e/5", "h5", "5");
  const std::string text = good1 + "\n" + bad1 + "\n" + good2 + "\n" + bad2 + "\n" + good3 + "\n";
  struct Row {
    const char* name;
    std::deque<int> answers;
    size_t records;
    size_t questions;
  } rows[] = {
      {"Yes aborts the file", {qaYes}, 1, 1},
      {"No ignores one error", {qaNo, qaNo}, 3, 2},
      {"Cancel ignores all further errors", {qaCancel}, 3, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Loaded l = Load(text, row.answers);
    EXPECT_EQ(l.records.size(), row.records);
    ASSERT_EQ(l.asked.size(), row.questions);
    EXPECT_EQ(l.asked[0].text,
              "Loaded: 1 items, error: Error: \"The end of part not found in string\"\nIn file line: 2\n"
              "In file pos: 9\n\n\nWhat you wana do ?\nYES: Abort loading file\nNO: Ignore current error\n"
              "CANCEL: Ignore all errors in this file\n");
    EXPECT_EQ(l.asked[0].captionId, kCaptionQuestion);
    EXPECT_EQ(l.asked[0].style & kBoxButtonMask, kBoxAskYesNoCancel & kBoxButtonMask);
    if (row.questions > 1) {
      EXPECT_NE(l.asked[1].text.find("Loaded: 2 items, error: Error: \"The string [not a time] is not valid time "
                                     "string\"\nIn file line: 4\n"),
                std::string::npos)
          << l.asked[1].text;
    }
  }
}

TEST(ReadBrowseLogTest, TheLineAfterAnUnterminatedFieldIsStillARecord) {
  Loaded l = Load("\"a/1\",h1,1,\"Fri Jan 04 10:20:30 2008\n" + Line("b/2", "h2", "2") + "\n", {qaNo});
  ASSERT_EQ(l.asked.size(), 1u);
  ASSERT_EQ(l.records.size(), 1u);
  EXPECT_STREQ(l.records[0].site.Text(), "b");
}

TEST(ReadBrowseLogTest, UnterminatedBlockCommentIsReportedAndEndsTheFile) {
  Loaded l = Load(Line("a/1", "h", "1") + "\n/* never closed\n" + Line("b/2", "h", "2") + "\n", {qaNo});
  EXPECT_EQ(l.records.size(), 1u);
  ASSERT_EQ(l.asked.size(), 1u);
  EXPECT_NE(l.asked[0].text.find("End of file reached, but \"*/\" expected"), std::string::npos);
}

TEST(ReadBrowseLogTest, CallbackAndAbortStopTheReader) {
  std::string text;
  for (int i = 0; i < 5; ++i) text += Line("s/" + std::to_string(i), "h", "1") + "\n";

  Loaded stopped = Load(text, {}, /*stopAfter=*/1);
  EXPECT_EQ(stopped.records.size(), 1u);

  // Abort pressed before the third line: Yes stops, No goes on.
  Loaded yes = Load(text, {qaYes}, 0, /*abortAt=*/3);
  EXPECT_EQ(yes.records.size(), 2u);
  ASSERT_EQ(yes.asked.size(), 1u);
  EXPECT_EQ(yes.asked[0].text, "Terminate loading?");
  EXPECT_EQ(yes.asked[0].style & kBoxButtonMask, kBoxAskYesNo & kBoxButtonMask);

  Loaded no = Load(text, {qaNo}, 0, 3);
  EXPECT_EQ(no.records.size(), 5u);
  EXPECT_EQ(no.probe.abortChecks, 5);
}

TEST(ReadBrowseLogTest, ProgressAndMessagePumpPerLine) {
  PumpCounter pumps;
  const std::string text = "// c\n" + Line("a/1", "h", "1") + "\n" + Line("b/2", "h", "2") + "\n";
  Loaded l = Load(text, {}, 0, 0, 0);
  EXPECT_EQ(pumps.count(), 3);  // every line, the comment line too
  ASSERT_EQ(l.probe.texts.size(), 3u);
  EXPECT_NE(l.probe.texts[1].find("]...\n\nLoaded: 0\nFile line: 2\nLines: 1 read, 0 accepted, 1 skipped"),
            std::string::npos)
      << l.probe.texts[1];
  EXPECT_NE(l.probe.texts[2].find("]...\n\nLoaded: 1\nFile line: 3\nLines: 2 read, 1 accepted"), std::string::npos)
      << l.probe.texts[2];
  EXPECT_EQ(l.probe.texts[0].rfind("Loading [", 0), 0u);
  // The position in the file, after each line.
  const int first = int(5 * 100 / text.size()), second = int((text.size() - Line("b/2", "h", "2").size() - 1) * 100 / text.size());
  EXPECT_EQ(l.probe.percents, (std::vector<int>{first, second, 100}));
}

TEST(ReadBrowseLogTest, UnopenableFileIsReportedOnce) {
  QuestionScript script;
  ReaderRun run = RunReader(ReadBrowseLog, "/nonexistent-dir/browse.txt");
  EXPECT_TRUE(run.records.empty());
  ASSERT_EQ(script.asked().size(), 1u);
  EXPECT_EQ(script.asked()[0].text, "Can not load \"/nonexistent-dir/browse.txt\" file\nError: No such file or directory");
  EXPECT_EQ(script.asked()[0].captionId, kCaptionError);
}

// Random damage to a valid log must never crash the reader; whatever it
// accepts must still be a well-formed record, and one that the browse writer
// writes so that it reads back the same.
TEST(ReadBrowseLogTest, MutatedLogsKeepTheRecordInvariants) {
  std::mt19937 rng(4242);
  const char* urls[] = {"http://www.example.com/index.html", "ftp://10.2.3.4/pub/file.tgz", "srv:81/a/b?c=d",
                        "https://secure.example/x", "http://http/x"};
  const std::string noise = "\",/*\\:\r\n 0-9aZ\t";
  int totalRecords = 0;
  int roundTrips = 0;
  for (int round = 0; round < 300; ++round) {
    std::string text;
    int lines = 1 + int(rng() % 20);
    for (int i = 0; i < lines; ++i) {
      char time[32];
      snprintf(time, sizeof time, "Fri Jan %02d %02d:%02d:%02d 2008", 1 + int(rng() % 28), int(rng() % 24),
               int(rng() % 60), int(rng() % 60));
      text += Line(urls[rng() % 5], "10.0.0." + std::to_string(rng() % 255), std::to_string(1 + rng() % 99999),
                   time) +
              (rng() % 5 ? "\n" : "\r\n");
    }
    int edits = 1 + int(rng() % 8);
    for (int e = 0; e < edits && !text.empty(); ++e) {
      size_t pos = rng() % text.size();
      char c = rng() % 3 ? noise[rng() % noise.size()] : char(rng() % 256);
      switch (rng() % 3) {
        case 0:
          text.insert(pos, 1, c);
          break;
        case 1:
          text.erase(pos, 1 + rng() % 10);
          break;
        default:
          text[pos] = c;
          break;
      }
    }
    SCOPED_TRACE(text);
    std::deque<int> answers(64, qaNo);
    Loaded l = Load(text, answers);
    ASSERT_LE(l.records.size(), size_t(lines + edits));
    totalRecords += int(l.records.size());
    std::string written;
    std::vector<UrlInfo> want;
    for (const UrlInfo& r : l.records) {
      const char* fault = BrowseRecordFault(r);
      ASSERT_EQ(fault, nullptr) << fault;
      if (!BrowseLineRoundTrips(r)) continue;
      char line[4096];
      FormatBrowseLine(line, sizeof line, r);
      written += line;
      want.push_back(r);
    }
    Loaded back = Load(written);
    EXPECT_TRUE(back.asked.empty());
    ASSERT_EQ(back.records.size(), want.size()) << written;
    for (size_t i = 0; i < want.size(); ++i) ASSERT_TRUE(SameBrowseRecord(back.records[i], want[i])) << written;
    roundTrips += int(want.size());
  }
  EXPECT_GT(totalRecords, 1000);  // damage is local: most lines still load
  EXPECT_GT(roundTrips, 1000);
}

}  // namespace

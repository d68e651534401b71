#include "Options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr OptionSpec kOptions[] = {
    {"by", "KEY", "one row per KEY"},
    {"csv", nullptr, "CSV"},
    {"human", nullptr, "sizes in units"},
    {"out", "DIR", "the folder", true},
    {"style", "S", "", false, true},
};

Args Parse(std::vector<std::string> words, bool singleDash = false) {
  std::vector<char*> argv;
  static char program[] = "qrlog";
  argv.push_back(program);
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return ParseOptions(int(argv.size()) - 1, argv.data(), 1, kOptions, singleDash);
}

TEST(Options, ValuesFlagsAndFilesInOrder) {
  Args a = Parse({"f1", "--by", "site", "--csv", "-", "--out=d", "--", "--human", "-c"});
  EXPECT_EQ(a.error, "");
  EXPECT_FALSE(a.help);
  EXPECT_EQ(a.values, (std::map<std::string, std::string>{{"by", "site"}, {"csv", ""}, {"out", "d"}}));
  EXPECT_EQ(a.files, (std::vector<std::string>{"f1", "-", "--human", "-c"}));
  // A unique start of a name stands for it.
  EXPECT_EQ(Parse({"--hu", "--o", "x"}).values, (std::map<std::string, std::string>{{"human", ""}, {"out", "x"}}));
  // The window's single dash, and Qt's options only by their whole names.
  Args qt = Parse({"-style", "fusion", "-csv", "a.log"}, true);
  EXPECT_EQ(qt.error, "");
  EXPECT_EQ(qt.values, (std::map<std::string, std::string>{{"style", "fusion"}, {"csv", ""}}));
  EXPECT_EQ(qt.files, (std::vector<std::string>{"a.log"}));
  EXPECT_EQ(Parse({"-sty", "fusion"}, true).error, "unknown option -sty");
  // A single dash takes no short forms of the long names.
  EXPECT_EQ(Parse({"-c"}, true).error, "unknown option -c");
  EXPECT_EQ(Parse({"-o", "x"}, true).error, "unknown option -o");
  EXPECT_EQ(Parse({"-hum"}, true).error, "unknown option -hum");
  EXPECT_TRUE(Parse({"-h"}, true).help);
  EXPECT_TRUE(Parse({"-help"}, true).help);
}

TEST(Options, HelpStopsTheReading) {
  for (const char* help : {"-h", "--help", "--he"}) {
    SCOPED_TRACE(help);
    Args a = Parse({"--csv", help, "--nonsense"});
    EXPECT_TRUE(a.help);
    EXPECT_EQ(a.error, "");
  }
}

TEST(Options, WhatIsWrongWithACommandLine) {
  struct Case {
    std::vector<std::string> words;
    const char* error;
  } cases[] = {
      {{"--by"}, "option --by needs a value"},
      {{"--csv=1"}, "option --csv takes no value"},
      {{"--by", "a", "--by=b"}, "option --by given twice"},
      {{"--verbose"}, "unknown option --verbose"},
      {{"--cvs"}, "unknown option --cvs (did you mean --csv?)"},
      {{"--hlep"}, "unknown option --hlep (did you mean --help?)"},
      {{"--h"}, "option --h is ambiguous: --human, --help"},
      {{"-c"}, "unknown option -c"},
      {{"--sty", "x"}, "unknown option --sty"},  // Qt's options only by their whole names
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Args a = Parse(c.words);
    EXPECT_EQ(a.error, c.error);
  }
}

TEST(Options, ClosestName) {
  constexpr const char* kNames[] = {"split", "summary", "help", "version"};
  struct Case {
    const char* word;
    const char* name;
  } cases[] = {
      {"sumary", "summary"}, {"summray", "summary"}, {"SUMMARY", "summary"}, {"spilt", "split"},
      {"slpit", "split"},    {"sum", "summary"},     {"spl", "split"},        {"s", nullptr},
      {"merge", nullptr},    {"access.log", nullptr}, {"hepl", "help"},      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    const char* name = ClosestName(c.word, kNames);
    EXPECT_STREQ(name ? name : "(none)", c.name ? c.name : "(none)");
  }
}

TEST(Options, UsageAndHelpFromTheTable) {
  EXPECT_EQ(SynopsisText("usage: qrlog x", kOptions, "FILE...", 15, 60),
            "usage: qrlog x [--by KEY] [--csv] [--human] --out DIR\n"
            "               FILE...\n");
  EXPECT_EQ(OptionsHelpText(kOptions),
            "  --by KEY                one row per KEY\n"
            "  --csv                   CSV\n"
            "  --human                 sizes in units\n"
            "  --out DIR               the folder\n");
}

}  // namespace

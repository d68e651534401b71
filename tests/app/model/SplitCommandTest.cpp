#include "SplitCommand.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Errors.h"
#include "PLog.h"
#include "Questions.h"
#include "SquidReader.h"
#include "ZCfgStorage.h"
#include "ZConfig.h"

namespace fs = std::filesystem;

namespace {

// Answers the questions from a list (a question past its end is a failure)
// and the error boxes with OK; keeps what was shown and runs beforeAnswer,
// when set, before each answer.
class Script {
 public:
  struct Box {
    std::string text;
    uint32_t style;
  };
  explicit Script(std::deque<int> answers) : answers_(std::move(answers)) {
    previous_ = SetQuestionHandler(&Script::Answer, this);
  }
  ~Script() { SetQuestionHandler(previous_.handler, previous_.data); }
  Script(const Script&) = delete;
  Script& operator=(const Script&) = delete;

  const std::vector<Box>& boxes() const { return boxes_; }
  std::function<void(const QuestionBox&)> beforeAnswer;

 private:
  static int Answer(void* data, const QuestionBox& box) {
    auto* self = static_cast<Script*>(data);
    self->boxes_.push_back({box.text, box.style});
    if (self->beforeAnswer) self->beforeAnswer(box);
    if ((box.style & kBoxButtonMask) == (kBoxErrorOk & kBoxButtonMask)) return qaOk;
    if (self->answers_.empty()) {
      ADD_FAILURE() << "unexpected box: " << box.text;
      return qaNo;
    }
    int a = self->answers_.front();
    self->answers_.pop_front();
    return a;
  }
  std::deque<int> answers_;
  std::vector<Box> boxes_;
  QuestionHook previous_;
};

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Five browse records: three on 4 January 2008, two on 5 January.
constexpr const char* kBrowseSource =
    "\"srv/a.html\",10.0.0.5,100,\"Fri Jan 04 10:20:30 2008\"\n"
    "\"srv/b.html\",10.0.0.6,200,\"Fri Jan 04 11:20:30 2008\"\n"
    "\"other/c\",10.0.0.5,300,\"Fri Jan 04 12:00:00 2008\"\n"
    "\"srv/a.html\",10.0.0.5,400,\"Sat Jan 05 09:00:00 2008\"\n"
    "\"srv/d\",10.0.0.7,500,\"Sat Jan 05 23:59:59 2008\"\n";

class SplitRun : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qrlog-split-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    fs::create_directory(root / "out");
    job.source = (root / "browse-src.txt").string();
    job.sourceFormat = kFormatKorvane;
    job.outDir = (root / "out").string();
    job.period = spDays;
    job.outputFormat = sfBrowse;
    WriteSource(kBrowseSource);
  }
  void TearDown() override { fs::remove_all(root); }

  void WriteSource(const std::string& text) { std::ofstream(job.source, std::ios::binary) << text; }

  // The split command as the window runs it once its dialogs have chosen.
  SplitEnd Split(SplitOutcome& outcome) { return SplitLogFile(nullptr, job, &outcome); }

  fs::path root;
  SplitJob job;
};

TEST_F(SplitRun, CompleteSplitOffersDeletionAndKeepsTheSourceOnNo) {
  Script script({qaNo});
  SplitOutcome outcome;
  EXPECT_EQ(Split(outcome), seKept);
  EXPECT_EQ(outcome.files, 2);
  EXPECT_EQ(outcome.records, 5);
  EXPECT_TRUE(outcome.Complete());
  ASSERT_EQ(script.boxes().size(), 1u);
  EXPECT_EQ(script.boxes()[0].text, "File \"" + job.source + "\" processed successfully.\nCreated 2 output files in \"" +
                                        job.outDir + "\" directory.\n\nDo you wish to delete source file?");
  EXPECT_EQ(script.boxes()[0].style & kBoxButtonMask, kBoxAskYesNo & kBoxButtonMask);
  EXPECT_TRUE(fs::exists(job.source));
  EXPECT_EQ(Entries(job.outDir), (std::vector<std::string>{"browse-Jan-04-2008.txt", "browse-Jan-05-2008.txt"}));
  EXPECT_EQ(Slurp(fs::path(job.outDir) / "browse-Jan-05-2008.txt"),
            "\"srv/a.html\",10.0.0.5,400,\"Sat Jan 05 09:00:00 2008\"\n"
            "\"srv/d\",10.0.0.7,500,\"Sat Jan 05 23:59:59 2008\"\n");
}

TEST_F(SplitRun, YesDeletesTheSourceAfterAllIsWritten) {
  Script script({qaYes});
  // The output files are complete when the question is asked.
  std::string day4;
  script.beforeAnswer = [&](const QuestionBox&) { day4 = Slurp(fs::path(job.outDir) / "browse-Jan-04-2008.txt"); };
  SplitOutcome outcome;
  EXPECT_EQ(Split(outcome), seDeleted);
  EXPECT_FALSE(fs::exists(job.source));
  EXPECT_EQ(std::count(day4.begin(), day4.end(), '\n'), 3);
}

TEST_F(SplitRun, AFailedDeletionIsReported) {
  Script script({qaYes});
  script.beforeAnswer = [&](const QuestionBox&) { fs::remove(job.source); };
  SplitOutcome outcome;
  EXPECT_EQ(Split(outcome), seDeleteFailed);
  ASSERT_EQ(script.boxes().size(), 2u);
  EXPECT_EQ(script.boxes()[1].text,
            "Error delete file:\nFile: \"" + job.source + "\"\nError: " + ErrorText(ENOENT));
  EXPECT_EQ(script.boxes()[1].style & kBoxButtonMask, kBoxErrorOk & kBoxButtonMask);
}

// Every way of losing records: the source stays and no deletion is offered.
TEST_F(SplitRun, LostRecordsKeepTheSourceAndSaySo) {
  struct Case {
    const char* name;
    std::deque<int> answers;  // the create question, then anything after it
    int64_t lost;
    bool stopped;
    int files;
  } cases[] = {
      // Yes: ignore the file; the two records of 5 January are dropped.
      {"ignore the file", {qaYes}, 2, false, 2},
      // No: ignore all create errors; the same records are dropped.
      {"ignore all", {qaNo}, 2, false, 2},
      // Cancel: the split ends at the first record of 5 January.
      {"cancel", {qaCancel}, 1, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(job.outDir);
    fs::create_directories(fs::path(job.outDir) / "browse-Jan-05-2008.txt");  // a folder in the file's way
    Script script(c.answers);
    SplitOutcome outcome;
    EXPECT_EQ(Split(outcome), seIncomplete);
    EXPECT_EQ(outcome.lost, c.lost);
    EXPECT_EQ(outcome.stopped, c.stopped);
    EXPECT_EQ(outcome.files, c.files);
    EXPECT_TRUE(fs::exists(job.source));
    ASSERT_EQ(script.boxes().size(), 2u);
    EXPECT_EQ(script.boxes()[0].text.rfind("Can not create file", 0), 0u);
    const std::string& last = script.boxes()[1].text;
    EXPECT_EQ(script.boxes()[1].style & kBoxButtonMask, kBoxErrorOk & kBoxButtonMask);
    EXPECT_EQ(last.rfind("File \"" + job.source + "\" was not split completely.\nCreated 2 output files", 0), 0u)
        << last;
    EXPECT_NE(last.find(std::to_string(c.lost) + (c.lost == 1 ? " line was" : " lines were") + " not written."),
              std::string::npos)
        << last;
    EXPECT_EQ(last.find("stopped before the end") != std::string::npos, c.stopped) << last;
    EXPECT_NE(last.find("The source file is kept."), std::string::npos);
    EXPECT_EQ(last.find("delete"), std::string::npos);
    EXPECT_EQ(std::count(last.begin(), last.end(), '?'), 0);
    // What could be written was written.
    std::string day4 = Slurp(fs::path(job.outDir) / "browse-Jan-04-2008.txt");
    EXPECT_EQ(std::count(day4.begin(), day4.end(), '\n'), 3);
  }
}

// Stops of the reader itself: the user's abort, or the browse reader's
// "Abort loading file" on a bad line. Answers that go on leave the split complete.
TEST_F(SplitRun, ReaderStopsCountAsIncomplete) {
  struct Case {
    const char* name;
    int abortAt;           // the abort poll that answers true (0: never)
    bool badLine;          // a malformed line after the second record
    std::deque<int> answers;
    bool stopped;
    int64_t records;
  } cases[] = {
      {"abort confirmed", 3, false, {qaYes}, true, 2},
      {"abort withdrawn", 3, false, {qaNo, qaNo}, false, 5},
      {"bad line: abort loading", 0, true, {qaYes}, true, 2},
      {"bad line: ignore it", 0, true, {qaNo, qaNo}, false, 5},
      {"bad line: ignore all", 0, true, {qaCancel, qaNo}, false, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(job.outDir);
    fs::create_directory(job.outDir);
    std::string source = kBrowseSource;
    if (c.badLine) source.insert(source.find("\"other/c\""), "\"srv/x\",10.0.0.1,5,\"Fri Jan  04 10:20:30 2008\"\n");
    WriteSource(source);

    Script script(c.answers);
    int polls = 0;
    std::pair<int*, int> abort{&polls, c.abortAt};
    ZOperation operation;
    operation.SetAbortCheckHandler(
        [](void* d) {
          auto* a = static_cast<std::pair<int*, int>*>(d);
          return ++*a->first == a->second;
        },
        &abort);
    SplitOutcome outcome = RunSplit(nullptr, operation, job);
    EXPECT_EQ(outcome.stopped, c.stopped);
    EXPECT_EQ(outcome.records, c.records);
    EXPECT_EQ(outcome.lost, 0);
    SplitEnd end = FinishSplit(nullptr, job, outcome);
    EXPECT_EQ(end, c.stopped ? seIncomplete : seKept);
    EXPECT_TRUE(fs::exists(job.source));
    ASSERT_FALSE(script.boxes().empty());
    const std::string& last = script.boxes().back().text;
    EXPECT_EQ(last.find("Do you wish to delete source file?") != std::string::npos, !c.stopped) << last;
  }
}

TEST_F(SplitRun, NothingHandedOverSaysNothingMore) {
  Script script({});
  job.source = (root / "missing.txt").string();
  SplitOutcome outcome;
  EXPECT_EQ(Split(outcome), seNothing);
  EXPECT_EQ(outcome.files, 0);
  // Only the reader's own report.
  ASSERT_EQ(script.boxes().size(), 1u);
  EXPECT_EQ(script.boxes()[0].text, "Can not load \"" + job.source + "\" file\nError: No such file or directory");
  EXPECT_TRUE(Entries(job.outDir).empty());
}

TEST_F(SplitRun, SquidSourceToBrowseFilesByMonth) {
  setenv("TZ", "UTC", 1);
  tzset();
  job.source = (root / "access.log").string();
  job.sourceFormat = kFormatSquid;
  job.period = spMonths;
  // 2008-01-04 10:20:30 and 2008-02-01 00:00:00 UTC.
  WriteSource(
      "1199442030.123 5 10.0.0.5 TCP_MISS/200 1234 GET http://srv/dir/a.html - DIRECT/1.2.3.4 text/html\n"
      "1201824000.000 5 10.0.0.6 TCP_MISS/200 99 GET http://srv/b - DIRECT/1.2.3.4 text/html\n");
  Script script({qaNo});
  SplitOutcome outcome;
  EXPECT_EQ(Split(outcome), seKept);
  unsetenv("TZ");
  tzset();
  EXPECT_EQ(Entries(job.outDir), (std::vector<std::string>{"browse-Feb-2008.txt", "browse-Jan-2008.txt"}));
  EXPECT_EQ(Slurp(fs::path(job.outDir) / "browse-Jan-2008.txt"),
            "\"srv/dir/a.html\",10.0.0.5,1234,\"Fri Jan 04 10:20:30 2008\"\n");
}

TEST(SplitPaths, FoldersOfChosenNames) {
  struct Case {
    const char* chosen;
    const char* folder;  // PathFolder
    const char* split;   // SplitFolderOf
  } cases[] = {
      {"/var/log/squid/access.log", "/var/log/squid/", "/var/log/squid"},
      {"out/x.txt", "out/", "out"},
      {"x.txt", "", "."},
      {"/x.txt", "/", "/"},
      {"", "", "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    EXPECT_EQ(PathFolder(c.chosen), c.folder);
    EXPECT_EQ(SplitFolderOf(c.chosen), c.split);
  }
  EXPECT_EQ(FormatOfFilterIndex(1), kFormatKorvane);
  EXPECT_EQ(FormatOfFilterIndex(2), kFormatSquid);
  EXPECT_EQ(FormatOfFilterIndex(0), kFormatKorvane);
  EXPECT_EQ(FormatOfFilterIndex(3), kFormatSquidCombined);
  EXPECT_EQ(FormatOfFilterIndex(7), kLogFormatCount - 1);
}

}  // namespace

namespace {

class SplitLines : public SplitRun {};

// A conversion that leaves lines behind says how many and keeps the source.
TEST_F(SplitLines, AConversionOffersDeletionOnlyWhenEveryLineWasConverted) {
  setenv("TZ", "UTC", 1);
  tzset();
  job.source = (root / "access.log").string();
  job.sourceFormat = -1;  // from the content
  job.outputFormat = sfBrowse;
  WriteSource(
      "1199442030.123 5 10.0.0.5 TCP_MISS/200 1234 GET http://srv/dir/a.html - DIRECT/1.2.3.4 text/html\n"
      "1199442031.000 5 10.0.0.5 TCP_HIT/200 99 GET http://srv/b - NONE/- text/html\n");
  {
    Script script({});
    SplitOutcome outcome;
    EXPECT_EQ(Split(outcome), seIncomplete);
    EXPECT_FALSE(outcome.verbatim);
    EXPECT_EQ(outcome.notConverted, 1);
    EXPECT_EQ(outcome.written, 1);
    ASSERT_EQ(script.boxes().size(), 1u);
    const std::string& text = script.boxes()[0].text;
    EXPECT_NE(text.find("1 line was not converted (2 read;"), std::string::npos) << text;
    EXPECT_NE(text.find("The source file is kept."), std::string::npos);
    EXPECT_EQ(text.find("delete"), std::string::npos);
  }
  // Every request counted: both lines convert, and deletion is offered.
  fs::remove_all(job.outDir);
  fs::create_directory(job.outDir);
  job.options.allRequests = true;
  {
    Script script({qaNo});
    SplitOutcome outcome;
    EXPECT_EQ(Split(outcome), seKept);
    EXPECT_EQ(outcome.notConverted, 0);
    ASSERT_EQ(script.boxes().size(), 1u);
    EXPECT_NE(script.boxes()[0].text.find("All 2 lines were converted.\n\nDo you wish to delete source file?"),
              std::string::npos)
        << script.boxes()[0].text;
  }
  unsetenv("TZ");
  tzset();
}

// The same format: lines copied as they are, whatever their hierarchy; a
// compressed source is split from its decompressed lines.
TEST_F(SplitLines, TheSameFormatCopiesEveryLineAlsoFromACompressedSource) {
  setenv("TZ", "UTC", 1);
  tzset();
  const std::string text =
      "1199442030.123 5 10.0.0.5 TCP_MISS/200 1234 GET http://srv/dir/a.html - DIRECT/1.2.3.4 text/html\n"
      "1199442031.000 5 10.0.0.5 TCP_HIT/200 99 GET http://srv/b - NONE/- text/html\n"
      "garbage\n";
  job.source = (root / "access.log.1.gz").string();
  job.sourceFormat = -1;
  job.outputFormat = sfSquid;
  FILE* gz = popen(("gzip -c > '" + job.source + "'").c_str(), "w");
  ASSERT_NE(gz, nullptr);
  fputs(text.c_str(), gz);
  ASSERT_EQ(pclose(gz), 0);
  Script script({qaYes});
  SplitOutcome outcome;
  EXPECT_EQ(Split(outcome), seDeleted);
  EXPECT_TRUE(outcome.verbatim);
  EXPECT_EQ(outcome.read.compression, cmGzip);
  EXPECT_EQ(outcome.written, 3);
  EXPECT_EQ(Slurp(fs::path(job.outDir) / "access.Jan-04-2008.log"), text.substr(0, text.find("garbage")));
  EXPECT_EQ(Slurp(fs::path(job.outDir) / "access.undated.log"), "garbage\n");
  EXPECT_FALSE(fs::exists(job.source));
  unsetenv("TZ");
  tzset();
}

// An aborted split says what it wrote; its files are complete and closed.
TEST_F(SplitLines, AnAbortSaysWhatWasWritten) {
  Script script({qaYes});
  ZOperation operation;
  int polls = 0;
  operation.SetAbortCheckHandler([](void* d) { return ++*static_cast<int*>(d) == 4; }, &polls);
  SplitOutcome outcome = RunSplit(nullptr, operation, job);
  EXPECT_TRUE(outcome.stopped);
  EXPECT_EQ(outcome.written, 3);
  EXPECT_EQ(WrittenText(outcome), "3 lines written, the last of 04-01-2008 12:00:00");
  EXPECT_EQ(Slurp(fs::path(job.outDir) / "browse-Jan-04-2008.txt"),
            std::string(kBrowseSource).substr(0, std::string(kBrowseSource).find("\"srv/a.html\",10.0.0.5,400")));
  Script closing({});
  EXPECT_EQ(FinishSplit(nullptr, job, outcome), seIncomplete);
  ASSERT_EQ(closing.boxes().size(), 1u);
  EXPECT_NE(closing.boxes()[0].text.find("3 lines written, the last of 04-01-2008 12:00:00."), std::string::npos)
      << closing.boxes()[0].text;
}

}  // namespace

namespace {

// The open dialog's filter no longer decides: a Squid log split with the
// browse filter chosen is read as what it is.
TEST_F(SplitRun, TheContentDecidesOverTheChosenFilter) {
  job.source = (root / "access.log").string();
  job.sourceFormat = kFormatKorvane;
  job.outputFormat = sfSquid;
  WriteSource("1199442030.123 5 10.0.0.5 TCP_MISS/200 1234 GET http://srv/a - DIRECT/1.2.3.4 text/html\n");
  Script script({qaNo});
  SplitOutcome outcome;
  EXPECT_EQ(Split(outcome), seKept);
  EXPECT_EQ(outcome.records, 1);
  EXPECT_EQ(outcome.read.format, kFormatSquid);
  EXPECT_TRUE(outcome.verbatim);
  // A file whose lines tell nothing is read with the chosen format.
  WriteSource("\n");
  Script quiet({});
  Split(outcome);
  EXPECT_EQ(outcome.read.format, kFormatKorvane);
}

}  // namespace

namespace {

// "Count every request" lives in the settings; a file from before it reads off.
TEST(ReadSettings, CountEveryRequestIsStoredAndOffInOlderFiles) {
  char pattern[] = "/tmp/qrlog-settings-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string file = std::string(pattern) + "/qrlog.zcfg";
  {
    ZTreeConfig* tree = CreateTreeConfig();
    tree->GetRoot()->CreateKey("IDE")->WriteUInt("SplitFormat", 1);
    ASSERT_TRUE(tree->Save(file.c_str()));
    DestroyTreeConfig(tree);
  }
  {
    ZCfgStorage storage;
    storage.SetFileName(file.c_str());
    ZStorageLink link;
    link.SetKeyPath("IDE");
    link.SetStorage(&storage);
    EXPECT_FALSE(StoredReadOptions(link).allRequests);
    ReadOptions on;
    on.allRequests = true;
    StoreReadOptions(link, on);
    ASSERT_TRUE(storage.Save());
  }
  ZCfgStorage storage;
  storage.SetFileName(file.c_str());
  ZStorageLink link;
  link.SetKeyPath("IDE");
  link.SetStorage(&storage);
  EXPECT_TRUE(StoredReadOptions(link).allRequests);
  EXPECT_EQ(link.ReadUInt("SplitFormat", 0), 1);
  fs::remove_all(pattern);
}

}  // namespace

namespace {

// Six native lines over two days, split in their own format.
class StoppedSplits : public SplitRun {
 protected:
  void SetUp() override {
    SplitRun::SetUp();
    setenv("TZ", "UTC", 1);
    tzset();
    job.source = (root / "access.log").string();
    job.sourceFormat = -1;
    job.outputFormat = sfSquid;
    for (int i = 0; i < 6; ++i)
      source_ += std::to_string(1199442030 + i * 43200) + ".000 5 10.0.0.5 TCP_MISS/200 " + std::to_string(i + 1) +
                 " GET http://srv/" + std::to_string(i) + " - DIRECT/1.2.3.4 text/html\n";
    WriteSource(source_);
    log_ = (root / "PLog.log").string();
    SetLogPath(log_);
  }
  void TearDown() override {
    SetLogPath("");
    unsetenv("TZ");
    tzset();
    SplitRun::TearDown();
  }
  // The split stopped by Abort at its poll number `at`.
  SplitOutcome Stopped(int at) {
    Script script({qaYes});  // "Terminate loading?"
    ZOperation operation;
    std::pair<int, int> polls{0, at};
    operation.SetAbortCheckHandler(
        [](void* d) {
          auto* p = static_cast<std::pair<int, int>*>(d);
          return ++p->first == p->second;
        },
        &polls);
    return RunSplit(nullptr, operation, job);
  }
  // Every output file, in name order, the note left out.
  std::string Written() {
    std::string text;
    for (const std::string& name : Entries(job.outDir))
      if (name != kStoppedSplitNote) text += Slurp(fs::path(job.outDir) / name);
    return text;
  }
  std::string source_, log_;
};

// Stopped (as SIGTERM stops the window's split): it says where, in its
// report and in the program log, and the same split again goes on from
// there, so that no line is written twice.
TEST_F(StoppedSplits, TheSameSplitGoesOnWhereTheStoppedOneStopped) {
  SplitOutcome first = Stopped(4);
  ASSERT_TRUE(first.stopped);
  EXPECT_TRUE(first.canResume);
  EXPECT_EQ(first.written, 3);
  EXPECT_TRUE(fs::exists(fs::path(job.outDir) / kStoppedSplitNote));
  const std::string where = "after 3 lines of \"" + job.source + "\"; split it into \"" + job.outDir +
                            "\" again to go on from there";
  EXPECT_EQ(StoppedText(job, first), where);
  EXPECT_NE(Slurp(log_).find("Split of \"" + job.source + "\" into \"" + job.outDir + "\" stopped before its end, " +
                             where + "; 3 lines written, the last of 05-01-2008 10:20:30"),
            std::string::npos)
      << Slurp(log_);
  {
    Script closing({});
    EXPECT_EQ(FinishSplit(nullptr, job, first), seIncomplete);
    ASSERT_EQ(closing.boxes().size(), 1u);
    EXPECT_NE(closing.boxes()[0].text.find("The split stopped before the end of the file, " + where + ".\n"),
              std::string::npos)
        << closing.boxes()[0].text;
  }
  EXPECT_EQ(Written(), source_.substr(0, source_.find("1199571630")));

  // Again: it goes on from the fourth line, and counts the whole source.
  Script script({qaNo});
  SplitOutcome second;
  EXPECT_EQ(Split(second), seKept);
  EXPECT_GT(second.resumedAt, 0);
  EXPECT_EQ(second.read.counts.read, 6);
  EXPECT_EQ(second.records, 6);
  EXPECT_EQ(second.written, 6);
  EXPECT_EQ(second.files, 3);
  EXPECT_TRUE(second.Complete());
  ASSERT_EQ(script.boxes().size(), 1u);
  EXPECT_NE(script.boxes()[0].text.find("It went on from where an earlier split of it stopped.\n"), std::string::npos);
  EXPECT_EQ(Written(), source_) << "each line once";
  EXPECT_FALSE(fs::exists(fs::path(job.outDir) / kStoppedSplitNote));
}

// Stopped twice: the note follows the last stop, and the third run finishes.
TEST_F(StoppedSplits, AResumedSplitThatStopsAgainGoesOnFromItsOwnStop) {
  Stopped(3);  // two lines written
  // The lines it passes over are polled too: two of them, two new lines, then Abort.
  SplitOutcome second = Stopped(5);
  EXPECT_TRUE(second.stopped);
  EXPECT_EQ(second.written, 4);
  EXPECT_EQ(second.read.counts.read, 4);
  Script script({qaNo});
  SplitOutcome third;
  EXPECT_EQ(Split(third), seKept);
  EXPECT_EQ(third.written, 6);
  EXPECT_EQ(Written(), source_);
}

// Any other split into the folder keeps off the files the stopped one left
// unfinished; its other files are written.
TEST_F(StoppedSplits, OtherSplitsDoNotAppendToTheUnfinishedFiles) {
  Stopped(4);  // access.Jan-04-2008.log whole, access.Jan-05-2008.log with one of its two lines
  const std::string other = (root / "other.log").string();
  std::ofstream(other) << "1199442090.000 5 10.0.0.9 TCP_MISS/200 1 GET http://x/a - DIRECT/1.2.3.4 -\n"
                          "1199701000.000 5 10.0.0.9 TCP_MISS/200 1 GET http://x/b - DIRECT/1.2.3.4 -\n";
  SplitJob job2 = job;
  job2.source = other;
  Script script({qaYes});  // "Can not create file": ignore that file
  ZOperation operation;
  SplitOutcome outcome = RunSplit(nullptr, operation, job2);
  EXPECT_EQ(outcome.lost, 1);
  ASSERT_EQ(script.boxes().size(), 1u);
  EXPECT_NE(script.boxes()[0].text.find("access.Jan-04-2008.log\"\nError: \"a split of \"" + job.source +
                                        "\" into this folder stopped before its end and left this file unfinished"),
            std::string::npos)
      << script.boxes()[0].text;
  EXPECT_EQ(Slurp(fs::path(job.outDir) / "access.Jan-07-2008.log"),
            "1199701000.000 5 10.0.0.9 TCP_MISS/200 1 GET http://x/b - DIRECT/1.2.3.4 -\n");
  EXPECT_TRUE(fs::exists(fs::path(job.outDir) / kStoppedSplitNote));
  // A changed file of its own is no place to go on either.
  std::ofstream(fs::path(job.outDir) / "access.Jan-05-2008.log", std::ios::app) << "by hand\n";
  Script again({qaYes, qaYes});
  SplitOutcome outcome2;
  Split(outcome2);
  EXPECT_EQ(outcome2.resumedAt, 0);
  EXPECT_EQ(outcome2.lost, 4) << "the four lines of the two unfinished files";
  EXPECT_EQ(outcome2.written, 2);
}

// Its files gone, the note is stale: the split starts from the beginning.
TEST_F(StoppedSplits, ANoteWhoseFilesAreGoneIsDropped) {
  Stopped(4);
  for (const std::string& name : Entries(job.outDir))
    if (name != kStoppedSplitNote) fs::remove(fs::path(job.outDir) / name);
  Script script({qaNo});
  SplitOutcome outcome;
  EXPECT_EQ(Split(outcome), seKept);
  EXPECT_EQ(outcome.resumedAt, 0);
  EXPECT_EQ(Written(), source_);
  EXPECT_FALSE(fs::exists(fs::path(job.outDir) / kStoppedSplitNote));
}

// Under a file size limit (ulimit -f) the writes fail as on a full disk,
// counted exactly, the file ending with a whole line; the process lives.
TEST_F(StoppedSplits, AFileSizeLimitIsAFullDisk) {
  std::string text;
  for (int i = 0; i < 2000; ++i)
    text += std::to_string(1199442030 + i) + ".000 5 10.0.0.5 TCP_MISS/200 7 GET http://srv/" + std::to_string(i) +
            " - DIRECT/1.2.3.4 -\n";
  WriteSource(text);
  job.period = spMonths;
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    struct rlimit limit {40000, 40000};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(90);
    Script script({qaYes});  // "Can not write file": ignore that file
    ZOperation operation;
    SplitOutcome o = RunSplit(nullptr, operation, job);
    const std::string written = Slurp(fs::path(job.outDir) / "access.Jan-2008.log");
    const int64_t lines = std::count(written.begin(), written.end(), '\n');
    const bool whole = !written.empty() && written.back() == '\n' && written == text.substr(0, written.size());
    const bool asked = script.boxes().size() == 1 && script.boxes()[0].text.find("File too large") != std::string::npos;
    _exit(whole && asked && o.written == lines && o.lost == 2000 - lines && o.lost > 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// What the closing report says of records the output cannot hold and of
// lines too long to copy.
TEST_F(StoppedSplits, TheReportNamesRecordsTheOutputCannotHoldAndLinesTooLong) {
  WriteSource(source_ + "1199442031.000 5 10.0.0.5 TCP_TUNNEL/200 9 CONNECT srv:443 - DIRECT/1.2.3.4 -\n" +
              std::string(size_t(kSquidPieceSize) + 10, 'x') + "\n");
  {
    job.outputFormat = sfBrowse;
    Script script({});
    SplitOutcome outcome;
    EXPECT_EQ(Split(outcome), seIncomplete);
    EXPECT_EQ(outcome.unfit, 1);
    ASSERT_EQ(script.boxes().size(), 1u);
    EXPECT_NE(script.boxes()[0].text.find("3 lines were not converted (9 read;"), std::string::npos)
        << script.boxes()[0].text;
    EXPECT_NE(script.boxes()[0].text.find("1 record of them the output format cannot hold.\n"), std::string::npos);
  }
  fs::remove_all(job.outDir);
  fs::create_directory(job.outDir);
  job.outputFormat = sfSquid;
  Script script({});
  SplitOutcome outcome;
  EXPECT_EQ(Split(outcome), seIncomplete);
  EXPECT_EQ(outcome.tooLong, 1);
  EXPECT_EQ(outcome.written, 7);
  ASSERT_EQ(script.boxes().size(), 1u);
  EXPECT_NE(script.boxes()[0].text.find("1 line was not copied: longer than 65536 characters, which no record is.\n"),
            std::string::npos)
      << script.boxes()[0].text;
}

}  // namespace

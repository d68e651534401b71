// The settings file among odd files: links to pipes and devices, a FIFO in its
// place, damaged or huge files, and leftovers of a killed save. Nothing that is
// not a regular settings file is opened, waited on or replaced; nothing the
// user had is silently lost.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <future>
#include <string>
#include <vector>

#include "AppFiles.h"
#include "CfgFile.h"
#include "CfgTestUtil.h"
#include "PLog.h"
#include "Questions.h"
#include "ZCfgStorage.h"

namespace {

std::string g_log;

void CaptureLog(FILE*, const char* format, va_list args) {
  char line[2048];
  std::vsnprintf(line, sizeof line, format, args);
  g_log += line;
}

// Lines of the program log, less the header a new log begins with.
int CountLines(const std::string& text) {
  int lines = 0;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (text.compare(start, 9, "DATE TIME") != 0) ++lines;
    start = end + 1;
  }
  return lines;
}

// Captures the program log and the messages shown to the user.
class CfgSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    SetLogPath("-");
    previousLog_ = SetLogWriter(&CaptureLog);
    previousQuestions_ = SetQuestionHandler(
        [](void* data, const QuestionBox& box) {
          static_cast<CfgSafety*>(data)->messages.push_back(box.text);
          return int(qaOk);
        },
        this);
    platform::SetAppFolderOverride(dir.Path());
  }
  void TearDown() override {
    platform::SetAppFolderOverride("");
    SetQuestionHandler(previousQuestions_.handler, previousQuestions_.data);
    SetLogWriter(previousLog_);
    SetLogPath("");
  }

  Bytes ValidFile(uint32_t sortMode) {
    ZTreeConfigPtr t(CreateTreeConfig());
    t->GetRoot()->WriteUInt("IDE/SortMode", sortMode);
    return SaveToBytes(t.get());
  }

  TempDir dir;
  std::string path = dir.File("qrlog.zcfg");
  std::vector<std::string> messages;

 private:
  LogWriter previousLog_ = nullptr;
  QuestionHook previousQuestions_;
};

// What a path names, without following a link at the end of it.
char KindOf(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return '-';
  return S_ISREG(st.st_mode) ? 'f' : S_ISLNK(st.st_mode) ? 'l' : S_ISFIFO(st.st_mode) ? 'p'
       : S_ISCHR(st.st_mode) ? 'c' : S_ISDIR(st.st_mode) ? 'd' : '?';
}

// Saving over anything but a regular file (or a link to one) is refused and
// changes nothing: the link stays, its target keeps its kind, no new file is
// left behind, and the user is told.
TEST_F(CfgSafety, SaveOnlyReplacesRegularFiles) {
  TempDir elsewhere;  // link targets outside the settings folder
  ASSERT_EQ(mkfifo(elsewhere.File("fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(elsewhere.File("folder").c_str(), 0700), 0);
  bool device = false;
  if (geteuid() == 0) {
    // A node with the numbers of /dev/null, made here: never a real device under /dev.
    device = mknod(elsewhere.File("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  }
  struct Case {
    const char* what;
    std::string target;  // the link's target; empty: no link, make kind at the path itself
    char kind;           // 'p' FIFO, 'd' folder, '-' nothing
  } cases[] = {
      {"link to a FIFO", elsewhere.File("fifo"), 'p'},
      {"link to a device node", device ? elsewhere.File("null") : "", 'c'},
      {"link to a folder", elsewhere.File("folder"), 'd'},
      {"dangling link", elsewhere.File("gone"), '-'},
      {"FIFO in its place", "", 'p'},
      {"folder in its place", "", 'd'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.kind == 'c' && !device) continue;  // not root, or no right to make nodes
    if (c.target.empty()) {
      ASSERT_EQ(c.kind == 'p' ? mkfifo(path.c_str(), 0600) : mkdir(path.c_str(), 0700), 0);
    } else {
      ASSERT_EQ(symlink(c.target.c_str(), path.c_str()), 0);
    }
    ZCfgStorage storage;
    storage.SetAutoLoad(false);
    storage.SetFileName(path.c_str());
    storage.Root()->WriteUInt("IDE/SortMode", 3);
    g_log.clear();
    messages.clear();

    EXPECT_FALSE(storage.Save());
    EXPECT_EQ(KindOf(path), c.target.empty() ? c.kind : 'l');
    if (!c.target.empty()) {
      EXPECT_EQ(KindOf(c.target), c.kind);
    }
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"qrlog.zcfg"}) << "no new file left beside it";
    EXPECT_EQ(elsewhere.Entries().size(), device ? 3u : 2u);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("not a regular file"), std::string::npos) << messages[0];
    EXPECT_EQ(CountLines(g_log), 1) << g_log;
    EXPECT_EQ(CfgReplaceFileResult(path.c_str(), reinterpret_cast<const uint8_t*>("x"), 1),
              CfgFileResult::cfrNotRegular);

    if (KindOf(path) == 'd')
      rmdir(path.c_str());
    else
      unlink(path.c_str());
  }
  if (device) {
    struct stat st;
    ASSERT_EQ(stat(elsewhere.File("null").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, makedev(1, 3));
  }

  // A link to a regular file is still followed, and that file replaced.
  WriteBytes(elsewhere.File("real.zcfg"), ValidFile(1));
  ASSERT_EQ(symlink(elsewhere.File("real.zcfg").c_str(), path.c_str()), 0);
  ZCfgStorage storage;
  storage.SetAutoLoad(false);
  storage.SetFileName(path.c_str());
  storage.Root()->WriteUInt("IDE/SortMode", 3);
  messages.clear();
  EXPECT_TRUE(storage.Save());
  EXPECT_EQ(KindOf(path), 'l');
  EXPECT_EQ(ReadBytes(elsewhere.File("real.zcfg")), ValidFile(3));
  EXPECT_TRUE(messages.empty());
}

// A link swapped in while the window ran once turned the file it names into
// the settings file. Whatever stood there at start (a settings file, or
// nothing), a link planted afterwards is replaced itself, and the file it
// names keeps its bytes; the next start reads the saved settings.
TEST_F(CfgSafety, ALinkPlantedAfterTheStartIsNeverWrittenThrough) {
  TempDir elsewhere;
  const std::string victim = elsewhere.File("passwd");
  const Bytes precious = ByteBuilder().Text("root:x:0:0:root:/root:/bin/bash\n").Build();
  struct Case {
    const char* what;
    bool fileAtStart;
    bool dangling;  // the link names no file yet
  } cases[] = {
      {"settings file at start", true, false},
      {"nothing at start", false, false},
      {"nothing at start, dangling link", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(victim.c_str());
    if (!c.dangling) {
      ASSERT_TRUE(WriteBytes(victim, precious));
    }
    if (c.fileAtStart) {
      ASSERT_TRUE(WriteBytes(path, ValidFile(1)));
    }
    ZCfgStorage storage;
    storage.SetAutoLoad(false);
    storage.SetFileName(path.c_str());
    EXPECT_EQ(storage.Load(), c.fileAtStart);

    unlink(path.c_str());
    ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    storage.Root()->WriteUInt("IDE/SortMode", 3);
    messages.clear();
    EXPECT_TRUE(storage.Save());
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(KindOf(path), 'f') << "the link itself was replaced";
    EXPECT_EQ(ReadBytes(path), ValidFile(3));
    if (c.dangling) {
      EXPECT_EQ(KindOf(victim), '-') << "no file made where the link pointed";
    } else {
      EXPECT_EQ(ReadBytes(victim), precious);
    }
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"qrlog.zcfg"});
    unlink(path.c_str());
  }
}

// The user's own link, there at start, keeps being followed, save after
// save; pointed at another file meanwhile, it is not followed: nothing is
// written, the user is told, and both files keep their bytes.
TEST_F(CfgSafety, TheUsersLinkIsFollowedOnlyWhileItNamesTheSameFile) {
  TempDir elsewhere;
  const std::string real = elsewhere.File("real.zcfg"), other = elsewhere.File("other");
  ASSERT_TRUE(WriteBytes(real, ValidFile(1)));
  const Bytes otherBytes = ByteBuilder().Text("other\n").Build();
  ASSERT_TRUE(WriteBytes(other, otherBytes));
  ASSERT_EQ(symlink(real.c_str(), path.c_str()), 0);
  ZCfgStorage storage;
  storage.SetAutoLoad(false);
  storage.SetFileName(path.c_str());
  ASSERT_TRUE(storage.Load());
  for (uint32_t mode : {2u, 4u}) {
    storage.Root()->WriteUInt("IDE/SortMode", mode);
    EXPECT_TRUE(storage.Save());
    EXPECT_EQ(KindOf(path), 'l');
    EXPECT_EQ(ReadBytes(real), ValidFile(mode));
  }
  unlink(path.c_str());
  ASSERT_EQ(symlink(other.c_str(), path.c_str()), 0);
  messages.clear();
  g_log.clear();
  storage.Root()->WriteUInt("IDE/SortMode", 5);
  EXPECT_FALSE(storage.Save());
  EXPECT_EQ(ReadBytes(real), ValidFile(4));
  EXPECT_EQ(ReadBytes(other), otherBytes);
  EXPECT_EQ(KindOf(path), 'l');
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("names another file than at start"), std::string::npos) << messages[0];
  EXPECT_EQ(CountLines(g_log), 1) << g_log;
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"qrlog.zcfg"});
}

// Told only when asked to: a save without the user (the window closed by a
// signal) logs why it failed and shows nothing.
TEST_F(CfgSafety, ASaveThatMayNotAskOnlyLogs) {
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  ZCfgStorage storage;
  storage.SetAutoLoad(false);
  storage.SetFileName(path.c_str());
  storage.Root()->WriteUInt("IDE/SortMode", 3);
  messages.clear();
  g_log.clear();
  EXPECT_FALSE(storage.Save(false));
  EXPECT_TRUE(messages.empty());
  EXPECT_NE(g_log.find("not a regular file"), std::string::npos) << g_log;
  EXPECT_FALSE(storage.Save());
  EXPECT_EQ(messages.size(), 1u);
}

// Opening a FIFO for reading waits for a writer: the settings are never read
// from one, and start-up goes on at once with the defaults.
TEST_F(CfgSafety, AFifoInPlaceOfTheFileIsNotWaitedFor) {
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  auto load = std::async(std::launch::async, [&] {
    ZCfgStorage storage;
    storage.SetAutoLoad(false);
    storage.SetFileName(path.c_str());
    bool loaded = storage.Load();
    return !loaded && storage.Root()->GetCount() == 0;
  });
  if (load.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Let the waiting open go, so the test can end.
    int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
    load.wait();
    FAIL() << "the load waited on the FIFO";
  }
  EXPECT_TRUE(load.get());
  EXPECT_EQ(KindOf(path), 'p') << "a FIFO is not renamed";
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("not a regular file"), std::string::npos) << messages[0];
  EXPECT_EQ(CountLines(g_log), 1) << g_log;
  Bytes out;
  EXPECT_EQ(CfgReadFileResult(path.c_str(), out), CfgFileResult::cfrNotRegular);
  EXPECT_EQ(CfgReadFileResult(dir.Path().c_str(), out), CfgFileResult::cfrNotRegular);
  EXPECT_EQ(CfgReadFileResult(dir.File("none").c_str(), out), CfgFileResult::cfrMissing);
}

// A file that cannot be used is kept as qrlog.zcfg.bad, said once in the log
// and once to the user; the defaults follow, and the next save writes a new
// file beside the kept one.
TEST_F(CfgSafety, AnUnusableFileIsKeptAsBad) {
  const Bytes valid = ValidFile(2);
  struct Case {
    const char* what;
    Bytes bytes;
    const char* said;
  } cases[] = {
      {"wrong signature", ByteBuilder().U32(0x45657254).U32(8).Text("RTSm0002").List(0).Build(), "damaged"},
      {"cut body", Bytes(valid.begin(), valid.end() - 3), "damaged"},
      {"empty", Bytes(), "damaged"},
      {"not a settings file at all", ByteBuilder().Text("[IDE]\nSortMode=2\n").Build(), "damaged"},
      // Cut where a node begins: keys are missing, and nobody can tell which.
      {"cut before the last key", ByteBuilder().Header().List(1).Name("IDE").U8(tvNone).List(1).Build(), "damaged"},
      {"cut before the second key",
       ByteBuilder().Header().List(2).Name("IDE").U8(tvNone).List(1).Name("SortMode").U8(tvUInt).U32(2).List(0).Build(),
       "damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteBytes(path, c.bytes));
    g_log.clear();
    messages.clear();
    ZCfgStorage storage;
    storage.SetAutoLoad(false);
    storage.SetFileName(path.c_str());
    storage.Root()->WriteUInt("Before", 1);
    EXPECT_FALSE(storage.Load());
    EXPECT_EQ(storage.Root()->FindKey("IDE"), nullptr) << "the defaults are used";
    EXPECT_FALSE(FileExists(path));
    EXPECT_EQ(ReadBytes(path + ".bad"), c.bytes);
    EXPECT_EQ(CountLines(g_log), 1) << g_log;
    EXPECT_NE(g_log.find("qrlog.zcfg.bad"), std::string::npos) << g_log;
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(c.said), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find("qrlog.zcfg.bad"), std::string::npos) << messages[0];

    // The defaults are read and saved as a new file; the kept one stays.
    ZStorageLink link;
    link.SetKeyPath("IDE");
    link.SetStorage(&storage);
    EXPECT_EQ(link.ReadUInt("SortMode", 0), 0);
    EXPECT_TRUE(storage.Save());
    EXPECT_EQ(ReadBytes(path + ".bad"), c.bytes);
    ZTreeConfigPtr back(CreateTreeConfig());
    EXPECT_TRUE(back->Load(path.c_str()));
    unlink(path.c_str());
  }
  // A good file is loaded and nothing is said.
  ASSERT_TRUE(WriteBytes(path, valid));
  g_log.clear();
  messages.clear();
  ZCfgStorage storage;
  storage.SetAutoLoad(false);
  storage.SetFileName(path.c_str());
  EXPECT_TRUE(storage.Load());
  EXPECT_TRUE(messages.empty());
  EXPECT_TRUE(g_log.empty()) << g_log;
}

// Where the damaged file cannot be put aside, it is at least not saved over.
TEST_F(CfgSafety, ADamagedFileThatCannotBeKeptIsNotSavedOver) {
  const Bytes damaged = ByteBuilder().Header().List(1).Name("A").U8(tvUInt).U16(1).Build();
  ASSERT_TRUE(WriteBytes(path, damaged));
  ASSERT_EQ(mkdir((path + ".bad").c_str(), 0700), 0);
  ASSERT_TRUE(WriteBytes(path + ".bad/inside", Bytes{1}));  // a full folder is never renamed over
  ZCfgStorage storage;
  storage.SetAutoLoad(false);
  storage.SetFileName(path.c_str());
  EXPECT_FALSE(storage.Load());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("could not be kept"), std::string::npos) << messages[0];
  EXPECT_FALSE(storage.Save());
  EXPECT_EQ(ReadBytes(path), damaged);

  // Another file name starts afresh.
  storage.SetFileName(dir.File("other.zcfg").c_str());
  EXPECT_TRUE(storage.Save());
}

// More than 64 MiB is refused before it is read, and kept aside like a
// damaged file; exactly 64 MiB is still read.
TEST_F(CfgSafety, FilesLargerThan64MiBAreRefused) {
  for (uint64_t size : {kCfgMaxFileSize, kCfgMaxFileSize + 1}) {
    SCOPED_TRACE(size);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(size)), 0);  // sparse: no disk space taken
    close(fd);
    Bytes out;
    CfgFileResult read = CfgReadFileResult(path.c_str(), out);
    EXPECT_EQ(read, size > kCfgMaxFileSize ? CfgFileResult::cfrTooLarge : CfgFileResult::cfrOk);
    EXPECT_EQ(out.size(), size > kCfgMaxFileSize ? 0u : size_t(size));
  }
  messages.clear();
  ZCfgStorage storage;
  storage.SetAutoLoad(false);
  storage.SetFileName(path.c_str());
  EXPECT_FALSE(storage.Load());
  EXPECT_FALSE(FileExists(path));
  struct stat st;
  ASSERT_EQ(stat((path + ".bad").c_str(), &st), 0);
  EXPECT_EQ(uint64_t(st.st_size), kCfgMaxFileSize + 1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("larger than 64 MiB"), std::string::npos) << messages[0];
}

// A save killed before its rename leaves "qrlog.zcfg.tmp-PID-N"; the next save
// removes those of processes that are gone, and nothing else.
TEST_F(CfgSafety, LeftoversOfAKilledSaveGoAtTheNextSave) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);  // its number now names no process
  const std::string gone = std::to_string(child), self = std::to_string(getpid());
  const std::vector<std::string> names = {"qrlog.zcfg.tmp-" + gone + "-0", "qrlog.zcfg.tmp-" + gone + "-17",
                                          "qrlog.zcfg.tmp-garbled", "qrlog.zcfg.tmp-" + self + "-3",
                                          "other.zcfg.tmp-" + gone + "-0", "qrlog.zcfg.tmp"};
  for (const std::string& name : names)
    ASSERT_TRUE(WriteBytes(dir.File(name.c_str()), Bytes{1, 2, 3}));
  ASSERT_EQ(mkdir(dir.File(("qrlog.zcfg.tmp-" + gone + "-9").c_str()).c_str(), 0700), 0);

  ZTreeConfigPtr tree(CreateTreeConfig());
  tree->GetRoot()->WriteUInt("A", 1);
  ASSERT_TRUE(tree->Save(path.c_str()));
  std::vector<std::string> kept = {"other.zcfg.tmp-" + gone + "-0", "qrlog.zcfg", "qrlog.zcfg.tmp",
                                   "qrlog.zcfg.tmp-" + gone + "-9", "qrlog.zcfg.tmp-" + self + "-3"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(dir.Entries(), kept);
}

}  // namespace

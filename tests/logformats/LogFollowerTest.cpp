#include "LogFollower.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <random>
#include <string>

#include "Compress.h"
#include "FollowHarness.h"
#include "LogReading.h"

namespace {

// The identity of the file at path read up to offset, its check taken with
// zlib of the bytes as the file holds them.
FileIdentity IdentityOf(const std::string& path, int64_t offset) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return {};
  std::string text = FileText(path);
  uint32_t check = 0;
  if (offset > 0 && size_t(offset) <= text.size()) {
    size_t from = size_t(offset) - std::min<size_t>(size_t(offset), kIdentityCheckBytes);
    check = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(text.data() + from), uInt(size_t(offset) - from)));
  }
  return {st.st_dev, st.st_ino, offset, check};
}

// Every case runs with inotify and with passes by the clock alone.
class FollowFileTest : public ::testing::TestWithParam<bool> {
 protected:
  LogFollower::Options Options() const {
    LogFollower::Options o;
    o.useInotify = GetParam();
    o.pollMs = 40;
    return o;
  }
  TempDir dir;
  std::string path = dir / "access.log";
};

INSTANTIATE_TEST_SUITE_P(Modes, FollowFileTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "inotify" : "polling"; });

TEST_P(FollowFileTest, BurstsComeOutOnceEachAsWholeLines) {
  LogWriter w(path);
  FollowRun run(Options());
  ASSERT_GE(run.Add(path), 0);
  EXPECT_EQ(run.follower.UsesInotify(), GetParam());
  std::mt19937 rng(7);
  std::string written;
  int next = 0;
  for (int burst = 0; burst < 12; ++burst) {
    SCOPED_TRACE("burst " + std::to_string(burst));
    // Lines written in pieces cut anywhere, the last one often unfinished.
    std::string text = SquidLines(next, next + 1 + int(rng() % 300));
    next += 300;
    for (size_t at = 0; at < text.size();) {
      size_t n = std::min(text.size() - at, size_t(1 + rng() % 4096));
      w.Write(text.substr(at, n));
      written += text.substr(at, n);
      at += n;
    }
    if (burst % 3 == 1) {
      std::string part = SquidLine(next).substr(0, 1 + rng() % 100);
      w.Write(part);
      written += part;
    }
    std::string whole = written.substr(0, written.rfind('\n') + 1);
    ASSERT_TRUE(run.UntilAll(whole)) << run.got.all.size() << " of " << whole.size() << " bytes";
    EXPECT_EQ(run.follower.Identity(0), IdentityOf(path, int64_t(whole.size())));
    // The unfinished line is finished by the next burst's first bytes.
    if (burst % 3 == 1) {
      std::string rest = SquidLine(next).substr(written.size() - whole.size());
      w.Write(rest);
      written += rest;
      ++next;
    }
  }
  ASSERT_TRUE(run.UntilAll(written));
  EXPECT_TRUE(BatchesAreWholeLines(run.got));
  EXPECT_EQ(run.got.lines, std::count(written.begin(), written.end(), '\n'));
  EXPECT_TRUE(run.got.events.empty()) << run.got.Kinds();
  EXPECT_EQ(run.got.byPath.size(), 1u);
}

TEST_P(FollowFileTest, ALineWrittenInTwoPiecesComesOnceWhole) {
  const std::string before = SquidLines(0, 3), line = SquidLine(3);
  WriteFile(path, before);
  FollowRun run(Options());
  ASSERT_GE(run.Add(path, IdentityOf(path, int64_t(before.size()))), 0);
  LogWriter w(path);
  w.Write(line.substr(0, 40));
  for (int i = 0; i < 3; ++i) run.Pass();  // each pass reads what is there
  EXPECT_EQ(run.got.all, "");
  EXPECT_EQ(run.follower.Identity(0).offset, int64_t(before.size()));
  w.Write(line.substr(40));
  ASSERT_TRUE(run.UntilAll(line));
  ASSERT_EQ(run.got.batches.size(), 1u);
  EXPECT_EQ(run.got.batches[0].lines, 1);
  EXPECT_EQ(run.got.batches[0].path, path);
  EXPECT_EQ(run.got.batches[0].file, IdentityOf(path, int64_t(before.size() + line.size())));
}

// logrotate's "create": the file is moved and an empty one made in its place;
// the proxy writes on to the moved file until it is told to reopen.
TEST_P(FollowFileTest, RenameAndCreateReadsTheMovedFileToItsEndThenTheNewOne) {
  const std::string a = SquidLines(0, 50), b = SquidLines(50, 80), c = SquidLines(80, 100),
                    d = SquidLines(100, 130), e = SquidLines(130, 140);
  LogWriter w(path);
  w.Write(a);
  FollowRun run(Options());
  ASSERT_GE(run.Add(path), 0);
  ASSERT_TRUE(run.UntilAll(a));
  w.Write(b);
  ASSERT_EQ(rename(path.c_str(), (path + ".1").c_str()), 0);
  WriteFile(path, "");
  w.Write(c);
  ASSERT_TRUE(run.UntilAll(a + b + c));
  ASSERT_EQ(run.got.Kinds(), "rotated");
  EXPECT_EQ(run.got.events[0].path, path + ".1");
  EXPECT_EQ(run.got.events[0].file, IdentityOf(path + ".1", int64_t(a.size())));
  EXPECT_EQ(run.got.byPath[path + ".1"], b + c);
  // Still the moved file's: nothing has come to the new one.
  w.Write(d.substr(0, 20));
  w.Write(d.substr(20));
  ASSERT_TRUE(run.UntilAll(a + b + c + d));
  w.Reopen();
  w.Write(e);
  ASSERT_TRUE(run.UntilAll(a + b + c + d + e));
  EXPECT_EQ(run.got.byPath[path], a + e);
  EXPECT_EQ(run.got.byPath[path + ".1"], b + c + d);
  EXPECT_EQ(run.got.Kinds(), "rotated");
  EXPECT_EQ(run.follower.Identity(0), IdentityOf(path, int64_t(e.size())));
  EXPECT_TRUE(BatchesAreWholeLines(run.got));
}

// Squid's -k rotate: access.log becomes access.log.0 and Squid opens a new
// access.log at once; the moved file ends with an unfinished line.
TEST_P(FollowFileTest, SquidRotateAndTheMovedFilesUnfinishedLastLine) {
  const std::string a = SquidLines(0, 40), b = SquidLines(40, 70) + "1709712099.000 12 10.0", c = SquidLines(70, 90);
  LogWriter w(path);
  w.Write(a);
  FollowRun run(Options());
  ASSERT_GE(run.Add(path), 0);
  ASSERT_TRUE(run.UntilAll(a));
  w.Write(b);
  ASSERT_EQ(rename(path.c_str(), (path + ".0").c_str()), 0);
  w.Reopen();
  w.Write(c);
  ASSERT_TRUE(run.UntilAll(a + b + c));
  EXPECT_EQ(run.got.Kinds(), "rotated");
  EXPECT_EQ(run.got.byPath[path + ".0"], b);
  EXPECT_EQ(run.got.byPath[path], a + c);
}

// copytruncate: the file is copied (and the copy perhaps compressed), then cut
// to nothing while the proxy keeps writing to it. The lines not read before
// the cut come from the copy.
TEST_P(FollowFileTest, CopytruncateTakesTheUnreadLinesFromTheCopy) {
  struct Case {
    const char* name;
    Compression compression;
    bool keepCopy;
    bool regrow;  // the file grows past the offset read before the follower looks
  };
  const Case cases[] = {
      {"plain copy", cmNone, true, false},       {"gzip copy", cmGzip, true, false},
      {"bzip2 copy", cmBzip2, true, false},      {"xz copy", cmXz, true, false},
      {"zstd copy", cmZstd, true, false},        {"plain copy, regrown", cmNone, true, true},
      {"gzip copy, regrown", cmGzip, true, true}, {"no copy", cmNone, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TempDir d;
    const std::string log = d / "access.log";
    const std::string a = SquidLines(0, 60), b = SquidLines(60, 95),
                      c = SquidLines(1000, k.regrow ? 1200 : 1010);
    LogWriter w(log);
    w.Write(a);
    FollowRun run(Options());
    ASSERT_GE(run.Add(log), 0);
    ASSERT_TRUE(run.UntilAll(a));
    w.Write(b);
    std::string copy = log + ".1";
    std::string copied = FileText(log);
    ASSERT_EQ(truncate(log.c_str(), 0), 0);
    if (k.compression != cmNone) copy += std::string(".") + (k.compression == cmGzip    ? "gz"
                                                             : k.compression == cmBzip2 ? "bz2"
                                                             : k.compression == cmXz    ? "xz"
                                                                                        : "zst");
    if (k.keepCopy) WriteFile(copy, Compress(k.compression, copied));
    w.Write(c);
    if (k.regrow) {
      ASSERT_GT(c.size(), a.size());
    }
    std::string expected = a + (k.keepCopy ? b : "") + c;
    ASSERT_TRUE(run.UntilAll(expected)) << run.got.Kinds();
    ASSERT_EQ(run.got.Kinds(), "truncated");
    EXPECT_EQ(run.got.events[0].path, k.keepCopy ? copy : "");
    EXPECT_EQ(run.got.events[0].file.offset, int64_t(a.size()));
    EXPECT_EQ(run.got.byPath[log], a + c);
    if (k.keepCopy) {
      EXPECT_EQ(run.got.byPath[copy], b);
    }
    EXPECT_TRUE(BatchesAreWholeLines(run.got));
  }
}

// logrotate with "compress" after "create": the moved file is compressed and
// removed once the proxy reopened, with the follower halfway through it or
// not yet aware of the move.
TEST_P(FollowFileTest, AMovedFileCompressedAfterwardsStillGivesItsRestOnce) {
  for (bool seenBefore : {true, false}) {
    SCOPED_TRACE(seenBefore ? "move seen before the compression" : "move and compression seen at once");
    TempDir d;
    const std::string log = d / "access.log", moved = log + ".1";
    const std::string a = SquidLines(0, 80), b = SquidLines(80, 120), c = SquidLines(120, 150),
                      e = SquidLines(150, 170);
    LogWriter w(log);
    w.Write(a);
    FollowRun run(Options());
    ASSERT_GE(run.Add(log), 0);
    ASSERT_TRUE(run.UntilAll(a));
    w.Write(b);
    ASSERT_EQ(rename(log.c_str(), moved.c_str()), 0);
    WriteFile(log, "");
    if (seenBefore) {
      ASSERT_TRUE(run.UntilAll(a + b));
    }
    w.Write(c);
    w.Reopen();
    w.Write(e);
    WriteFile(moved + ".gz", CompressGzip(FileText(moved)));
    ASSERT_EQ(unlink(moved.c_str()), 0);
    ASSERT_TRUE(run.UntilAll(a + b + c + e)) << run.got.Kinds();
    ASSERT_EQ(run.got.Kinds(), "rotated");
    EXPECT_EQ(run.got.events[0].path, seenBefore ? moved : moved + ".gz");
    EXPECT_EQ(run.got.byPath[log], a + e);
    EXPECT_EQ(run.got.byPath[seenBefore ? moved : moved + ".gz"], b + c);
    EXPECT_EQ(run.got.all.find(e), a.size() + b.size() + c.size());
  }
}

TEST_P(FollowFileTest, ADeletedFileIsReportedOnceAndItsWriterStillHeard) {
  const std::string a = SquidLines(0, 30), b = SquidLines(30, 50), c = SquidLines(50, 60), e = SquidLines(60, 75);
  LogWriter w(path);
  w.Write(a);
  FollowRun run(Options());
  ASSERT_GE(run.Add(path), 0);
  ASSERT_TRUE(run.UntilAll(a));
  ASSERT_EQ(unlink(path.c_str()), 0);
  w.Write(b);
  ASSERT_TRUE(run.UntilAll(a + b));
  for (int i = 0; i < 5; ++i) run.Pass();
  w.Write(c);
  ASSERT_TRUE(run.UntilAll(a + b + c));
  EXPECT_EQ(run.got.Kinds(), "vanished");
  EXPECT_EQ(run.got.events[0].path, path);
  EXPECT_EQ(run.follower.Count(), 1);
  // A new file at the path: the deleted one is let go, the new one read.
  w.Reopen();
  w.Write(e);
  ASSERT_TRUE(run.UntilAll(a + b + c + e));
  EXPECT_EQ(run.got.Kinds(), "vanished replaced");
  EXPECT_EQ(run.follower.Identity(0), IdentityOf(path, int64_t(e.size())));
}

TEST_P(FollowFileTest, AFileReplacedByAnotherOfTheSameName) {
  const std::string a = SquidLines(0, 30), b = SquidLines(30, 45), x = SquidLines(500, 540);
  LogWriter w(path);
  w.Write(a);
  FollowRun run(Options());
  ASSERT_GE(run.Add(path), 0);
  ASSERT_TRUE(run.UntilAll(a));
  w.Write(b);
  WriteFile(dir / "other", x);
  ASSERT_EQ(rename((dir / "other").c_str(), path.c_str()), 0);
  ASSERT_TRUE(run.UntilAll(a + b + x));
  EXPECT_EQ(run.got.Kinds(), "replaced");
  EXPECT_EQ(run.got.events[0].file.offset, int64_t(a.size()));
  // Rewritten in place, shorter: read again from its start.
  const std::string y = SquidLines(900, 905);
  WriteFile(path, y);
  ASSERT_TRUE(run.UntilAll(a + b + x + y));
  EXPECT_EQ(run.got.Kinds(), "replaced truncated");
}

// The caller's own loop: it waits on Fd() and calls Poll(0) when it is
// readable. With inotify the clock's passes are put far away, so that only a
// notification can wake it.
TEST_P(FollowFileTest, FdWakesTheCallerForNewLinesAndRotation) {
  LogFollower::Options o = Options();
  if (GetParam()) o.safetyPollMs = 600000;
  const std::string old = SquidLines(100, 105);
  WriteFile(path, old);
  LogWriter w(path);
  FollowRun run(o);
  ASSERT_GE(run.Add(path), 0);
  ASSERT_GE(run.follower.Fd(), 0);
  {
    // What the file holds already is there to be taken at once.
    pollfd p{run.follower.Fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 0), 1);
    run.Pass();
    ASSERT_EQ(run.got.all, old);
    run.got = Collected();
  }
  if (GetParam()) {
    pollfd p{run.follower.Fd(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "readable with nothing to do";
  }
  auto waitFor = [&](const std::string& text) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (run.got.all.size() < text.size() && std::chrono::steady_clock::now() < end) {
      pollfd p{run.follower.Fd(), POLLIN, 0};
      if (poll(&p, 1, 100) > 0) run.Pass();
    }
    run.Pass();
    return run.got.all == text;
  };
  const std::string a = SquidLines(0, 10), b = SquidLines(10, 20), c = SquidLines(20, 30);
  w.Write(a);
  ASSERT_TRUE(waitFor(a));
  w.Write(b);
  ASSERT_EQ(rename(path.c_str(), (path + ".1").c_str()), 0);
  w.Reopen();
  w.Write(c);
  ASSERT_TRUE(waitFor(a + b + c));
  EXPECT_EQ(run.got.Kinds(), "rotated");
}

// ---------------------------------------------------------------- starting

TEST(LogFollowerTest, StartsWhereTheReadBeforeStopped) {
  TempDir dir;
  const std::string path = dir / "access.log";
  const std::string a = SquidLines(0, 20), part = SquidLine(20).substr(0, 30), rest = SquidLine(20).substr(30),
                    b = SquidLines(21, 30);
  struct Case {
    const char* name;
    FileIdentity from;
    std::string expected;
  };
  WriteFile(path, a + part);
  FileIdentity read = IdentityOf(path, int64_t(a.size()));
  const Case cases[] = {
      {"at the offset read", read, part + rest + b},
      {"any file, at its last line's end", {0, 0, kFollowFromEnd}, part + rest + b},
      {"any file, from its start", {0, 0, 0}, a + part + rest + b},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    WriteFile(path, a + part);
    FollowRun run;
    int id = run.Add(path, k.from);
    ASSERT_GE(id, 0);
    run.Pass();
    LogWriter w(path);
    w.Write(rest + b);
    ASSERT_TRUE(run.UntilAll(k.expected));
    EXPECT_TRUE(run.got.events.empty()) << run.got.Kinds();
  }
}

// Rotated between the read and the follow: the file read is found among its
// siblings and read on; one that is gone is said so.
TEST(LogFollowerTest, AFileRotatedBeforeTheFollowBeganIsReadOnUnderItsNewName) {
  const std::string a = SquidLines(0, 20), b = SquidLines(20, 35), c = SquidLines(35, 50);
  for (int variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE(variant == 0 ? "moved and created" : variant == 1 ? "moved, none created yet" : "deleted");
    TempDir dir;
    const std::string path = dir / "access.log", moved = dir / "access.log-20240306";
    WriteFile(path, a);
    FileIdentity read = IdentityOf(path, int64_t(a.size()));
    {
      LogWriter w(path);
      w.Write(b);
    }
    // Held open, the deleted file keeps its inode from the file made next.
    int held = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (variant == 2)
      ASSERT_EQ(unlink(path.c_str()), 0);
    else
      ASSERT_EQ(rename(path.c_str(), moved.c_str()), 0);
    if (variant != 1) WriteFile(path, c);
    FollowRun run;
    ASSERT_GE(run.Add(path, read), 0);
    if (variant == 1) {
      ASSERT_TRUE(run.UntilAll(b));
      WriteFile(path, c);
    }
    std::string expected = variant == 2 ? c : b + c;
    ASSERT_TRUE(run.UntilAll(expected)) << run.got.Kinds();
    ASSERT_EQ(run.got.Kinds(), variant == 2 ? "replaced" : "rotated");
    EXPECT_EQ(run.got.events[0].file, read);
    if (variant != 2) {
      EXPECT_EQ(run.got.events[0].path, moved);
      EXPECT_EQ(run.got.byPath[moved], b);
    }
    EXPECT_EQ(run.got.byPath[path], c);
    close(held);
  }
}

// A file that took the inode of the one read (or was written over in place)
// is not read on from the old offset: its bytes before it are not those read.
TEST(LogFollowerTest, ANewFileWithTheInodeOfTheOneReadIsReadFromItsStart) {
  TempDir dir;
  const std::string path = dir / "access.log", a = SquidLines(0, 20), c = SquidLines(100, 160);
  WriteFile(path, a);
  FileIdentity read = IdentityOf(path, int64_t(a.size()));
  WriteFile(path, c);  // the same inode, other bytes, longer than what was read
  ASSERT_EQ(IdentityOf(path, 0).inode, read.inode);
  FollowRun run;
  ASSERT_GE(run.Add(path, read), 0);
  ASSERT_TRUE(run.UntilAll(c));
  EXPECT_EQ(run.got.Kinds(), "replaced");
  // Without the check, device and inode are trusted.
  FollowRun trusting;
  FileIdentity unchecked = read;
  unchecked.check = 0;
  ASSERT_GE(trusting.Add(path, unchecked), 0);
  ASSERT_TRUE(trusting.UntilAll(c.substr(a.size())));
  EXPECT_TRUE(trusting.got.events.empty()) << trusting.got.Kinds();
}

TEST(LogFollowerTest, AFileShorterThanTheOffsetReadIsReadAgainFromItsStart) {
  TempDir dir;
  const std::string path = dir / "access.log", a = SquidLines(0, 5);
  WriteFile(path, a);
  FollowRun run;
  ASSERT_GE(run.Add(path, IdentityOf(path, 100000)), 0);
  ASSERT_TRUE(run.UntilAll(a));
  ASSERT_EQ(run.got.Kinds(), "truncated");
  EXPECT_EQ(run.got.events[0].file.offset, 100000);
}

// A line longer than the reader's limit comes in pieces cut where the reader
// cuts them; the rest waits for its line feed.
TEST(LogFollowerTest, LongLinesComeInThePiecesTheReaderCuts) {
  TempDir dir;
  const std::string path = dir / "access.log";
  LogFollower::Options o;
  o.lineLimit = LineLimit(kFormatSquid);
  FollowRun run(o);
  WriteFile(path, "");
  ASSERT_GE(run.Add(path), 0);
  std::string longLine = "1709712000.000 1 10.0.0.1 TCP_MISS/200 1 GET http://a.example/" +
                         std::string(2 * o.lineLimit + 1000, 'x');
  LogWriter w(path);
  w.Write(SquidLine(0) + longLine);
  std::string first = SquidLine(0) + longLine.substr(0, 2 * o.lineLimit);
  ASSERT_TRUE(run.UntilAll(first));
  EXPECT_EQ(run.got.lines, 3);
  const std::string text = SquidLine(0) + longLine + "\n" + SquidLine(1);
  w.Write("\n" + SquidLine(1));
  ASSERT_TRUE(run.UntilAll(text));
  int64_t pieces = 0;
  for (const char* p = text.data(); p < text.data() + text.size(); ++pieces)
    p = NextLineEnd(kFormatSquid, p, text.data() + text.size());
  EXPECT_EQ(run.got.lines, pieces);
}

TEST(LogFollowerTest, RefusesWhatCannotBeFollowedAndStopsOnRemove) {
  TempDir dir;
  LogFollower f;
  std::string error;
  EXPECT_EQ(f.Add(dir / "none.log", {}, error), -1);
  EXPECT_EQ(error, strerror(ENOENT));
  EXPECT_EQ(f.Add(dir.path(), {}, error), -1);
  EXPECT_EQ(error, kNotRegularFile);
  EXPECT_EQ(f.Count(), 0);

  const std::string path = dir / "access.log";
  WriteFile(path, "");
  FollowRun run;
  int a = run.Add(path);
  int b = run.Add(path);
  ASSERT_EQ(b, a + 1);
  EXPECT_EQ(run.follower.Path(b), path);
  EXPECT_EQ(run.follower.Count(), 2);
  run.follower.Remove(a);
  EXPECT_EQ(run.follower.Count(), 1);
  LogWriter w(path);
  w.Write(SquidLine(0));
  ASSERT_TRUE(run.UntilAll(SquidLine(0)));
  for (const FollowItem& item : run.got.batches) EXPECT_EQ(item.source, b);

  // What Add found is not told once the source is removed.
  FileIdentity gone = IdentityOf(path, 0);
  gone.inode += 1000;
  int c = run.Add(path, gone);
  ASSERT_GE(c, 0);
  run.follower.Remove(c);
  run.Pass();
  EXPECT_TRUE(run.got.events.empty()) << run.got.Kinds();
  int d = run.Add(path, gone);
  run.Pass();
  ASSERT_EQ(run.got.Kinds(), "replaced");
  EXPECT_EQ(run.got.events[0].source, d);
}

}  // namespace

namespace {

// Passes that may read only a little each: a moved file and a compressed copy
// are read over many passes, and the file at the path waits for them.
TEST(LogFollowerTest, ASmallShareOfEachPassKeepsTheOrderAcrossRotations) {
  struct Case {
    const char* name;
    size_t lineLimit, passBytes;
  };
  const Case cases[] = {{"shares of two lines", 200, 300}, {"shares below the line limit", 64 * 1024, 100}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TempDir dir;
    const std::string path = dir / "access.log";
    LogFollower::Options o;
    o.lineLimit = k.lineLimit;
    o.passBytes = k.passBytes;
    const std::string a = SquidLines(0, 10), b = SquidLines(10, 400), c = SquidLines(400, 700),
                      d = SquidLines(700, 1000), e = SquidLines(1000, 1100);
    LogWriter w(path);
    w.Write(a);
    FollowRun run(o);
    ASSERT_GE(run.Add(path), 0);
    ASSERT_TRUE(run.UntilAll(a));
    // rename + create, the writer reopening at once
    w.Write(b);
    ASSERT_EQ(rename(path.c_str(), (path + ".1").c_str()), 0);
    w.Reopen();
    w.Write(c);
    ASSERT_TRUE(run.UntilAll(a + b + c));
    // copytruncate, the copy compressed
    w.Write(d);
    WriteFile(path + ".2.gz", CompressGzip(FileText(path)));
    ASSERT_EQ(truncate(path.c_str(), 0), 0);
    w.Write(e);
    ASSERT_TRUE(run.UntilAll(a + b + c + d + e)) << run.got.Kinds();
    EXPECT_EQ(run.got.Kinds(), "rotated truncated");
    EXPECT_EQ(run.got.byPath[path + ".2.gz"], d);
    EXPECT_GT(run.got.batches.size(), 20u);
  }
}

}  // namespace

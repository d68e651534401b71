/*
 * Exercises LogStream end to end: text is made, packed in one of the compression formats, written
 * to a temporary file or FIFO, and read back for comparison with the original. The helpers at the
 * top build the text, drain a stream, and open one with its error message shown. A stream ends
 * with a read of zero bytes; Error() and Stopped() then tell damage from a wait that was given up
 * and from a plain end. The FIFO tests run a writer thread against the reading one, so there the
 * order of open, write, close and join decides what the reader sees.
 */
#include "LogStream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "Compress.h"
#include "ReaderHarness.h"

namespace {

// Text of about size bytes that compresses, but not to nothing.
std::string SomeText(size_t size, unsigned seed = 1) {
  std::mt19937 rng(seed);
  std::string text;
  // Whole lines are added until the size is reached, so the result may run over by part of a line
  // but is never shorter than asked.
  while (text.size() < size) {
    text += std::to_string(1199442030 + rng() % 100000) + ".123 " + std::to_string(rng() % 999) +
            " 10.0.0." + std::to_string(rng() % 255) + " TCP_MISS/200 " + std::to_string(rng() % 100000) +
            " GET http://site" + std::to_string(rng() % 500) + ".example/p" + std::to_string(rng()) +
            " - DIRECT/1.2.3.4 text/html\n";
  }
  return text;
}

// Everything the stream hands out, in reads of changing sizes.
std::string ReadAll(LogStream& s) {
  std::string out;
  std::vector<char> buf(70000);
  // The steps go 1, 8, 57, 400, 2801, 19608, 6215 and so on. A step is at least 1, so a read of
  // zero bytes can only mean the end, and at most 65521, which fits the buffer.
  for (size_t step = 1;; step = step * 7 % 65521 + 1) {
    size_t n = s.Read(buf.data(), std::min(step, buf.size()));
    if (n == 0) break;
    out.append(buf.data(), n);
  }
  return out;
}

std::unique_ptr<LogStream> OpenOk(const std::string& path) {
  std::string error;
  auto s = LogStream::Open(path.c_str(), error);
  EXPECT_TRUE(s) << error;
  return s;
}

TEST(LogStreamTest, RecognisesCompressionByItsFirstBytes) {
  const std::string text = "1.0 1 h c 1 m u i DIRECT/x -\n";
  for (Compression c : AllCompressions()) {
    std::string packed = Compress(c, text);
    EXPECT_EQ(DetectCompression(packed.data(), packed.size()), c) << CompressionName(c);
    // The name does not decide: a plain log called .gz is read plain.
    TempFile file(packed, "access.log.txt");
    auto s = OpenOk(file.path());
    EXPECT_EQ(ReadAll(*s), text) << CompressionName(c);
    EXPECT_EQ(s->GetCompression(), c);
  }
  TempFile plain(text, "access.log.gz");
  auto s = OpenOk(plain.path());
  EXPECT_EQ(ReadAll(*s), text);
  EXPECT_EQ(s->GetCompression(), cmNone);
  EXPECT_EQ(DetectCompression("BZh", 3), cmNone);  // too short to tell
  // A bzip2 header goes on after BZh with a block size digit from 1 to 9, so the x rules it out.
  EXPECT_EQ(DetectCompression("BZhx", 4), cmNone);
}

TEST(LogStreamTest, EveryCompressionReadsBackTheBytesWithProgressByTheCompressedPosition) {
  const std::string text = SomeText(3 << 20);  // several decompression blocks
  for (Compression c : AllCompressions()) {
    SCOPED_TRACE(CompressionName(c));
    const std::string packed = Compress(c, text);
    TempFile file(packed);
    auto s = OpenOk(file.path());
    // SourceSize and SourcePosition count the packed bytes in the file, while Position counts the
    // unpacked bytes handed out.
    EXPECT_EQ(s->SourceSize(), int64_t(packed.size()));
    std::string got;
    std::vector<int> percents;
    std::vector<char> buf(1 << 16);
    while (size_t n = s->Read(buf.data(), buf.size())) {
      got.append(buf.data(), n);
      percents.push_back(s->Percent());
    }
    // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes, not megabytes of text.
    EXPECT_TRUE(got == text) << got.size() << " of " << text.size();
    EXPECT_EQ(s->Error(), "");
    EXPECT_FALSE(s->Stopped());
    EXPECT_EQ(s->Position(), int64_t(text.size()));
    EXPECT_EQ(s->SourcePosition(), int64_t(packed.size()));
    // Fatal on purpose: front() and back() below are undefined on an empty vector.
    ASSERT_FALSE(percents.empty());
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    // The first read hands out at most 64 KiB of 3 MiB, about 2 percent, so even with read-ahead
    // the figure has to stay well below half.
    EXPECT_LT(percents.front(), 50);  // the position moves with the data, not ahead of it
    EXPECT_EQ(percents.back(), 100);
  }
}

TEST(LogStreamTest, ConcatenatedMembersAndZeroPaddingAreOneLog) {
  const std::string a = SomeText(100000, 2), b = SomeText(50000, 3);
  for (Compression c : AllCompressions()) {
    SCOPED_TRACE(CompressionName(c));
    // The end of the first member must not end the log, and the zeros after the second must not
    // count as trailing garbage. Eight zeros also suit xz, which allows padding only in multiples
    // of four bytes.
    TempFile file(Compress(c, a) + Compress(c, b) + std::string(8, '\0'));
    auto s = OpenOk(file.path());
    EXPECT_TRUE(ReadAll(*s) == a + b);
    EXPECT_EQ(s->Error(), "");
  }
}

TEST(LogStreamTest, DamagedTruncatedOrTrailedArchivesEndWithAnErrorAfterTheirData) {
  const std::string text = SomeText(2 << 20, 4);
  for (Compression c : AllCompressions()) {
    SCOPED_TRACE(CompressionName(c));
    const std::string packed = Compress(c, text);
    // A null error accepts any message, because flipped bytes can be noticed at different points
    // of the decoding.
    struct Case {
      const char* name;
      std::string bytes;
      const char* error;
    } cases[] = {
        {"truncated", packed.substr(0, packed.size() * 6 / 10), "ends early"},
        {"cut in its first bytes", packed.substr(0, 8), "ends early"},
        {"damaged", packed, nullptr},
        {"followed by garbage", packed + "garbage!", "unexpected data after the"},
    };
    // Flips bits in 64 bytes from the middle of the archive; XOR with a nonzero value changes each
    // of them. The index 2 has to keep pointing at the "damaged" entry if cases are added or
    // moved.
    for (size_t i = packed.size() / 2; i < packed.size() / 2 + 64; ++i) cases[2].bytes[i] ^= 0x5A;
    for (const Case& k : cases) {
      SCOPED_TRACE(k.name);
      TempFile file(k.bytes);
      // Opening succeeds even for the file cut to 8 bytes; the failure only shows in Error() once
      // the data has been read.
      auto s = OpenOk(file.path());
      std::string got = ReadAll(*s);
      EXPECT_NE(s->Error(), "");
      if (k.error) {
        EXPECT_NE(s->Error().find(k.error), std::string::npos) << s->Error();
      }
      // What was read before the damage is the log's own beginning (damaged
      // data may decode to anything before a check catches it).
      if (std::string(k.name) != "damaged") {
        EXPECT_LE(got.size(), text.size());
        EXPECT_TRUE(text.compare(0, got.size(), got) == 0);
      }
      if (std::string(k.name) == "followed by garbage") {
        // The garbage follows a complete archive, so the full text must come out before the error
        // is set.
        EXPECT_TRUE(got == text);
      }
      if (std::string(k.name) == "truncated") {
        // Not asked of the 8-byte case, which may break off before any text can be decoded.
        EXPECT_GT(got.size(), 0u);
      }
      EXPECT_EQ(s->Read(got.data(), 1), 0u);  // stays ended
    }
  }
}

TEST(LogStreamTest, PeekLeavesTheBytesToRead) {
  const std::string text = SomeText(300000, 5);
  for (Compression c : {cmNone, cmGzip}) {
    TempFile file(Compress(c, text));
    auto s = OpenOk(file.path());
    std::string_view head = s->Peek(100);
    ASSERT_GE(head.size(), 100u);
    EXPECT_EQ(std::string(head.substr(0, 100)), text.substr(0, 100));
    // The second, larger Peek starts at the same first byte again, so the stream has to extend
    // what it holds without dropping the first 100 bytes. Peek may return more than was asked for,
    // hence the substr.
    EXPECT_EQ(std::string(s->Peek(200000).substr(0, 200000)), text.substr(0, 200000));
    EXPECT_EQ(s->Position(), 0);
    EXPECT_TRUE(ReadAll(*s) == text);
  }
  // An empty file is a valid log that ends at once, not an error.
  TempFile empty("");
  auto s = OpenOk(empty.path());
  EXPECT_EQ(s->Peek(10).size(), 0u);
  char c;
  EXPECT_EQ(s->Read(&c, 1), 0u);
  EXPECT_EQ(s->Error(), "");
}

TEST(LogStreamTest, DirectoriesAndDevicesAreRefusedAtOnce) {
  std::string error;
  for (const char* path : {"/tmp", "/dev/null", "/dev/zero"}) {
    EXPECT_FALSE(LogStream::Open(path, error)) << path;
    EXPECT_EQ(error, kNotRegularFile) << path;
  }
  EXPECT_FALSE(LogStream::Open("/nonexistent-dir/x.log", error));
  EXPECT_EQ(error, strerror(ENOENT));
}

// A FIFO in the test's temporary folder.
class Fifo {
 public:
  Fifo() {
    // The temporary lives until the end of this statement, so its path is copied before its
    // destructor deletes the file. The deletion is needed, since mkfifo fails on a name that
    // exists.
    path_ = TempFile("", "fifo").path();  // a fresh name; the file is gone again
    EXPECT_EQ(mkfifo(path_.c_str(), 0600), 0);
  }
  ~Fifo() { unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(LogStreamTest, AFifoIsWaitedForWithTheHookCalledInBetween) {
  const std::string text = SomeText(200000, 6);
  for (Compression c : {cmNone, cmXz}) {
    SCOPED_TRACE(CompressionName(c));
    Fifo fifo;
    auto s = OpenOk(fifo.path());  // no writer yet: opens at once
    EXPECT_FALSE(s->IsRegularFile());
    EXPECT_EQ(s->SourceSize(), -1);
    std::atomic<int> waits{0};
    s->SetWaitHook([&] {
      ++waits;
      // True means keep waiting; the next test shows that false ends the read.
      return true;
    });
    std::thread writer([&] {
      // With a hook call about every 100 ms, 350 ms gives roughly three, so the check for at least
      // two below leaves room for a slow machine.
      std::this_thread::sleep_for(std::chrono::milliseconds(350));
      int fd = open(fifo.path().c_str(), O_WRONLY);
      std::string bytes = Compress(c, text);
      for (size_t at = 0; at < bytes.size();) {
        // A write to a pipe may take fewer bytes than offered, so the position moves on by what
        // was really written.
        ssize_t n = write(fd, bytes.data() + at, std::min<size_t>(4096, bytes.size() - at));
        if (n <= 0) break;
        at += size_t(n);
      }
      // Closing the only write end is what gives the reader its end of data.
      close(fd);
    });
    std::string got = ReadAll(*s);
    writer.join();
    EXPECT_TRUE(got == text) << got.size();
    EXPECT_GE(waits.load(), 2);  // about every 100 ms while nobody wrote
    EXPECT_EQ(s->Error(), "");
  }
}

TEST(LogStreamTest, WaitingEndsWhenTheHookGivesUpOrStopIsCalled) {
  {
    Fifo fifo;
    auto s = OpenOk(fifo.path());
    int waits = 0;
    // The hook answers true, true, then false on its third call, so the read gives up with waits
    // at 3. That counts as stopped, not as an error.
    s->SetWaitHook([&] { return ++waits < 3; });
    char c;
    EXPECT_EQ(s->Read(&c, 1), 0u);
    EXPECT_EQ(waits, 3);
    EXPECT_TRUE(s->Stopped());
    EXPECT_EQ(s->Error(), "");
  }
  for (Compression c : {cmNone, cmGzip}) {
    // A writer that sends the start and then goes quiet; Stop from another thread.
    Fifo fifo;
    auto s = OpenOk(fifo.path());
    // Kept outside the writer thread so that the write end stays open after the thread has
    // finished. If it closed there, the reader would see the end of the data and Stop would not be
    // what ends the read.
    int fd = -1;
    std::thread writer([&] {
      fd = open(fifo.path().c_str(), O_WRONLY);
      std::string bytes = Compress(c, SomeText(1000, 7));
      // Only part of the archive: the reader waits for the rest.
      (void)!write(fd, bytes.data(), c == cmNone ? bytes.size() : bytes.size() / 2);
    });
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      s->Stop();
    });
    std::string got = ReadAll(*s);
    stopper.join();
    // The writer sets fd, so it must be joined before fd is used here.
    writer.join();
    close(fd);
    EXPECT_TRUE(s->Stopped()) << CompressionName(c);
  }
}

TEST(LogStreamTest, AFileThatShrinksWhileReadIsReported) {
  const std::string text = SomeText(3 << 20, 8);
  TempFile file(text);
  auto s = OpenOk(file.path());
  std::vector<char> buf(1 << 16);
  ASSERT_GT(s->Read(buf.data(), buf.size()), 0u);
  // The file was opened at over 3 MiB and at most 64 KiB of it has been read, so cutting it to 1
  // MiB (1048576 bytes) leaves the reader to meet the new end later. The message must name both
  // the size at opening and the new one.
  ASSERT_EQ(truncate(file.path().c_str(), 1 << 20), 0);
  while (s->Read(buf.data(), buf.size()) > 0) {
  }
  EXPECT_NE(s->Error().find("the file shrank while it was read (from " + std::to_string(text.size()) +
                            " to 1048576 bytes)"),
            std::string::npos)
      << s->Error();
  // A file that grows is read to its new end without complaint.
  TempFile grows(text.substr(0, 1000));
  auto g = OpenOk(grows.path());
  FILE* f = fopen(grows.path().c_str(), "ab");
  fputs("more\n", f);
  // Closing flushes the appended line to the file, so it is there before the first read of g.
  fclose(f);
  EXPECT_EQ(ReadAll(*g), text.substr(0, 1000) + "more\n");
  EXPECT_EQ(g->Error(), "");
}

TEST(LogStreamTest, PlainFilesReadAtAnyOffsetAndKeepTheirIdentity) {
  const std::string text = SomeText(10000, 9);
  TempFile file(text);
  auto s = OpenOk(file.path());
  ASSERT_TRUE(s->CanReadAt());
  char buf[100];
  ASSERT_EQ(s->ReadAt(5000, buf, sizeof buf), 100);
  EXPECT_EQ(std::string(buf, 100), text.substr(5000, 100));
  struct stat st;
  ASSERT_EQ(stat(file.path().c_str(), &st), 0);
  EXPECT_EQ(s->Device(), st.st_dev);
  EXPECT_EQ(s->Inode(), st.st_ino);
  TempFile packed(CompressGzip(text));
  auto z = OpenOk(packed.path());
  // Makes the stream look at its first bytes before it is asked about offsets. An offset into the
  // unpacked text has no direct place in a gzip file, so ReadAt answers -1.
  z->Peek(1);
  EXPECT_FALSE(z->CanReadAt());
  EXPECT_EQ(z->ReadAt(0, buf, 1), -1);
}

}  // namespace

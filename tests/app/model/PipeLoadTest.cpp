// A FIFO or standard input that has no data yet, driven by a writer of the
// test's: every wait for bytes, the first ones and those the format is told
// by included, pumps the messages and polls Abort, and the lines the writer
// has sent are read as they come, before any more follow.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <thread>

#include "LogModel.h"
#include "MessagePump.h"
#include "Operation.h"
#include "Questions.h"

namespace {

std::string Lines(int first, int count) {
  std::string text;
  for (int i = first; i < first + count; ++i)
    text += std::to_string(1199442030 + i) + ".000 5 10.0.0." + std::to_string(i) + " TCP_MISS/200 " +
            std::to_string(100 + i) + " GET http://site" + std::to_string(i) + ".example/p.html - DIRECT/1.2.3.4 text/html\n";
  return text;
}

// The progress window's text and its Abort button, pressed once press holds.
struct WatchSink : ZOperationSink {
  std::string text;
  std::atomic<int> checks{0};
  int pressAt = 0;  // 0: never
  void Attach(ZOperation&) override {}
  void Detach(ZOperation&) override {}
  void Finish(ZOperation&) override {}
  void ShowText(ZOperation&, const char* format, va_list args) override {
    if (!format) return;
    char buffer[1024];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    text = buffer;
  }
  void SetPercent(ZOperation&, int) override {}
  void ShowAbort(ZOperation&, bool) override {}
  bool CheckAbort(ZOperation&) override { return ++checks == pressAt; }
};

WatchSink* g_sink = nullptr;
std::atomic<int> g_pumps{0};
std::atomic<bool> g_sawThree{false};  // the progress said three records while the writer held back
void Pump(WindowHandle) {
  ++g_pumps;
  if (g_sink && g_sink->text.find("Loaded: 3 items") != std::string::npos) g_sawThree = true;
}

int AnswerYes(void*, const QuestionBox&) { return qaYes; }

bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

// A source the load reads and the writer feeds: a FIFO by name, or a pipe as
// standard input ("-").
class Source {
 public:
  explicit Source(bool standardInput) : standardInput_(standardInput) {
    if (standardInput_) {
      int fds[2];
      EXPECT_EQ(pipe(fds), 0);
      savedInput_ = dup(STDIN_FILENO);
      dup2(fds[0], STDIN_FILENO);
      close(fds[0]);
      writer_ = fds[1];
      path_ = "-";
      return;
    }
    char folder[] = "/tmp/qrlog-fifo-XXXXXX";
    EXPECT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    path_ = folder_ + "/access.fifo.log";
    EXPECT_EQ(mkfifo(path_.c_str(), 0600), 0);
  }
  ~Source() {
    CloseWriter();
    if (standardInput_) {
      dup2(savedInput_, STDIN_FILENO);
      close(savedInput_);
      return;
    }
    std::remove(path_.c_str());
    rmdir(folder_.c_str());
  }
  const char* Path() const { return path_.c_str(); }
  // On the writer's thread: a FIFO's writer opens it when it first writes.
  void Write(const std::string& text) {
    if (writer_ < 0) writer_ = open(path_.c_str(), O_WRONLY);
    ASSERT_GE(writer_, 0);
    ASSERT_EQ(write(writer_, text.data(), text.size()), ssize_t(text.size()));
  }
  void CloseWriter() {
    if (writer_ >= 0) close(writer_);
    writer_ = -1;
  }

 private:
  bool standardInput_;
  std::string folder_, path_;
  int writer_ = -1;
  int savedInput_ = -1;
};

class PipeLoadTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    g_sink = &sink_;
    g_pumps = 0;
    g_sawThree = false;
    previousSink_ = SetDefaultOperationSink(&sink_);
    previousPump_ = SetMessagePumpHook(Pump);
    previousQuestion_ = SetQuestionHandler(AnswerYes, nullptr);
  }
  void TearDown() override {
    SetQuestionHandler(previousQuestion_.handler, previousQuestion_.data);
    SetMessagePumpHook(previousPump_);
    SetDefaultOperationSink(previousSink_);
    g_sink = nullptr;
  }
  WatchSink sink_;

 private:
  ZOperationSink* previousSink_ = nullptr;
  MessagePumpHook previousPump_ = nullptr;
  QuestionHook previousQuestion_{};
};

}  // namespace

TEST_P(PipeLoadTest, TheWaitsPumpAndTheLinesSentAreReadAsTheyCome) {
  Source source(GetParam());
  bool pumpedBeforeData = false, readBeforeMore = false;
  std::thread writer([&] {
    // Nothing yet: the window is alive meanwhile.
    pumpedBeforeData = WaitFor([] { return g_pumps >= 5; });
    source.Write(Lines(0, 3));
    // Three lines, then a pause: they are read, the format told by them.
    readBeforeMore = WaitFor([] { return g_sawThree.load(); });
    source.Write(Lines(3, 2));
    source.CloseWriter();
  });
  // (Each wait above gives up after five seconds, so that a load that never
  // pumps fails the test rather than hangs it.)
  LogModel m;
  m.RestoreModes(0, 0, 0);
  const ReadResult read = m.Load(kFormatKorvane, source.Path());  // the content tells the format
  writer.join();
  EXPECT_TRUE(pumpedBeforeData) << "the wait for the first bytes pumped no message";
  EXPECT_TRUE(readBeforeMore) << "the first lines waited for more bytes";
  EXPECT_EQ(read.format, kFormatSquid);
  EXPECT_FALSE(read.stopped);
  EXPECT_EQ(read.counts.accepted, 5);
  EXPECT_EQ(m.RecordCount(), 5);
  ASSERT_EQ(m.LoadedFiles().size(), 1u);
  EXPECT_EQ(m.LoadedFiles()[0].lines, 5u);
}

// Abort while nothing has come (or a close of the program, which answers the
// same question): the load stops at once, with nothing read.
TEST_P(PipeLoadTest, AbortWhileNothingHasComeStopsTheLoad) {
  Source source(GetParam());
  sink_.pressAt = 5;
  std::atomic<bool> returned{false};
  // Should the load not stop, the writer ends the input after a while, so
  // that the test fails rather than hangs.
  std::thread writer([&] {
    if (WaitFor([&] { return returned.load(); })) return;
    source.Write("");
    source.CloseWriter();
  });
  LogModel m;
  m.RestoreModes(0, 0, 0);
  const ReadResult read = m.Load(kFormatSquid, source.Path());
  returned = true;
  writer.join();
  EXPECT_GE(sink_.checks, 5);
  EXPECT_TRUE(read.opened);
  EXPECT_TRUE(read.stopped);
  EXPECT_EQ(read.counts.read, 0);
  EXPECT_EQ(m.RecordCount(), 0);
  ASSERT_EQ(m.LoadedFiles().size(), 1u);
  EXPECT_TRUE(m.LoadedFiles()[0].result.stopped);
}

INSTANTIATE_TEST_SUITE_P(Sources, PipeLoadTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "StandardInput" : "Fifo");
                         });

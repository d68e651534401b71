// The follower fed by other processes: a FIFO with a scripted writer, standard
// input, and a child that writes a log at a steady rate while it is rotated
// every way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Compress.h"
#include "FollowHarness.h"
#include "LogFollower.h"

namespace {

// Two pipes between the test and a child: commands down, answers up.
class Channel {
 public:
  Channel() {
    if (pipe2(down_, O_CLOEXEC) != 0 || pipe2(up_, O_CLOEXEC) != 0) abort();
  }
  ~Channel() {
    for (int fd : {down_[0], down_[1], up_[0], up_[1]})
      if (fd >= 0) close(fd);
  }
  // In the child after fork: keeps its ends only.
  void BecomeChild() {
    close(down_[1]);
    close(up_[0]);
    down_[1] = up_[0] = -1;
  }
  void BecomeParent() {
    close(down_[0]);
    close(up_[1]);
    down_[0] = up_[1] = -1;
  }
  void Send(char c) {
    if (write(down_[1], &c, 1) != 1) abort();
  }
  char Receive() {
    char c = 0;
    return read(up_[0], &c, 1) == 1 ? c : 0;
  }
  // The child's side.
  void Answer(char c) {
    if (write(up_[1], &c, 1) != 1) _exit(3);
  }
  char Wait() {
    char c = 0;
    return read(down_[0], &c, 1) == 1 ? c : 0;
  }
  // A command when there is one, else 0.
  char Peek() {
    pollfd p{down_[0], POLLIN, 0};
    return poll(&p, 1, 0) > 0 ? Wait() : 0;
  }

 private:
  int down_[2] = {-1, -1};
  int up_[2] = {-1, -1};
};

void WriteAll(int fd, const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    ssize_t n = write(fd, text.data() + at, text.size() - at);
    if (n <= 0) _exit(4);
    at += size_t(n);
  }
}

int ExitCode(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(LogFollowerStreamTest, AFifoHandsOutItsLinesAsTheyComeAndEndsWithItsWriter) {
  TempDir dir;
  const std::string fifo = dir / "access.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  FollowRun run;
  int id = run.Add(fifo);  // no writer yet: does not wait for one
  ASSERT_GE(id, 0);
  for (int i = 0; i < 3; ++i) run.Pass();
  EXPECT_TRUE(run.got.events.empty()) << run.got.Kinds();
  EXPECT_EQ(run.follower.Count(), 1);

  const std::string first = SquidLines(0, 2), third = SquidLine(2), last = SquidLines(3, 6);
  Channel channel;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    channel.BecomeChild();
    int fd = open(fifo.c_str(), O_WRONLY);
    if (fd < 0) _exit(2);
    WriteAll(fd, first);
    channel.Answer('a');
    channel.Wait();
    WriteAll(fd, third.substr(0, 30));
    channel.Answer('b');
    channel.Wait();
    WriteAll(fd, third.substr(30) + last);
    close(fd);
    _exit(0);
  }
  channel.BecomeParent();
  ASSERT_EQ(channel.Receive(), 'a');
  // The writer is still there: the lines come before the end.
  ASSERT_TRUE(run.UntilAll(first));
  EXPECT_TRUE(run.got.events.empty()) << run.got.Kinds();
  channel.Send('g');
  ASSERT_EQ(channel.Receive(), 'b');
  run.Pass();
  EXPECT_EQ(run.got.all, first) << "an unfinished line was handed out";
  channel.Send('g');
  ASSERT_TRUE(run.Until([&] { return run.got.Count(fkEnded) == 1; }));
  EXPECT_EQ(run.got.all, first + third + last);
  EXPECT_EQ(run.got.Kinds(), "ended");
  EXPECT_EQ(run.got.events[0].file.offset, int64_t(run.got.all.size()));
  EXPECT_TRUE(BatchesAreWholeLines(run.got));
  for (const FollowItem& b : run.got.batches) EXPECT_EQ(b.path, fifo);
  EXPECT_EQ(run.follower.Count(), 0);
  EXPECT_EQ(ExitCode(pid), 0);
}

// Standard input as a pipe (`ssh proxy tail -f access.log | qrlog -`) and as a
// redirected file.
TEST(LogFollowerStreamTest, StandardInputAsAPipeAndAsAFile) {
  int saved = dup(STDIN_FILENO);
  ASSERT_GE(saved, 0);
  {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(dup2(p[0], STDIN_FILENO), STDIN_FILENO);
    close(p[0]);
    FollowRun run;
    ASSERT_GE(run.Add("-"), 0);
    const std::string text = SquidLines(0, 40) + "1709712099.000 12 10.0";  // ends unfinished
    WriteAll(p[1], text.substr(0, 1000));
    ASSERT_TRUE(run.UntilAll(text.substr(0, text.rfind('\n', 1000) + 1)));
    WriteAll(p[1], text.substr(1000));
    close(p[1]);
    ASSERT_TRUE(run.Until([&] { return run.got.Count(fkEnded) == 1; }));
    EXPECT_EQ(run.got.all, text);  // the unfinished last line too, at the end
    EXPECT_EQ(run.follower.Identity(0).offset, int64_t(text.size()));
  }
  {
    TempDir dir;
    const std::string path = dir / "access.log", a = SquidLines(0, 10), b = SquidLines(10, 20);
    WriteFile(path, a);
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_EQ(dup2(fd, STDIN_FILENO), STDIN_FILENO);
    close(fd);
    FollowRun run;
    ASSERT_GE(run.Add("-", {0, 0, int64_t(a.size())}), 0);
    LogWriter w(path);
    w.Write(b);
    ASSERT_TRUE(run.UntilAll(b));
  }
  dup2(saved, STDIN_FILENO);
  close(saved);
}

// A child writes numbered lines at a steady 2,000 a second, through a
// descriptor it keeps open, while the log is rotated by Squid's -k rotate,
// by logrotate's rename + create (the child reopens a while later), by
// copytruncate with the copy compressed, and deleted; what comes out, in
// order, is every line written, once.
TEST(LogFollowerStreamTest, ASteadyWriterRotatedEveryWayLosesAndDoublesNoLine) {
  TempDir dir;
  const std::string path = dir / "access.log";
  constexpr int kLines = 4000;
  std::vector<std::string> lines;
  for (int i = 0; i < kLines; ++i) lines.push_back(SquidLine(i));
  WriteFile(path, "");
  FollowRun run;
  ASSERT_GE(run.Add(path), 0);

  Channel channel;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    channel.BecomeChild();
    int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    if (fd < 0) _exit(2);
    const std::string rotated = path + ".0";
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (int i = 0; i < kLines; ++i) {
      switch (channel.Peek()) {
        case 'S':  // Squid's own rotation: move the log, open a new one
          if (rename(path.c_str(), rotated.c_str()) != 0) _exit(5);
          [[fallthrough]];
        case 'O':  // reopen the path (after someone else moved the file)
          close(fd);
          fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
          if (fd < 0) _exit(2);
          channel.Answer('o');
          break;
        case 'P':  // hold still while the file is copied and cut
          channel.Answer('p');
          channel.Wait();
          break;
        default: break;
      }
      WriteAll(fd, lines[size_t(i)]);
      next.tv_nsec += 500000;
      if (next.tv_nsec >= 1000000000) {
        next.tv_nsec -= 1000000000;
        ++next.tv_sec;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    close(fd);
    _exit(0);
  }
  channel.BecomeParent();
  auto linesSeen = [&](int n) {
    return run.Until([&] { return run.got.lines >= n; }, 30000);
  };
  auto command = [&](char c, char answer) {
    channel.Send(c);
    return channel.Receive() == answer;
  };

  ASSERT_TRUE(linesSeen(400));
  ASSERT_TRUE(command('S', 'o'));

  ASSERT_TRUE(linesSeen(1000));
  ASSERT_EQ(rename(path.c_str(), (path + ".1").c_str()), 0);
  WriteFile(path, "");
  ASSERT_TRUE(linesSeen(1400));  // still written to the moved file
  ASSERT_TRUE(command('O', 'o'));

  ASSERT_TRUE(linesSeen(2000));
  ASSERT_TRUE(command('P', 'p'));
  WriteFile(path + ".2.gz", CompressGzip(FileText(path)));
  ASSERT_EQ(truncate(path.c_str(), 0), 0);
  channel.Send('G');

  ASSERT_TRUE(linesSeen(2800));
  ASSERT_EQ(unlink(path.c_str()), 0);
  ASSERT_TRUE(linesSeen(3100));  // the deleted file, still written to
  ASSERT_TRUE(command('O', 'o'));

  EXPECT_EQ(ExitCode(pid), 0);
  std::string written;
  for (const std::string& line : lines) written += line;
  ASSERT_TRUE(run.UntilAll(written)) << run.got.lines << " lines of " << kLines << "; " << run.got.Kinds();
  EXPECT_EQ(run.got.Kinds(), "rotated rotated truncated vanished replaced");
  EXPECT_EQ(run.got.lines, kLines);
  EXPECT_TRUE(BatchesAreWholeLines(run.got));
  // Written after the move, before the reopen.
  EXPECT_GE(std::count(run.got.byPath[path + ".1"].begin(), run.got.byPath[path + ".1"].end(), '\n'), 300);
}

}  // namespace

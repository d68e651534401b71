// Loads under a limit of address space (ulimit -v), each in a forked child
// that sets RLIMIT_AS over what it already uses: a limit that fits the data
// loads every record, whatever the number of worker threads; a limit below it
// stops the file and says how far it got, with the reader's true counts.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "../../../bench/LogGen.h"
#include "LogModel.h"
#include "Questions.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;  // its shadow memory takes terabytes of address space
#else
constexpr bool kAddressSanitizer = false;
#endif

// Bytes of address space the process holds now (VmSize).
size_t AddressSpace() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmSize:", 0) == 0) return size_t(std::strtoull(line.c_str() + 7, nullptr, 10)) * 1024;
  return 0;
}

class MemoryLimit : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kAddressSanitizer) GTEST_SKIP() << "address space limits do not go with AddressSanitizer";
    char pattern[] = "/tmp/qrlog-limit-XXXXXX";
    int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = pattern;
    loggen::Options o;
    o.lines = 120000;
    o.seed = 11;
    FILE* f = fopen(path_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    loggen::Generator(o).Write(f);
    fclose(f);
    // The same file without a limit, one record at a time: what a load holds.
    LogModel model;
    LoadOptions sequential;
    sequential.chunked = false;
    model.SetLoadOptions(sequential);
    ReadResult read = model.Load(kFormatSquid, path_.c_str());
    records_ = model.RecordCount();
    counts_ = read.counts;
    ASSERT_GT(records_, 50000);
  }
  void TearDown() override {
    if (!path_.empty()) unlink(path_.c_str());
  }

  // Runs check in a child under a limit of `budget` bytes beyond what the
  // child holds; answers its exit status (0: every check held).
  template <class F>
  int InChild(size_t budget, F&& check) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      struct rlimit limit;
      limit.rlim_cur = limit.rlim_max = AddressSpace() + budget;
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(90);
      _exit(check());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  }

  std::string path_;
  int records_ = 0;
  LineCounts counts_;
};

// Eight workers and from 130 to 400 MiB to spare: each is room for their
// stacks, their chunks and the store, not for a heap arena of 64 MiB for each
// of them. (Arenas are made while there is room, so the room they leave the
// data depends on the limit: every one of these must load it all.)
TEST_F(MemoryLimit, ALimitThatFitsTheDataLoadsEveryRecordOnEveryCore) {
  for (size_t budget : {130, 170, 210, 250, 300, 400}) {
    SCOPED_TRACE(std::to_string(budget) + " MiB to spare");
    const int status = InChild(budget << 20, [&] {
      std::vector<std::string> messages;
      QuestionHook previous = SetQuestionHandler(
          [](void* d, const QuestionBox& box) {
            static_cast<std::vector<std::string>*>(d)->push_back(box.text ? box.text : "");
            return int(qaOk);
          },
          &messages);
      LogModel model;
      LoadOptions chunked;
      chunked.chunkedFrom = 0;
      chunked.chunks.threads = 8;
      model.SetLoadOptions(chunked);
      ReadResult read = model.Load(kFormatSquid, path_.c_str());
      SetQuestionHandler(previous.handler, previous.data);
      if (!messages.empty()) {
        fprintf(stderr, "child: %s\n", messages[0].c_str());
        return 1;
      }
      if (model.RecordCount() != records_ || !(read.counts == counts_) || read.outOfMemory) {
        fprintf(stderr, "child: %d of %d records, %s\n", model.RecordCount(), records_,
                FormatLineCounts(read.counts).c_str());
        return 2;
      }
      return 0;
    });
    EXPECT_EQ(status, 0);
  }
}

// Too little room for the store, one record at a time: the load stops, the
// message says how many records it kept, and the counts are those of the
// lines read up to there (read = accepted + skipped).
TEST_F(MemoryLimit, BelowItTheLoadStopsWithTheCountsOfWhatItRead) {
  const int status = InChild(size_t(6) << 20, [&] {
    std::vector<std::string> messages;
    QuestionHook previous = SetQuestionHandler(
        [](void* d, const QuestionBox& box) {
          static_cast<std::vector<std::string>*>(d)->push_back(box.text ? box.text : "");
          return int(qaOk);
        },
        &messages);
    LogModel model;
    LoadOptions sequential;
    sequential.chunked = false;
    model.SetLoadOptions(sequential);
    ReadResult read = model.Load(kFormatSquid, path_.c_str());
    SetQuestionHandler(previous.handler, previous.data);
    const std::string head = "Not enough memory to load " + path_ + "; ";
    if (messages.size() != 1 || messages[0].rfind(head, 0) != 0) {
      fprintf(stderr, "child: %zu messages: %s\n", messages.size(), messages.empty() ? "" : messages[0].c_str());
      return 1;
    }
    const long kept = std::strtol(messages[0].c_str() + head.size(), nullptr, 10);
    const LineCounts& c = read.counts;
    if (!read.outOfMemory || c.read <= 0 || c.read >= counts_.read || c.read != c.accepted + c.Skipped() ||
        kept <= 0 || kept > c.accepted) {
      fprintf(stderr, "child: %s; %ld kept\n", FormatLineCounts(c).c_str(), kept);
      return 2;
    }
    return 0;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace

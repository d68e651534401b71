#pragma once
// Runs a log reader without any window: scripted answers to its questions,
// recorded progress calls, and the records it hands over.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "LogRecord.h"
#include "MessagePump.h"
#include "Questions.h"

// A time from its six fields.
inline TimeInfo Make(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  TimeInfo t;
  t.year = uint16_t(y);
  t.month = uint16_t(mo);
  t.day = uint16_t(d);
  t.hour = uint16_t(h);
  t.minute = uint16_t(mi);
  t.second = uint16_t(s);
  return t;
}

// Sets TZ for the scope of a test.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    if (const char* old = getenv("TZ")) {
      had_ = true;
      old_ = old;
    }
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTz() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

// Answers the boxes from a list (qaCancel once it runs out) and keeps what was asked.
class QuestionScript {
 public:
  struct Asked {
    std::string text;
    int captionId;
    uint32_t style;
  };
  explicit QuestionScript(std::deque<int> answers = {}) : answers_(std::move(answers)) {
    previous_ = SetQuestionHandler(&QuestionScript::Answer, this);
  }
  ~QuestionScript() { SetQuestionHandler(previous_.handler, previous_.data); }
  QuestionScript(const QuestionScript&) = delete;
  QuestionScript& operator=(const QuestionScript&) = delete;

  const std::vector<Asked>& asked() const { return asked_; }
  void Push(int answer) { answers_.push_back(answer); }

 private:
  static int Answer(void* data, const QuestionBox& box) {
    auto* self = static_cast<QuestionScript*>(data);
    self->asked_.push_back({box.text, box.captionId, box.style});
    if (self->answers_.empty()) return qaCancel;
    int a = self->answers_.front();
    self->answers_.pop_front();
    return a;
  }
  std::deque<int> answers_;
  std::vector<Asked> asked_;
  QuestionHook previous_;
};

// Records what a reader tells its ZOperation; abortAt: the CheckAbort call
// (counted from 1) that answers true, 0 for never.
struct OperationProbe {
  std::vector<std::string> texts;
  std::vector<int> percents;
  std::vector<bool> abortButton;
  int abortChecks = 0;
  int abortAt = 0;

  void Attach(ZOperation& op) {
    op.SetTextHandler(
        [](void* d, const char* format, va_list args) {
          char buf[4096] = "";
          if (format) vsnprintf(buf, sizeof buf, format, args);
          static_cast<OperationProbe*>(d)->texts.push_back(format ? buf : "<finish>");
        },
        this);
    op.SetPercentHandler([](void* d, int p) { static_cast<OperationProbe*>(d)->percents.push_back(p); }, this);
    op.SetAbortButtonHandler([](void* d, bool b) { static_cast<OperationProbe*>(d)->abortButton.push_back(b); },
                             this);
    op.SetAbortCheckHandler(
        [](void* d) {
          auto* self = static_cast<OperationProbe*>(d);
          return ++self->abortChecks == self->abortAt;
        },
        this);
  }
};

// Counts pumps of the message hook.
class PumpCounter {
 public:
  PumpCounter() {
    count_ = 0;
    previous_ = SetMessagePumpHook([](WindowHandle) { ++count_; });
  }
  ~PumpCounter() { SetMessagePumpHook(previous_); }
  int count() const { return count_; }

 private:
  static inline int count_ = 0;
  MessagePumpHook previous_;
};

struct ReaderRun {
  std::vector<UrlInfo> records;
  OperationProbe probe;
};

// Reads path with reader; stopAfter > 0 makes the callback answer false on
// that record. periodMs 0 refreshes the progress on every line.
inline ReaderRun RunReader(LogReader reader, const std::string& path, int stopAfter = 0, int abortAt = 0,
                           uint32_t periodMs = 700) {
  ReaderRun run;
  run.probe.abortAt = abortAt;
  ZOperation op;
  run.probe.Attach(op);
  PRPeriod period(periodMs);
  reader(nullptr, op, period, path.c_str(), [&](const UrlInfo& r) {
    run.records.push_back(r);
    return stopAfter <= 0 || int(run.records.size()) < stopAfter;
  });
  return run;
}

// A file in the test's temporary folder, removed at the end of the scope.
class TempFile {
 public:
  explicit TempFile(const std::string& content, const char* name = "log") {
    static int serial = 0;
    path_ = (std::filesystem::temp_directory_path() /
             ("qrlog-test-" + std::to_string(getpid()) + "-" + std::to_string(serial++) + "-" + name))
                .string();
    FILE* f = fopen(path_.c_str(), "wb");
    if (f) {
      fwrite(content.data(), 1, content.size(), f);
      fclose(f);
    }
  }
  ~TempFile() { std::remove(path_.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Number of open file descriptors of this process.
inline int OpenFdCount() {
  int n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// A whole file as bytes ("" when it cannot be read).
inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

#if defined(QRLOG_SQUID_REAL_DIR) && defined(QRLOG_SAMPLES_DIR)
// The real logs and the samples, with the format each is in.
inline std::vector<std::pair<std::string, int>> RealLogs() {
  std::vector<std::pair<std::string, int>> logs;
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(QRLOG_SQUID_REAL_DIR, ec))
    if (e.path().extension() == ".log") logs.emplace_back(e.path().string(), kFormatSquid);
  std::sort(logs.begin(), logs.end());
  logs.emplace_back(std::string(QRLOG_SAMPLES_DIR) + "/access.sample.log", kFormatSquid);
  logs.emplace_back(std::string(QRLOG_SAMPLES_DIR) + "/browse.sample.txt", kFormatKorvane);
  return logs;
}
#endif

// A new empty file in the temporary folder, made from a mkstemp template name.
inline std::string TempPath(const char* name) {
  std::string tmpl = (std::filesystem::temp_directory_path() / name).string();
  int fd = mkstemp(tmpl.data());
  if (fd < 0) abort();
  close(fd);
  return tmpl;
}

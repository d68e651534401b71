#pragma once
// What the model tests share: a temporary log, a sink that presses Abort, and
// the records a sequential pass hands over.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "LogRecord.h"
#include "Operation.h"
#include "SquidReader.h"

// A log written to a fresh temporary file for one test, removed with it.
class TempLog {
 public:
  explicit TempLog(const std::string& text) {
    char name[] = "/tmp/qrlog-model-XXXXXX";
    int fd = mkstemp(name);
    path_ = name;
    if (fd >= 0) {
      EXPECT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
      close(fd);
    }
  }
  ~TempLog() { std::remove(path_.c_str()); }
  TempLog(const TempLog&) = delete;
  TempLog& operator=(const TempLog&) = delete;
  const char* Path() const { return path_.c_str(); }

 private:
  std::string path_;
};

// Presses Abort at check number `at` (never when 0).
struct AbortingSink : ZOperationSink {
  int checks = 0;
  int at = 0;
  void Attach(ZOperation&) override {}
  void Detach(ZOperation&) override {}
  void Finish(ZOperation&) override {}
  void ShowText(ZOperation&, const char*, va_list) override {}
  void SetPercent(ZOperation&, int) override {}
  void ShowAbort(ZOperation&, bool) override {}
  bool CheckAbort(ZOperation&) override { return ++checks == at; }
};

// The records a sequential pass of the Squid reader hands over, in order.
inline std::vector<UrlInfo> SequentialRecords(const char* path) {
  std::vector<UrlInfo> records;
  ZOperation operation;
  PRPeriod period(700);
  ReadSquidLog(nullptr, operation, period, path, [&records](const UrlInfo& r) {
    records.push_back(r);
    return true;
  });
  return records;
}

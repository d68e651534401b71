#pragma once
// What the model tests share: a temporary log, a sink that presses Abort, the
// records a sequential pass hands over and what a user can see of a model.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "LogModel.h"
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

// Everything a user can see of a model after loads, as text: the rows in
// store order, the trees with their shape and the filter values.
inline std::string ModelSnapshot(LogModel& m) {
  std::string out = "records " + std::to_string(m.RecordCount()) + "\n";
  for (int i = 0; i < m.RecordCount(); ++i) {
    RowData r = m.Row(i);
    out += std::string(r.host) + "|" + std::string(r.site) + "|" + std::string(r.url) + "|" + std::to_string(r.size) +
           "|" + r.time.Format() + "|" + std::to_string(r.requests) + "\n";
  }
  for (int kind : {gkSite, gkAddress, gkDate}) {
    out += "tree " + std::to_string(kind) + "\n";
    m.GroupTree(kind).Visit([&out](ZBTreeBase* node, int level) {
      Names* n = static_cast<Names*>(node);
      out += std::to_string(level) + " " + n->Key() + " " + std::to_string(n->object.visited) + " " +
             std::to_string(n->object.loaded) + "\n";
      return true;
    });
    m.SetGroup(kind);
    out += "values";
    for (int item = 1; item < m.FilterValueCount(); ++item) out += std::string(" ") + m.FilterValueText(item);
    out += "\n";
  }
  m.SetGroup(0);
  return out;
}

#ifdef QRLOG_SQUID_REAL_DIR
// The shared real Squid logs (*.log), in name order; none when they are absent.
inline std::vector<std::string> RealSquidLogs() {
  std::vector<std::string> files;
  const std::filesystem::path dir = QRLOG_SQUID_REAL_DIR;
  if (!std::filesystem::is_directory(dir)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().extension() == ".log") files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files;
}
#endif

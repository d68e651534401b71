#pragma once
// A log written to a fresh temporary file for one test, removed with it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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

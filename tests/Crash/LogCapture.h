#pragma once
// Collects what the program log would write, for the duration of a scope.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "PLog.h"

class LogCapture {
 public:
  LogCapture() {
    Text().clear();
    SetLogPath("-");
    previous_ = SetLogWriter(Write);
  }
  ~LogCapture() {
    SetLogWriter(previous_);
    SetLogPath("");
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything written since the newest capture began.
  static std::string& Text() {
    static std::string text;
    return text;
  }

 private:
  static void Write(FILE*, const char* format, va_list args) {
    char line[2048];
    vsnprintf(line, sizeof line, format, args);
    Text() += line;
  }
  LogWriter previous_;
};

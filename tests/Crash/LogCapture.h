#pragma once
// Collects what the program log would write, for the duration of a scope,
// and what the report printers print.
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

// A printf-style printer for the report functions that take one; keeps the text.
struct PrintCapture {
  static int Print(const char* format, ...) __attribute__((format(printf, 1, 2))) {
    char text[4096];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Text() += text;
    return n;
  }
  static std::string& Text() {
    static std::string text;
    return text;
  }
};

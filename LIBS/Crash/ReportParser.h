#pragma once
// Reads a crash report (a .trap file) back: the exception, the registers, the
// call stack with its stack words and the disassembly listing of each entry,
// so that a separate viewer shows the same window as the crashed process.
// Normal context only.
#include <memory>
#include <string>
#include <vector>

#include "ExceptionDialog.h"
#include "Unassemble.h"

struct ParsedReport {
  EXCEPTION_RECORD record{};
  CONTEXT context{};
  bool hasRecord = false;
  std::unique_ptr<CallStack> stack = std::make_unique<CallStack>();
  // Per call-stack entry, the instructions of its listing (empty: none).
  std::vector<std::vector<OPCodeInfo>> code;
  bool complete = false;  // the report ends with its end line
  std::string text;       // the report as read
};

// Answers false when the text holds no exception line.
bool ParseExceptionReport(const std::string& text, ParsedReport& report);
// The same from a file; false when it cannot be read.
bool ReadExceptionReport(const char* path, ParsedReport& report);

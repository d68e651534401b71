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
// The same from a file: a report file (.trap) or a program log (PLog.log),
// whose last report is read. False when it cannot be read or holds none.
bool ReadExceptionReport(const char* path, ParsedReport& report);

// The message of a program log line: what follows its prefix of date, time,
// process and thread, and error code. False for a line without that prefix.
// who receives the process and thread ("1234_0000ABCD").
bool LogLineMessage(const std::string& line, std::string& message, std::string* who = nullptr);
// The last crash report of a program log, without the log's prefixes: from
// its exception line to its end line (or the end of the log), the lines of
// the thread that wrote it. Empty when the log holds no report.
std::string LastReportInLog(const std::string& log);

#pragma once
// The program log PLog.log: time-stamped lines, one file per run (the previous
// run's log is kept as PLog.log.1).
#include <cstdarg>
#include <cstdio>
#include <string>

int LogMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
int LogMessageV(const char* format, va_list args);

// Writes one finished log line; file is null when the log path is "-".
using LogWriter = void (*)(FILE* file, const char* format, va_list args);
LogWriter SetLogWriter(LogWriter writer);
LogWriter DefaultLogWriter();

// Path of the log ("" switches logging off, "-" writes without a file).
void SetLogPath(const std::string& path);
std::string LogPath();

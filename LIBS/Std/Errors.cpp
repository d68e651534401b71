#include "Errors.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "StrFuncs.h"
#include "SysError.h"

namespace {

constexpr const char* kLibraryTexts[] = {
    "",  // 20001: the custom text; nothing sets it
    "The parameter is incorrect",
    "This function is not supported on this system",
    "The wait operation timed out",
    "Operation on non connected pipe",
    "Data block integrity check fail",
    "Operation cancelled by use",
    "Need more data to complete operatio",
    "Bad DB cursor",
    "Error in DB fetch",
    "DB move out put bounds",
    "Already closed",
    "Operation on already closed pipe",
    "Error transfer data",
    "Broken data in structured header",
    "Bad ID magic value",
    "Out of bounds",
    "Server side error",
    "Unknown server side error",
    "Value out of possible range",
    "Data block contains unexpected data",
    "Specified buffer too small",
};
constexpr int kFirstLibraryCode = kErrCustom;
constexpr int kLastLibraryCode = kFirstLibraryCode + int(std::size(kLibraryTexts)) - 1;

void ShowOnStderr(const char* caption, const char* text) {
  std::fprintf(stderr, "%s\n%s\n", caption, text);
  std::fflush(stderr);
}

FatalShowHandler g_fatalShow = ShowOnStderr;
ExitCallback g_exitCallback = nullptr;
bool g_atexitRegistered = false;

}  // namespace

const char* ErrorText(int code) {
  static std::string text;
  if (code == kErrCurrent || code == kErrCurrentAlias) code = LastError();
  if (code >= 0 && code < kErrCurrentAlias) {
    char buf[512];
    const char* sys = platform::SysErrorText(code, buf, sizeof buf);
    if (!sys) return (text = "Unknown error").c_str();
    text = sys;
    text = text.substr(0, text.find('\n'));
    text = text.substr(0, text.find('\r'));
    return text.c_str();
  }
  if (code >= kFirstLibraryCode && code <= kLastLibraryCode)
    return (text = kLibraryTexts[code - kFirstLibraryCode]).c_str();
  return (text = "Unknown error").c_str();
}

int LastError() { return platform::SysLastError(); }

void SetLastErrorCode(int code) { platform::SysSetLastError(code); }

int ErrnoToSystemCode(int err) { return err; }

FatalShowHandler SetFatalShowHandler(FatalShowHandler handler) {
  FatalShowHandler previous = g_fatalShow;
  g_fatalShow = handler ? handler : ShowOnStderr;
  return previous;
}

void Fatal(const char* format, ...) {
  int saved = LastError();
  RunExitCallback();
  char text[1000];
  va_list args;
  va_start(args, format);
  FormatToV(text, sizeof text, format, args);
  va_end(args);
  if (saved != 0) {
    SetLastErrorCode(saved);
    StrAppend(text, "\nStdError: ", sizeof text);
    StrAppend(text, ErrorText(kErrCurrent), sizeof text);
  }
  g_fatalShow("Programm aborted:", text);
  _exit(1);
}

ExitCallback SetExitCallback(ExitCallback routine) {
  if (!g_atexitRegistered) {
    g_atexitRegistered = true;
    std::atexit(RunExitCallback);
  }
  ExitCallback previous = g_exitCallback;
  g_exitCallback = routine;
  return previous;
}

void RunExitCallback() {
  ExitCallback routine = g_exitCallback;
  g_exitCallback = nullptr;
  if (routine) routine();
}

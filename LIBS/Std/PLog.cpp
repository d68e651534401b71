#include "PLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <ctime>
#include <mutex>

#include "AppFiles.h"
#include "AtomicFile.h"
#include "Errors.h"
#include "ProcessInfo.h"
#include "StrFuncs.h"

namespace {

constexpr const char* kHeader = "DATE TIME / HINST / ERROR : <MESSAGE>\n";
constexpr int kMaxMessage = 998;
constexpr int kMaxLine = 511;

void WriteToFile(FILE* file, const char* format, va_list args) {
  std::vfprintf(file ? file : stderr, format, args);
}

std::mutex g_logLock;
bool g_firstCallDone = false;
bool g_pathSet = false;
std::string g_path;
LogWriter g_writer = WriteToFile;

const std::string& ResolvedPath() {
  if (!g_pathSet) {
    g_path = platform::AppFilePath(platform::AppFileKind::afState, "PLog.log");
    g_pathSet = true;
  }
  return g_path;
}

// The log for one more message: the file this run made, appended to. A new
// one takes the place of anything else there (a planted link is replaced,
// never written through); fresh tells that it needs its header.
FILE* OpenLogFile(const std::string& path, bool first, bool& fresh) {
  int fd = -1;
  fresh = first;
  if (!first) {
    fd = open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
      close(fd);
      fd = -1;
      errno = ELOOP;
    }
    if (fd < 0 && errno != ENOENT && errno != ELOOP && errno != ENXIO) return nullptr;
  }
  if (fd < 0) {
    fd = platform::ReplaceWithNewFile(path.c_str(), 0666);
    fresh = true;
  }
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, "a");
  if (!file) close(fd);
  return file;
}

void CallWriter(LogWriter writer, FILE* file, const char* format, ...) {
  va_list args;
  va_start(args, format);
  writer(file, format, args);
  va_end(args);
}

// " DD-MM-YYYY HH:MM:SS:mmmm PID_THREAD ERROR"
void BuildPrefix(char* prefix, int size, int error) {
  timeval now{};
  gettimeofday(&now, nullptr);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  FormatTo(prefix, size, " %02d-%02d-%4d %02d:%02d:%02d:%04d %6d_%08X %06d", local.tm_mday, local.tm_mon + 1,
           local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec, int(now.tv_usec / 1000), int(getpid()),
           platform::CurrentThreadId(), error);
}

}  // namespace

LogWriter SetLogWriter(LogWriter writer) {
  std::lock_guard<std::mutex> guard(g_logLock);
  LogWriter previous = g_writer;
  g_writer = writer;
  return previous;
}

LogWriter DefaultLogWriter() { return WriteToFile; }

void SetLogPath(const std::string& path) {
  std::lock_guard<std::mutex> guard(g_logLock);
  g_path = path;
  g_pathSet = true;
  g_firstCallDone = false;  // a new log begins with the next message
}

std::string LogPath() {
  std::lock_guard<std::mutex> guard(g_logLock);
  return ResolvedPath();
}

int LogMessageV(const char* format, va_list args) {
  if (!format || !*format) return 0;
  ErrorKeeper keeper;
  char message[kMaxMessage + 1];
  int length = FormatToV(message, sizeof message, format, args);

  std::lock_guard<std::mutex> guard(g_logLock);
  bool first = !g_firstCallDone;
  g_firstCallDone = true;
  const std::string& path = ResolvedPath();
  LogWriter writer = g_writer;
  if (path.empty() || !writer) return length;

  FILE* file = nullptr;
  bool fresh = first;
  if (path != "-") {
    if (first) {
      // The previous run's log survives one more run, for crash reports.
      std::string previous = path + ".1";
      std::rename(path.c_str(), previous.c_str());
    }
    file = OpenLogFile(path, first, fresh);
    if (!file) {
      g_firstCallDone = !first;  // the next message tries the first open again
      return length;
    }
  }
  if (fresh) CallWriter(writer, file, "%s", kHeader);

  char prefix[512];
  BuildPrefix(prefix, sizeof prefix, keeper.Saved());
  const char* p = message;
  const char* lineStart = p;
  auto flush = [&](const char* end) {
    CallWriter(writer, file, "%s: %.*s\n", prefix, int(end - lineStart), lineStart);
  };
  for (; *p; ++p) {
    if (*p == '\r' || *p == '\n') {
      flush(p);
      lineStart = p + 1;
    } else if (p - lineStart == kMaxLine) {
      flush(p);
      lineStart = p;
    }
  }
  if (p > lineStart) flush(p);
  if (file) std::fclose(file);
  return length;
}

int LogMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int r = LogMessageV(format, args);
  va_end(args);
  return r;
}

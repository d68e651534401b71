#pragma once
// Runs a piece of a test in a forked child whose crash handler may end it,
// and reads back what it wrote into its program log.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "PLog.h"

struct ChildEnd {
  bool exited = false;
  int code = -1;    // exit code when exited
  int signal = 0;   // the signal that ended it otherwise
  std::string log;  // PLog.log with the line prefixes taken off
};

class TempFolder {
 public:
  TempFolder() {
    char name[] = "/tmp/qrlog-crash-XXXXXX";
    path_ = mkdtemp(name) ? name : "/tmp";
  }
  ~TempFolder() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& Path() const { return path_; }
  std::string File(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The message of each log line, without the date, process and error prefix.
inline std::string LogMessages(const std::string& log) {
  std::istringstream in(log);
  std::string line, out;
  while (std::getline(in, line)) {
    size_t at = line.find(": ");
    out += (at == std::string::npos ? line : line.substr(at + 2)) + "\n";
  }
  return out;
}

// body runs in the child with PLog.log in folder; returning from it exits 42.
inline ChildEnd RunChild(const TempFolder& folder, const std::function<void()>& body) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    SetLogPath(folder.File("PLog.log"));
    body();
    std::fflush(nullptr);
    _exit(42);
  }
  ChildEnd end;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  end.exited = WIFEXITED(status);
  end.code = end.exited ? WEXITSTATUS(status) : -1;
  end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  end.log = LogMessages(ReadText(folder.File("PLog.log")));
  return end;
}

// The reports of a log: from each "Exception ..." line to the end line.
inline std::vector<std::string> Reports(const std::string& messages) {
  std::vector<std::string> reports;
  std::istringstream in(messages);
  std::string line, current;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!inside && line.rfind("Exception ", 0) == 0 && line.find(" flags.") != std::string::npos) {
      inside = true;
      current.clear();
    }
    if (!inside) continue;
    current += line + "\n";
    if (line == "End of exception report.") {
      reports.push_back(current);
      inside = false;
    }
  }
  return reports;
}

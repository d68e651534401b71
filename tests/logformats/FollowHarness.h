#pragma once
// Drives a LogFollower over real files in a temporary folder: writers that
// append as a proxy does (a descriptor kept open in append mode), and a
// collector that polls until what came out matches, with a deadline.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "LogFollower.h"

// A folder of its own, removed with what it holds.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qrlog-follow-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) abort();
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A Squid native line, numbered so that none repeats.
inline std::string SquidLine(int i) {
  char line[256];
  snprintf(line, sizeof line,
           "%d.%03d %5d 10.0.%d.%d TCP_MISS/200 %d GET http://site%d.example/page/%d.html - "
           "HIER_DIRECT/93.184.216.%d text/html\n",
           1709712000 + i / 1000, i % 1000, 10 + i % 900, i / 250 % 250, i % 250, 300 + i * 7 % 50000, i % 37, i,
           i % 200);
  return line;
}

inline std::string SquidLines(int from, int to) {
  std::string text;
  for (int i = from; i < to; ++i) text += SquidLine(i);
  return text;
}

inline std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Appends through a descriptor kept open, as a proxy writes its log: a
// rename leaves it writing to the moved file until Reopen.
class LogWriter {
 public:
  explicit LogWriter(std::string path) : path_(std::move(path)) { Reopen(); }
  ~LogWriter() {
    if (fd_ >= 0) close(fd_);
  }
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;
  void Reopen() {
    if (fd_ >= 0) close(fd_);
    fd_ = open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) abort();
  }
  void Write(const std::string& text) {
    size_t at = 0;
    while (at < text.size()) {
      ssize_t n = write(fd_, text.data() + at, text.size() - at);
      if (n <= 0) abort();
      at += size_t(n);
    }
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// What a follower handed out.
struct Collected {
  std::string all;                             // every line, in the order handed out
  std::map<std::string, std::string> byPath;   // the lines of each file
  std::vector<FollowItem> events;              // everything but lines
  std::vector<FollowItem> batches;             // the line items, their text included
  int64_t lines = 0;

  int Count(FollowKind kind) const {
    int n = 0;
    for (const FollowItem& e : events) n += e.kind == kind;
    return n;
  }
  std::string Kinds() const {
    std::string k;
    for (const FollowItem& e : events) k += std::string(k.empty() ? "" : " ") + FollowKindName(e.kind);
    return k;
  }
};

class FollowRun {
 public:
  explicit FollowRun(const LogFollower::Options& options = LogFollower::Options()) : follower(options) {}

  int Add(const std::string& path, const FileIdentity& from = {}) {
    std::string error;
    int id = follower.Add(path, from, error);
    if (id < 0) ADD_FAILURE() << path << ": " << error;
    return id;
  }

  // One pass, no waiting.
  void Pass() { Take(0); }

  // Polls until done() holds; false when it does not within the deadline.
  bool Until(const std::function<bool()>& done, int deadlineMs = 15000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    for (;;) {
      if (done()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      Take(50);
    }
  }
  // Polls until `all` holds at least what was written, then once more, so
  // that a doubled line would show; true when it is exactly that.
  bool UntilAll(const std::string& written, int deadlineMs = 15000) {
    Until([&] { return got.all.size() >= written.size(); }, deadlineMs);
    Pass();
    return got.all == written;
  }

  LogFollower follower;
  Collected got;

 private:
  void Take(int timeoutMs) {
    std::vector<FollowItem> items;
    follower.Poll(timeoutMs, items);
    for (FollowItem& item : items) {
      if (item.kind != fkLines) {
        got.events.push_back(item);
        continue;
      }
      got.all += item.text;
      got.byPath[item.path] += item.text;
      got.lines += item.lines;
      got.batches.push_back(std::move(item));
    }
  }
};

// Whether every batch holds whole lines only (each ends in a line feed) and
// counts them right.
inline ::testing::AssertionResult BatchesAreWholeLines(const Collected& got) {
  for (const FollowItem& b : got.batches) {
    int64_t feeds = 0;
    for (char c : b.text) feeds += c == '\n';
    if (b.text.empty() || b.text.back() != '\n')
      return ::testing::AssertionFailure() << "a batch of " << b.path << " ends inside a line";
    if (feeds != b.lines)
      return ::testing::AssertionFailure() << "a batch of " << b.path << " says " << b.lines << " lines for "
                                           << feeds;
  }
  return ::testing::AssertionSuccess();
}

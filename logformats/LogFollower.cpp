#include "LogFollower.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "LogStream.h"

namespace {

// What a rotated copy is recognised by: the file's first bytes, and the bytes
// just before the offset read (the end of the last line handed out, with its
// time: the same bytes at the same place in other content are next to
// impossible).
constexpr size_t kHeadSample = 1024;
constexpr size_t kTailSample = kIdentityCheckBytes;
constexpr size_t kReadBlock = 1 << 20;
constexpr size_t kPipeBlock = 64 * 1024;
// Siblings looked at for a copy, newest first.
constexpr int kCopyCandidates = 4;

int64_t NowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

std::string SystemText(int error) { return strerror(error); }

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int Get() const { return fd_; }
  void Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

std::string DirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Join(const std::string& dir, const std::string& name) {
  if (dir == ".") return name;
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// The bytes of [begin, end) that are whole lines: each up to and including its
// line feed, or limit bytes of a longer one; with final, also the unterminated
// rest. count is raised by the lines taken.
size_t WholeLines(const char* data, size_t size, size_t limit, bool final, int64_t& count) {
  size_t at = 0;
  while (at < size) {
    size_t window = std::min(size - at, limit);
    const void* nl = std::memchr(data + at, '\n', window);
    if (nl) {
      at = size_t(static_cast<const char*>(nl) - data) + 1;
    } else if (window == limit) {
      at += limit;
    } else if (final) {
      at = size;
    } else {
      break;
    }
    ++count;
  }
  return at;
}

ssize_t ReadFully(int fd, int64_t offset, char* buffer, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = pread(fd, buffer + got, size - got, off_t(offset + int64_t(got)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += size_t(n);
  }
  return ssize_t(got);
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

const char* FollowKindName(FollowKind kind) {
  switch (kind) {
    case fkLines: return "lines";
    case fkRotated: return "rotated";
    case fkReplaced: return "replaced";
    case fkTruncated: return "truncated";
    case fkVanished: return "vanished";
    case fkEnded: return "ended";
    case fkFailed: return "failed";
  }
  return "";
}

// ---------------------------------------------------------------- state

namespace {

// A file read by its descriptor.
struct FileReader {
  UniqueFd fd;
  std::string name;  // what its lines are tagged with
  dev_t device = 0;
  ino_t inode = 0;
  int64_t offset = 0;
  std::string head;  // the file's first min(kHeadSample, offset) bytes
  std::string tail;  // the min(kTailSample, offset) bytes before offset
  int64_t seenSize = -1;
  timespec seenTime{};
  int64_t grewAt = 0;     // when lines last came (or it was opened)
  bool readFailed = false;

  FileIdentity Identity() const {
    uint32_t check = tail.empty() ? 0 : uint32_t(crc32(0, reinterpret_cast<const Bytef*>(tail.data()), uInt(tail.size())));
    return {device, inode, offset, check};
  }
};

// A file no longer at the followed path (or a copy of what was there), read
// to its end before the file at the path.
struct Drain {
  // A moved or deleted file, or a plain copy.
  std::optional<FileReader> file;
  // A compressed copy, read through from its start.
  std::unique_ptr<LogStream> stream;
  std::string streamName;
  dev_t streamDevice = 0;
  ino_t streamInode = 0;
  int64_t skip = 0;         // bytes before the tail to compare
  std::string expectTail;   // the bytes that must come right before the unread rest
  bool checked = false;
  std::string pending;      // a line begun, not yet ended
  int64_t handedOut = 0;    // decompressed offset just past the lines handed out
  bool copy = false;        // a copy does not grow: done at its end
};

enum Missing : uint8_t { msNone, msRotated, msVanished };

struct Source {
  int id = 0;
  std::string path;
  bool active = true;
  bool pipe = false;
  bool pathless = false;  // standard input that is a regular file: no name to look at
  // Files.
  std::optional<FileReader> current;  // none: no file at the path yet
  std::deque<Drain> drains;
  Missing missing = msNone;
  std::string lastFailure;  // the fkFailed detail last reported
  bool watched = false;
  // Pipes.
  int pipeFd = -1;
  UniqueFd ownFd;
  std::string pending;
  int64_t consumed = 0;
};

enum ReadOutcome : uint8_t { roDone, roMore, roRewritten, roFailed };

}  // namespace

class LogFollower::Impl {
 public:
  explicit Impl(const Options& options) : options_(options) {
    if (options_.lineLimit == 0) options_.lineLimit = 1;
    epoll_ = UniqueFd(epoll_create1(EPOLL_CLOEXEC));
    timer_ = UniqueFd(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    if (epoll_.Get() >= 0 && timer_.Get() >= 0) Watch(timer_.Get());
    if (options_.useInotify) {
      inotify_ = UniqueFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
      if (inotify_.Get() >= 0) Watch(inotify_.Get());
    }
  }

  int Add(const std::string& path, const FileIdentity& from, std::string& error);
  void Remove(int source);
  size_t Poll(int timeoutMs, std::vector<FollowItem>& out);

  int Count() const {
    int n = 0;
    for (const Source& s : sources_) n += s.active;
    return n;
  }
  const Source* Find(int source) const {
    return source >= 0 && size_t(source) < sources_.size() ? &sources_[size_t(source)] : nullptr;
  }
  int Fd() const { return epoll_.Get(); }
  bool UsesInotify() const { return inotify_.Get() >= 0; }

 private:
  void Watch(int fd) {
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = fd;
    epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, fd, &e);
  }
  void Unwatch(int fd) { epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, fd, nullptr); }

  void Pass(std::vector<FollowItem>& out);
  void PassFile(Source& s, std::vector<FollowItem>& out);
  void PassPipe(Source& s, std::vector<FollowItem>& out);
  void CheckPath(Source& s, std::vector<FollowItem>& out);
  void Rewritten(Source& s, const struct stat& st, std::vector<FollowItem>& out);
  bool ReadDrain(Source& s, Drain& d, bool writerMoved, std::vector<FollowItem>& out, bool& more);
  bool ReadStream(Source& s, Drain& d, std::vector<FollowItem>& out, bool& more);
  ReadOutcome ReadFile(Source& s, FileReader& f, int64_t upTo, bool final, std::vector<FollowItem>& out);
  bool IsRewritten(FileReader& f, const struct stat& st);
  std::optional<FileReader> OpenFile(const std::string& path, int64_t offset, std::string& error);
  // Whether f holds the bytes from.check was taken of (a file shorter than
  // the offset does: it was cut, and the first pass says so).
  static bool Matches(const FileReader& f, const FileIdentity& from) {
    if (from.check == 0 || (f.tail.empty() && f.offset > 0)) return true;
    return f.Identity().check == from.check;
  }
  std::optional<FileReader> Reader(UniqueFd fd, const std::string& name, int64_t offset, std::string& error);
  std::string NameByInode(const std::string& path, dev_t device, ino_t inode);
  // A sibling of path that begins as f does; with drain, also one that holds
  // f's bytes up to its offset, made into the drain that reads on from there.
  std::string FindCopy(const std::string& path, const FileReader& f, Drain* drain);
  void Emit(std::vector<FollowItem>& out, const Source& s, FollowKind kind, const std::string& path,
            const FileIdentity& file, const std::string& detail = "");
  void Fail(Source& s, const std::string& detail, std::vector<FollowItem>& out);
  void Lines(std::vector<FollowItem>& out, const Source& s, const std::string& name, const FileIdentity& file,
             const char* data, size_t size, int64_t lines);
  void DrainNotifications();
  void UpdateWatches();
  void ArmTimer();

  Options options_;
  UniqueFd epoll_, timer_, inotify_;
  std::deque<Source> sources_;          // indexed by source number; removed ones stay, inactive
  std::vector<FollowItem> queued_;      // found by Add, handed out by the next Poll
  std::map<std::string, int> watches_;  // folder -> inotify watch
  std::vector<char> scratch_;
  std::vector<char> streamBuffer_;
  int64_t lastPass_ = 0;
  bool moreNow_ = false;  // a pass stopped early: the next one is due at once
};

// ---------------------------------------------------------------- opening

std::optional<FileReader> LogFollower::Impl::OpenFile(const std::string& path, int64_t offset, std::string& error) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.Get() < 0) {
    error = SystemText(errno);
    return std::nullopt;
  }
  return Reader(std::move(fd), path, offset, error);
}

std::optional<FileReader> LogFollower::Impl::Reader(UniqueFd fd, const std::string& name, int64_t offset,
                                                    std::string& error) {
  struct stat st;
  if (fstat(fd.Get(), &st) != 0) {
    error = SystemText(errno);
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    error = kNotRegularFile;
    return std::nullopt;
  }
  FileReader f;
  f.device = st.st_dev;
  f.inode = st.st_ino;
  f.name = name;
  f.grewAt = NowMs();
  int64_t size = int64_t(st.st_size);
  if (offset == kFollowFromEnd) {
    // Just past the last line feed within one line's length of the end.
    offset = size;
    int64_t from = std::max<int64_t>(0, size - int64_t(options_.lineLimit));
    std::string end(size_t(size - from), '\0');
    ssize_t n = ReadFully(fd.Get(), from, end.data(), end.size());
    if (n > 0) {
      size_t nl = std::string_view(end.data(), size_t(n)).rfind('\n');
      if (nl != std::string::npos) offset = from + int64_t(nl) + 1;
    }
  }
  offset = std::max<int64_t>(offset, 0);
  if (offset > 0 && offset <= size) {
    f.head.resize(size_t(std::min<int64_t>(offset, kHeadSample)));
    f.tail.resize(size_t(std::min<int64_t>(offset, kTailSample)));
    if (ReadFully(fd.Get(), 0, f.head.data(), f.head.size()) != ssize_t(f.head.size()) ||
        ReadFully(fd.Get(), offset - int64_t(f.tail.size()), f.tail.data(), f.tail.size()) != ssize_t(f.tail.size())) {
      error = SystemText(errno ? errno : EIO);
      return std::nullopt;
    }
  }
  f.offset = offset;  // beyond the size: the first pass finds the file shrunk
  f.fd = std::move(fd);
  return f;
}

int LogFollower::Impl::Add(const std::string& path, const FileIdentity& from, std::string& error) {
  error.clear();
  std::vector<FollowItem> found;  // queued only once the source is there
  Source s;
  s.id = int(sources_.size());
  s.path = path;
  struct stat st;
  if (path == LogStream::kStandardInput) {
    if (fstat(STDIN_FILENO, &st) != 0) {
      error = SystemText(errno);
      return -1;
    }
    if (S_ISREG(st.st_mode)) {
      // Read by offset like a file; without a name, nothing tells a rotation.
      s.pathless = true;
      UniqueFd fd(fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3));
      if (fd.Get() < 0) {
        error = SystemText(errno);
        return -1;
      }
      s.current = Reader(std::move(fd), path, from.offset, error);
      if (!s.current) return -1;
    } else if (S_ISDIR(st.st_mode)) {
      error = kNotRegularFile;
      return -1;
    } else {
      s.pipe = true;
      s.pipeFd = STDIN_FILENO;
    }
  } else {
    if (stat(path.c_str(), &st) != 0) {
      int e = errno;
      // Moved away between the read and now, and nothing at the path yet.
      if (e == ENOENT && (from.device || from.inode)) {
        std::string name = NameByInode(path, from.device, from.inode);
        if (!name.empty()) {
          if (auto f = OpenFile(name, from.offset, error); f && Matches(*f, from)) {
            s.current = std::move(f);
            s.missing = msRotated;
            Emit(found, s, fkRotated, name, from);
          }
        }
      }
      if (!s.current) {
        error = SystemText(e);
        return -1;
      }
    } else if (S_ISFIFO(st.st_mode)) {
      // Not blocking: opening a FIFO waits for its writer otherwise.
      s.ownFd = UniqueFd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
      if (s.ownFd.Get() < 0) {
        error = SystemText(errno);
        return -1;
      }
      s.pipe = true;
      s.pipeFd = s.ownFd.Get();
    } else if (!S_ISREG(st.st_mode)) {
      error = kNotRegularFile;
      return -1;
    } else {
      bool any = !from.device && !from.inode;
      if (any || (st.st_dev == from.device && st.st_ino == from.inode)) {
        s.current = OpenFile(path, from.offset, error);
        if (!s.current) return -1;
        if (!any && !Matches(*s.current, from)) s.current.reset();  // a new file with the inode of the one read
      } else {
        // The file read before was rotated meanwhile: read on in it under its
        // new name; the first pass moves on to the file at the path.
        std::string name = NameByInode(path, from.device, from.inode);
        std::string ignored;
        if (!name.empty()) s.current = OpenFile(name, from.offset, ignored);
        if (s.current && !Matches(*s.current, from)) s.current.reset();
      }
      if (!s.current) {
        Emit(found, s, fkReplaced, path, from, "the file read before is not there any more");
        s.current = OpenFile(path, 0, error);
        if (!s.current) return -1;
      }
    }
  }
  if (s.pipe) Watch(s.pipeFd);
  sources_.push_back(std::move(s));
  queued_.insert(queued_.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  // What is there already is for the next pass, which Fd() asks for now.
  moreNow_ = true;
  ArmTimer();
  return sources_.back().id;
}

void LogFollower::Impl::Remove(int source) {
  if (source < 0 || size_t(source) >= sources_.size()) return;
  Source& s = sources_[size_t(source)];
  if (s.pipe && s.active) Unwatch(s.pipeFd);
  auto its = [source](const FollowItem& item) { return item.source == source; };
  queued_.erase(std::remove_if(queued_.begin(), queued_.end(), its), queued_.end());
  Source gone;
  gone.id = s.id;
  gone.path = s.path;
  gone.active = false;
  s = std::move(gone);
}

// ---------------------------------------------------------------- items

void LogFollower::Impl::Emit(std::vector<FollowItem>& out, const Source& s, FollowKind kind, const std::string& path,
                             const FileIdentity& file, const std::string& detail) {
  FollowItem item;
  item.kind = kind;
  item.source = s.id;
  item.path = path;
  item.file = file;
  item.detail = detail;
  out.push_back(std::move(item));
}

void LogFollower::Impl::Fail(Source& s, const std::string& detail, std::vector<FollowItem>& out) {
  if (detail == s.lastFailure) return;
  s.lastFailure = detail;
  Emit(out, s, fkFailed, s.path, s.current ? s.current->Identity() : FileIdentity(), detail);
}

void LogFollower::Impl::Lines(std::vector<FollowItem>& out, const Source& s, const std::string& name,
                              const FileIdentity& file, const char* data, size_t size, int64_t lines) {
  if (size == 0) return;
  if (!out.empty()) {
    FollowItem& last = out.back();
    if (last.kind == fkLines && last.source == s.id && last.path == name && last.file.device == file.device &&
        last.file.inode == file.inode) {
      last.text.append(data, size);
      last.lines += lines;
      last.file = file;
      return;
    }
  }
  FollowItem item;
  item.kind = fkLines;
  item.source = s.id;
  item.path = name;
  item.file = file;
  item.text.assign(data, size);
  item.lines = lines;
  out.push_back(std::move(item));
}

// ---------------------------------------------------------------- reading

bool LogFollower::Impl::IsRewritten(FileReader& f, const struct stat& st) {
  int64_t size = int64_t(st.st_size);
  if (size < f.offset) return true;
  if (size == f.seenSize && SameTime(st.st_mtim, f.seenTime)) return false;
  f.seenSize = size;
  f.seenTime = st.st_mtim;
  if (f.tail.empty()) return false;
  std::string now(f.tail.size(), '\0');
  ssize_t n = ReadFully(f.fd.Get(), f.offset - int64_t(f.tail.size()), now.data(), now.size());
  return n == ssize_t(now.size()) && now != f.tail;
}

ReadOutcome LogFollower::Impl::ReadFile(Source& s, FileReader& f, int64_t upTo, bool final,
                                        std::vector<FollowItem>& out) {
  // At least a line's limit: a share that holds no whole line makes no way.
  int64_t want = std::min<int64_t>(upTo - f.offset, int64_t(std::max(options_.passBytes, options_.lineLimit)));
  if (want <= 0) return roDone;
  size_t t = f.tail.size();
  scratch_.resize(t + size_t(want));
  // The bytes before the offset are read again: when they are not those
  // handed out, the file was rewritten under the reader.
  ssize_t got = ReadFully(f.fd.Get(), f.offset - int64_t(t), scratch_.data(), scratch_.size());
  if (got < 0) {
    if (!f.readFailed) {
      f.readFailed = true;
      Emit(out, s, fkFailed, f.name, f.Identity(), SystemText(errno));
    }
    return roFailed;
  }
  f.readFailed = false;
  if (size_t(got) < t || std::memcmp(scratch_.data(), f.tail.data(), t) != 0) return roRewritten;
  const char* data = scratch_.data() + t;
  size_t size = size_t(got) - t;
  bool cut = f.offset + want < upTo;  // the pass's share ends before the file does
  int64_t lines = 0;
  size_t whole = WholeLines(data, size, options_.lineLimit, final && !cut && size_t(got) == scratch_.size(), lines);
  if (whole > 0) {
    f.offset += int64_t(whole);
    f.grewAt = NowMs();
    if (f.head.size() < kHeadSample)
      f.head.append(data, std::min(whole, kHeadSample - f.head.size()));
    if (whole >= kTailSample) {
      f.tail.assign(data + whole - kTailSample, kTailSample);
    } else {
      f.tail.append(data, whole);
      if (f.tail.size() > kTailSample) f.tail.erase(0, f.tail.size() - kTailSample);
    }
    Lines(out, s, f.name, f.Identity(), data, whole, lines);
  }
  return cut ? roMore : roDone;
}

bool LogFollower::Impl::ReadStream(Source& s, Drain& d, std::vector<FollowItem>& out, bool& more) {
  std::vector<char>& buffer = streamBuffer_;
  buffer.resize(kReadBlock);
  size_t budget = options_.passBytes;
  while (budget > 0) {
    size_t n = d.stream->Read(buffer.data(), std::min(buffer.size(), budget));
    if (n == 0) break;
    budget -= std::min(budget, n);
    const char* p = buffer.data();
    if (d.skip > 0) {
      size_t skipped = size_t(std::min<int64_t>(d.skip, int64_t(n)));
      d.skip -= int64_t(skipped);
      d.handedOut += int64_t(skipped);
      p += skipped;
      n -= skipped;
    }
    if (!d.checked) {
      size_t take = std::min(n, d.expectTail.size() - d.pending.size());
      d.pending.append(p, take);
      p += take;
      n -= take;
      if (d.pending.size() < d.expectTail.size()) continue;
      if (d.pending != d.expectTail) {
        Emit(out, s, fkFailed, d.streamName, {d.streamDevice, d.streamInode, d.handedOut},
             "it does not hold the lines that were read");
        return true;
      }
      d.checked = true;
      d.handedOut += int64_t(d.pending.size());
      d.pending.clear();
    }
    d.pending.append(p, n);
    int64_t lines = 0;
    size_t whole = WholeLines(d.pending.data(), d.pending.size(), options_.lineLimit, false, lines);
    d.handedOut += int64_t(whole);
    Lines(out, s, d.streamName, {d.streamDevice, d.streamInode, d.handedOut}, d.pending.data(), whole, lines);
    d.pending.erase(0, whole);
  }
  if (budget == 0) {
    more = true;
    return false;
  }
  // The end of the copy.
  if (!d.stream->Error().empty())
    Emit(out, s, fkFailed, d.streamName, {d.streamDevice, d.streamInode, d.handedOut}, d.stream->Error());
  if (!d.checked) {
    Emit(out, s, fkFailed, d.streamName, {d.streamDevice, d.streamInode, d.handedOut},
         "it does not hold the lines that were read");
  } else {
    int64_t lines = 0;
    size_t whole = WholeLines(d.pending.data(), d.pending.size(), options_.lineLimit, true, lines);
    d.handedOut += int64_t(whole);
    Lines(out, s, d.streamName, {d.streamDevice, d.streamInode, d.handedOut}, d.pending.data(), whole, lines);
  }
  return true;
}

// Reads a drain on; true when it is done with.
bool LogFollower::Impl::ReadDrain(Source& s, Drain& d, bool writerMoved, std::vector<FollowItem>& out, bool& more) {
  if (d.stream) return ReadStream(s, d, out, more);
  FileReader& f = *d.file;
  struct stat st;
  if (fstat(f.fd.Get(), &st) != 0) return true;
  int64_t size = int64_t(st.st_size);
  if (size < f.offset) return true;  // emptied after it was moved: nothing more to take from it
  ReadOutcome r = ReadFile(s, f, size, false, out);
  if (r == roMore) {
    more = true;
    return false;
  }
  if (r == roRewritten || r == roFailed) return true;
  if (!d.copy && !writerMoved && NowMs() - f.grewAt < options_.retireQuietMs) return false;
  // Done with: its unterminated last line comes too.
  ReadFile(s, f, size, true, out);
  return true;
}

// ---------------------------------------------------------------- rotation

std::string LogFollower::Impl::NameByInode(const std::string& path, dev_t device, ino_t inode) {
  std::string dir = DirOf(path);
  DIR* d = opendir(dir.c_str());
  if (!d) return "";
  std::string found;
  while (dirent* e = readdir(d)) {
    if (e->d_ino != inode) continue;
    struct stat st;
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == device &&
        st.st_ino == inode && S_ISREG(st.st_mode)) {
      found = Join(dir, e->d_name);
      break;
    }
  }
  closedir(d);
  return found;
}

std::string LogFollower::Impl::FindCopy(const std::string& path, const FileReader& f, Drain* drain) {
  if (f.head.empty()) return "";
  std::string dir = DirOf(path), base = BaseOf(path);
  struct Candidate {
    std::string path;
    timespec time;
  };
  std::vector<Candidate> candidates;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name.size() <= base.size() || name.compare(0, base.size(), base) != 0) continue;
      struct stat st;
      if (fstatat(dirfd(d), e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
      if (st.st_dev == f.device && st.st_ino == f.inode) continue;
      candidates.push_back({Join(dir, name), st.st_mtim});
    }
    closedir(d);
  }
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.time.tv_sec != b.time.tv_sec ? a.time.tv_sec > b.time.tv_sec : a.time.tv_nsec > b.time.tv_nsec;
  });
  if (candidates.size() > size_t(kCopyCandidates)) candidates.resize(kCopyCandidates);
  for (const Candidate& c : candidates) {
    std::string error;
    std::unique_ptr<LogStream> stream = LogStream::Open(c.path.c_str(), error);
    if (!stream || !stream->IsRegularFile()) continue;
    if (stream->Peek(f.head.size()) != f.head) continue;
    if (!drain) return c.path;
    if (stream->CanReadAt()) {
      // Plain: read on from the offset, the bytes before it compared first.
      FileReader copy;
      copy.fd = UniqueFd(open(c.path.c_str(), O_RDONLY | O_CLOEXEC));
      struct stat st;
      if (copy.fd.Get() < 0 || fstat(copy.fd.Get(), &st) != 0 || int64_t(st.st_size) < f.offset) continue;
      std::string before(f.tail.size(), '\0');
      if (ReadFully(copy.fd.Get(), f.offset - int64_t(before.size()), before.data(), before.size()) !=
              ssize_t(before.size()) ||
          before != f.tail)
        continue;
      copy.name = c.path;
      copy.device = st.st_dev;
      copy.inode = st.st_ino;
      copy.offset = f.offset;
      copy.head = f.head;
      copy.tail = f.tail;
      copy.grewAt = NowMs();
      drain->file = std::move(copy);
    } else {
      drain->streamName = c.path;
      drain->streamDevice = stream->Device();
      drain->streamInode = stream->Inode();
      drain->stream = std::move(stream);
      drain->skip = f.offset - int64_t(f.tail.size());
      drain->expectTail = f.tail;
      drain->checked = f.tail.empty();
    }
    drain->copy = true;
    return c.path;
  }
  return "";
}

void LogFollower::Impl::Rewritten(Source& s, const struct stat& st, std::vector<FollowItem>& out) {
  FileReader& f = *s.current;
  std::string detail = int64_t(st.st_size) < f.offset
                           ? "the file shrank from " + std::to_string(f.offset) + " bytes read to " +
                                 std::to_string(int64_t(st.st_size))
                           : "the bytes read were written over";
  Drain copy;
  std::string name = s.pathless ? "" : FindCopy(s.path, f, &copy);
  Emit(out, s, fkTruncated, name, f.Identity(), detail);
  if (!name.empty()) s.drains.push_back(std::move(copy));
  f.offset = 0;
  f.head.clear();
  f.tail.clear();
  f.seenSize = -1;
  f.grewAt = NowMs();
}

void LogFollower::Impl::CheckPath(Source& s, std::vector<FollowItem>& out) {
  struct stat ps;
  bool exists = stat(s.path.c_str(), &ps) == 0;
  int error = exists ? 0 : errno;
  if (exists && !S_ISREG(ps.st_mode)) {
    Fail(s, kNotRegularFile, out);
    return;
  }
  if (!exists && error != ENOENT && error != ENOTDIR) {
    Fail(s, SystemText(error), out);
    return;
  }
  if (!s.current) {
    if (!exists) return;
    std::string why;
    std::optional<FileReader> f = OpenFile(s.path, 0, why);
    if (!f) {
      Fail(s, why, out);
      return;
    }
    s.current = std::move(f);
    s.lastFailure.clear();
    return;
  }
  FileReader& f = *s.current;
  if (exists && ps.st_dev == f.device && ps.st_ino == f.inode) {
    if (s.missing != msNone) {
      // Moved back, or a rotation that went no further.
      s.missing = msNone;
      f.name = s.path;
    }
    return;
  }
  struct stat fs;
  bool linked = fstat(f.fd.Get(), &fs) == 0 && fs.st_nlink > 0;
  if (!exists) {
    if (s.missing != msNone) return;
    std::string name = linked ? NameByInode(s.path, f.device, f.inode) : FindCopy(s.path, f, nullptr);
    if (linked || !name.empty()) {
      s.missing = msRotated;
      Emit(out, s, fkRotated, name, f.Identity());
      if (!name.empty()) f.name = name;
    } else {
      s.missing = msVanished;
      Emit(out, s, fkVanished, s.path, f.Identity());
    }
    return;
  }
  // Another file at the path.
  std::string why;
  std::optional<FileReader> next = OpenFile(s.path, 0, why);
  if (!next) {
    Fail(s, why, out);
    return;
  }
  s.lastFailure.clear();
  if (s.missing == msNone) {
    std::string name = linked ? NameByInode(s.path, f.device, f.inode) : FindCopy(s.path, f, nullptr);
    if (!name.empty()) f.name = name;
    if (linked || !name.empty())
      Emit(out, s, fkRotated, name, f.Identity());
    else
      Emit(out, s, fkReplaced, s.path, f.Identity());
  } else if (s.missing == msVanished) {
    Emit(out, s, fkReplaced, s.path, f.Identity());
  }
  s.missing = msNone;
  Drain old;
  old.file = std::move(*s.current);
  old.file->grewAt = NowMs();  // the writer may go on with it until it reopens the path
  s.drains.push_back(std::move(old));
  s.current = std::move(next);
}

// ---------------------------------------------------------------- passes

void LogFollower::Impl::PassFile(Source& s, std::vector<FollowItem>& out) {
  struct stat st;
  if (s.current && fstat(s.current->fd.Get(), &st) == 0 && IsRewritten(*s.current, st)) Rewritten(s, st, out);
  if (!s.pathless) CheckPath(s, out);
  // The size of the file at the path is taken before the moved files are read
  // to their ends: whatever it holds was written after their last lines.
  int64_t size = -1;
  if (s.current && fstat(s.current->fd.Get(), &st) == 0) size = int64_t(st.st_size);
  bool writerMoved = size > 0;
  bool more = false;
  for (auto d = s.drains.begin(); d != s.drains.end();) {
    bool dmore = false;
    bool done = ReadDrain(s, *d, writerMoved, out, dmore);
    more |= dmore;
    d = done ? s.drains.erase(d) : std::next(d);
    if (dmore) break;  // the rest waits, in order
  }
  if (more) {
    moreNow_ = true;
    return;
  }
  if (!s.current || size < 0) return;
  ReadOutcome r = ReadFile(s, *s.current, size, false, out);
  if (r == roMore) moreNow_ = true;
  if (r == roRewritten && fstat(s.current->fd.Get(), &st) == 0) {
    Rewritten(s, st, out);
    moreNow_ = true;
  }
}

void LogFollower::Impl::PassPipe(Source& s, std::vector<FollowItem>& out) {
  size_t got = 0;
  bool ended = false;
  std::string failure;
  while (got < options_.passBytes) {
    pollfd p{s.pipeFd, POLLIN, 0};
    int r = poll(&p, 1, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) break;
    size_t old = s.pending.size();
    s.pending.resize(old + kPipeBlock);
    ssize_t n = read(s.pipeFd, s.pending.data() + old, kPipeBlock);
    s.pending.resize(old + size_t(std::max<ssize_t>(n, 0)));
    if (n > 0) {
      got += size_t(n);
      continue;
    }
    if (n == 0) {
      ended = true;
      break;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    failure = SystemText(errno);
    ended = true;
    break;
  }
  if (got >= options_.passBytes) moreNow_ = true;
  int64_t lines = 0;
  size_t whole = WholeLines(s.pending.data(), s.pending.size(), options_.lineLimit, ended, lines);
  s.consumed += int64_t(whole);
  Lines(out, s, s.path, {0, 0, s.consumed}, s.pending.data(), whole, lines);
  s.pending.erase(0, whole);
  if (!ended) return;
  if (!failure.empty()) Emit(out, s, fkFailed, s.path, {0, 0, s.consumed}, failure);
  Emit(out, s, fkEnded, s.path, {0, 0, s.consumed});
  Unwatch(s.pipeFd);
  s.ownFd.Reset();
  s.pipeFd = -1;
  s.active = false;
}

void LogFollower::Impl::Pass(std::vector<FollowItem>& out) {
  moreNow_ = false;
  lastPass_ = NowMs();
  if (!queued_.empty()) {
    out.insert(out.end(), std::make_move_iterator(queued_.begin()), std::make_move_iterator(queued_.end()));
    queued_.clear();
  }
  for (Source& s : sources_) {
    if (!s.active) continue;
    if (s.pipe)
      PassPipe(s, out);
    else
      PassFile(s, out);
  }
  UpdateWatches();
}

// ---------------------------------------------------------------- waiting

void LogFollower::Impl::DrainNotifications() {
  if (timer_.Get() >= 0) {
    uint64_t expirations;
    while (read(timer_.Get(), &expirations, sizeof expirations) > 0) {
    }
  }
  if (inotify_.Get() < 0) return;
  alignas(inotify_event) char buffer[16384];
  for (;;) {
    ssize_t n = read(inotify_.Get(), buffer, sizeof buffer);
    if (n <= 0) break;
    for (char* p = buffer; p < buffer + n;) {
      auto* e = reinterpret_cast<inotify_event*>(p);
      if (e->mask & IN_IGNORED) {
        // The folder went away: watched again once it is back.
        for (auto w = watches_.begin(); w != watches_.end();)
          w = w->second == e->wd ? watches_.erase(w) : std::next(w);
      }
      p += sizeof(inotify_event) + e->len;
    }
  }
}

void LogFollower::Impl::UpdateWatches() {
  if (inotify_.Get() < 0) return;
  std::set<std::string> wanted;
  for (Source& s : sources_) {
    s.watched = false;
    if (!s.active || s.pipe || s.pathless) continue;
    std::vector<std::string> dirs{DirOf(s.path)};
    // A link's target lives in a folder of its own.
    if (char* real = realpath(s.path.c_str(), nullptr)) {
      std::string target = DirOf(real);
      free(real);
      if (target != dirs[0]) dirs.push_back(target);
    }
    bool all = true;
    for (const std::string& dir : dirs) {
      wanted.insert(dir);
      if (!watches_.count(dir)) {
        int wd = inotify_add_watch(inotify_.Get(), dir.c_str(),
                                   IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                       IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF);
        if (wd >= 0) watches_[dir] = wd;
      }
      all &= watches_.count(dir) > 0;
    }
    s.watched = all;
  }
  for (auto w = watches_.begin(); w != watches_.end();) {
    if (wanted.count(w->first)) {
      ++w;
      continue;
    }
    // A folder watched twice under two names shares its watch.
    int wd = w->second;
    w = watches_.erase(w);
    bool shared = std::any_of(watches_.begin(), watches_.end(), [wd](const auto& o) { return o.second == wd; });
    if (!shared) inotify_rm_watch(inotify_.Get(), wd);
  }
}

void LogFollower::Impl::ArmTimer() {
  if (timer_.Get() < 0) return;
  int64_t now = NowMs();
  int64_t next = moreNow_ ? now : INT64_MAX;
  for (const Source& s : sources_) {
    if (!s.active || s.pipe) continue;
    int interval = UsesInotify() && s.watched ? options_.safetyPollMs : options_.pollMs;
    next = std::min(next, lastPass_ + std::max(interval, 1));
    for (const Drain& d : s.drains)
      if (d.file && !d.copy) next = std::min(next, d.file->grewAt + options_.retireQuietMs);
  }
  itimerspec spec{};
  if (next != INT64_MAX) {
    next = std::max<int64_t>(next, 1);
    spec.it_value.tv_sec = time_t(next / 1000);
    spec.it_value.tv_nsec = long(next % 1000) * 1000000;
  }
  timerfd_settime(timer_.Get(), TFD_TIMER_ABSTIME, &spec, nullptr);
}

size_t LogFollower::Impl::Poll(int timeoutMs, std::vector<FollowItem>& out) {
  size_t before = out.size();
  int64_t deadline = timeoutMs < 0 ? INT64_MAX : NowMs() + timeoutMs;
  for (;;) {
    DrainNotifications();
    Pass(out);
    ArmTimer();
    if (out.size() > before) break;
    int64_t now = NowMs();
    if (now >= deadline) break;
    int wait = deadline == INT64_MAX ? -1 : int(std::min<int64_t>(deadline - now, INT_MAX));
    if (epoll_.Get() >= 0) {
      epoll_event events[8];
      epoll_wait(epoll_.Get(), events, 8, wait);
    } else {
      int step = UsesInotify() ? options_.safetyPollMs : options_.pollMs;
      ::poll(nullptr, 0, wait < 0 ? step : std::min(wait, step));
    }
  }
  return out.size() - before;
}

// ---------------------------------------------------------------- facade

LogFollower::LogFollower() : LogFollower(Options()) {}
LogFollower::LogFollower(const Options& options) : impl_(std::make_unique<Impl>(options)) {}
LogFollower::~LogFollower() = default;

int LogFollower::Add(const std::string& path, const FileIdentity& from, std::string& error) {
  return impl_->Add(path, from, error);
}
void LogFollower::Remove(int source) { impl_->Remove(source); }
int LogFollower::Count() const { return impl_->Count(); }

FileIdentity LogFollower::Identity(int source) const {
  const Source* s = impl_->Find(source);
  if (!s) return {};
  if (s->pipe) return {0, 0, s->consumed};
  return s->current ? s->current->Identity() : FileIdentity();
}

const std::string& LogFollower::Path(int source) const {
  static const std::string none;
  const Source* s = impl_->Find(source);
  return s ? s->path : none;
}

int LogFollower::Fd() const { return impl_->Fd(); }
bool LogFollower::UsesInotify() const { return impl_->UsesInotify(); }
size_t LogFollower::Poll(int timeoutMs, std::vector<FollowItem>& out) { return impl_->Poll(timeoutMs, out); }

#include "AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

constexpr size_t kBufferBytes = 1 << 20;
constexpr int kAppendFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY;

std::function<bool(ReplaceStep)>& FaultHook() {
  static std::function<bool(ReplaceStep)> hook;
  return hook;
}

bool Injected(ReplaceStep step) {
  const auto& hook = FaultHook();
  if (!hook || !hook(step)) return false;
  errno = EIO;
  return true;
}

// ---- async-signal-safe text

// Appends text at out[at], keeping room for the terminator; false when it does not fit.
bool Put(char* out, size_t size, size_t& at, const char* text) {
  for (; *text; ++text) {
    if (at + 1 >= size) return false;
    out[at++] = *text;
  }
  out[at] = 0;
  return true;
}

bool PutNumber(char* out, size_t size, size_t& at, unsigned long value) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = char('0' + value % 10);
    value /= 10;
  } while (value);
  char text[24];
  for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
  text[n] = 0;
  return Put(out, size, at, text);
}

// Makes a rename in the folder of path durable.
void SyncFolderOf(const char* path) {
  char folder[PATH_MAX];
  size_t slash = 0;
  bool found = false;
  for (size_t i = 0; path[i]; ++i)
    if (path[i] == '/') {
      slash = i;
      found = true;
    }
  if (!found) {
    folder[0] = '.';
    folder[1] = 0;
  } else {
    const size_t n = std::max<size_t>(slash, 1);  // the root keeps its slash
    if (n >= sizeof folder) return;
    std::memcpy(folder, path, n);
    folder[n] = 0;
  }
  const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// ---- leftovers

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether the process that wrote a leftover named "...tmp-PID-N" is gone. An
// unreadable number counts as gone; a live process of another user as alive.
bool WriterIsGone(const char* suffix) {
  char* end = nullptr;
  errno = 0;
  const long pid = std::strtol(suffix, &end, 10);
  if (end == suffix || *end != '-' || errno || pid <= 0 || pid > INT32_MAX) return true;
  if (pid == getpid()) return false;
  return kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace

FileIdentity IdentifyFile(const char* path) {
  FileIdentity id;
  id.known = true;
  struct stat st;
  if (!path || lstat(path, &st) != 0) return id;
  if (S_ISLNK(st.st_mode)) {
    id.link = true;
    if (stat(path, &st) != 0) return id;
  }
  if (S_ISREG(st.st_mode)) {
    id.regular = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
  }
  return id;
}

void SetReplaceFaultHook(std::function<bool(ReplaceStep step)> hook) { FaultHook() = std::move(hook); }

int CreateReplacement(const char* target, char* temp, size_t size, mode_t mode) {
  static std::atomic<unsigned long> counter{0};
  if (!target || !*target || !temp || size == 0) {
    errno = EINVAL;
    return -1;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    size_t at = 0;
    temp[0] = 0;
    if (!Put(temp, size, at, target) || !Put(temp, size, at, ".tmp-") ||
        !PutNumber(temp, size, at, (unsigned long)getpid()) || !Put(temp, size, at, "-") ||
        !PutNumber(temp, size, at, counter.fetch_add(1))) {
      temp[0] = 0;
      errno = ENAMETOOLONG;
      return -1;
    }
    const int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
    if (fd >= 0) return fd;
    if (errno != EEXIST) break;
  }
  temp[0] = 0;
  return -1;
}

bool CommitReplacement(int fd, const char* temp, const char* target, bool sync) {
  bool ok = fd >= 0;
  if (ok && sync && fsync(fd) != 0) ok = false;
  int err = errno;
  if (fd >= 0 && close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && rename(temp, target) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    if (temp && *temp) unlink(temp);
    errno = err;
    return false;
  }
  if (sync) SyncFolderOf(target);
  return true;
}

int ReplaceWithNewFile(const char* target, mode_t mode) {
  char temp[PATH_MAX];
  const int fd = CreateReplacement(target, temp, sizeof temp, mode);
  if (fd < 0) return -1;
  if (rename(temp, target) != 0) {
    const int err = errno;
    close(fd);
    unlink(temp);
    errno = err;
    return -1;
  }
  // Appends from here on, as every later open of the file does.
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_APPEND);
  return fd;
}

int OpenForAppend(const char* path, FileIdentity& seen, mode_t mode) {
  // A file made here: exclusively, so neither a link nor a file that turned
  // up meanwhile is opened by it.
  auto create = [&]() {
    const int fd = open(path, kAppendFlags | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0) seen = {true, false, true, st.st_dev, st.st_ino};
    return fd;
  };
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (!seen.known) {
      const FileIdentity now = IdentifyFile(path);
      if (!now.link && !now.regular) {
        struct stat st;
        if (lstat(path, &st) != 0 && errno == ENOENT) {
          const int fd = create();
          if (fd >= 0 || errno != EEXIST) return fd;
          continue;  // something came meanwhile: look again
        }
      }
      // What stands there at start is the user's: a link is followed.
      const int fd = open(path, kAppendFlags | (now.link ? 0 : O_NOFOLLOW));
      if (fd < 0) {
        if (errno == ENOENT || (errno == ELOOP && !now.link)) continue;
        return -1;
      }
      struct stat st;
      if (fstat(fd, &st) != 0) {
        const int err = errno;
        close(fd);
        errno = err;
        return -1;
      }
      seen = {true, now.link, bool(S_ISREG(st.st_mode)), st.st_dev, st.st_ino};
      return fd;
    }
    // Back to the file met at start.
    const int fd = open(path, kAppendFlags | (seen.link ? 0 : O_NOFOLLOW));
    if (fd < 0) {
      if (errno != ENOENT) return -1;  // ELOOP: a link planted where a file was
      const int made = create();
      if (made >= 0 || errno != EEXIST) return made;
      continue;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || (seen.link && (st.st_dev != seen.dev || st.st_ino != seen.ino))) {
      close(fd);
      errno = ELOOP;
      return -1;
    }
    if (!seen.link) {
      seen.dev = st.st_dev;
      seen.ino = st.st_ino;
    }
    return fd;
  }
  errno = EEXIST;
  return -1;
}

void RemoveReplacementLeftovers(const std::string& target) {
  const int err = errno;
  const std::string prefix = NameOf(target) + ".tmp-";
  DIR* folder = opendir(FolderOf(target).c_str());
  if (!folder) {
    errno = err;
    return;
  }
  while (dirent* entry = readdir(folder)) {
    if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0) continue;
    if (!WriterIsGone(entry->d_name + prefix.size())) continue;
    struct stat st;
    if (fstatat(dirfd(folder), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      unlinkat(dirfd(folder), entry->d_name, 0);
  }
  closedir(folder);
  errno = err;
}

// ---- AtomicFile

AtomicFile::~AtomicFile() { Discard(); }

bool AtomicFile::Fail(const char* step) {
  if (error_.empty()) error_ = std::string(step) + ": " + std::strerror(errno ? errno : EIO);
  if (result_ == ReplaceResult::rrOk) result_ = ReplaceResult::rrFailed;
  return false;
}

bool AtomicFile::Refuse(ReplaceResult result, const char* why) {
  result_ = result;
  error_ = why;
  errno = EINVAL;
  return false;
}

bool AtomicFile::Open(const std::string& path, FileIdentity* seen) {
  Discard();
  error_.clear();
  result_ = ReplaceResult::rrOk;
  seen_ = seen;
  followed_ = false;
  target_ = path;
  if (path.empty()) {
    errno = ENOENT;
    return Fail("no file name");
  }
  const FileIdentity start = !seen ? FileIdentity{true, false, false, 0, 0}
                              : seen->known ? *seen
                                            : IdentifyFile(path.c_str());
  mode_t mode = 0666;
  bool keepMode = false;
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode) && start.link) {
      // The user's link: the file it names is replaced while it is the same one.
      if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Refuse(ReplaceResult::rrNotRegular, "not a regular file");
      if (!start.regular || st.st_dev != start.dev || st.st_ino != start.ino)
        return Refuse(ReplaceResult::rrLinkChanged, "the link names another file than at start");
      char* real = realpath(path.c_str(), nullptr);
      if (!real) return Fail("the link names no file");
      target_ = real;
      std::free(real);
      followed_ = true;
      if (lstat(target_.c_str(), &st) != 0) return Fail("the file the link names");
    }
    // A link that was not there at start is replaced itself, never followed.
    if (S_ISREG(st.st_mode)) {
      mode = st.st_mode & 07777;
      keepMode = true;
    } else if (!S_ISLNK(st.st_mode)) {
      return Refuse(ReplaceResult::rrNotRegular, "not a regular file");
    }
  } else if (errno != ENOENT) {
    return Fail("cannot look at the file");
  }
  RemoveReplacementLeftovers(target_);
  if (Injected(ReplaceStep::rsCreate)) return Fail("cannot create a file in the folder");
  char temp[PATH_MAX];
  // Never more open than the file it replaces, not even for a moment.
  fd_ = CreateReplacement(target_.c_str(), temp, sizeof temp, keepMode ? (mode & 0777) : 0666);
  if (fd_ < 0) return Fail("cannot create a file in the folder");
  temp_ = temp;
  if (keepMode && fchmod(fd_, mode) != 0) errno = 0;
  buffer_.reserve(kBufferBytes);
  return true;
}

bool AtomicFile::Write(std::string_view bytes) {
  if (fd_ < 0 || !error_.empty()) return false;
  buffer_.append(bytes);
  return buffer_.size() < kBufferBytes || Flush();
}

bool AtomicFile::Flush() {
  const char* data = buffer_.data();
  size_t left = buffer_.size();
  while (left > 0) {
    if (Injected(ReplaceStep::rsWrite)) {
      buffer_.clear();
      return Fail("cannot write");
    }
    const ssize_t n = write(fd_, data, std::min(left, kReplaceWritePiece));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      buffer_.clear();
      return Fail("cannot write");
    }
    data += n;
    left -= size_t(n);
  }
  buffer_.clear();
  return true;
}

bool AtomicFile::Commit() {
  if (fd_ < 0) return error_.empty() ? Fail("not open") : false;
  bool ok = error_.empty() && Flush();
  if (ok && (Injected(ReplaceStep::rsSync) || fsync(fd_) != 0)) ok = Fail("cannot write to the disk");
  struct stat made;
  if (ok && fstat(fd_, &made) != 0) ok = Fail("cannot look at the new file");
  if (ok && Injected(ReplaceStep::rsClose)) ok = Fail("cannot close");
  if (close(fd_) != 0 && ok) ok = Fail("cannot close");
  fd_ = -1;
  // What stands at the target now is what gets replaced, a planted link
  // included; only a folder or a special file that took its place stays.
  struct stat st;
  if (ok && lstat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
    ok = Refuse(ReplaceResult::rrNotRegular, "not a regular file");
  if (ok && (Injected(ReplaceStep::rsRename) || rename(temp_.c_str(), target_.c_str()) != 0))
    ok = Fail("cannot replace the file");
  if (!ok) {
    const int err = errno;
    unlink(temp_.c_str());
    temp_.clear();
    errno = err;
    return false;
  }
  temp_.clear();
  SyncFolderOf(target_.c_str());
  if (seen_) *seen_ = {true, followed_, true, made.st_dev, made.st_ino};
  return true;
}

void AtomicFile::Discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temp_.empty()) unlink(temp_.c_str());
  temp_.clear();
  buffer_.clear();
}

}  // namespace platform

#include "CfgFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

std::function<bool(CfgSaveStep)>& FaultHook() {
  static std::function<bool(CfgSaveStep)> hook;
  return hook;
}

bool Injected(CfgSaveStep step) {
  const auto& hook = FaultHook();
  if (!hook || !hook(step)) return false;
  errno = EIO;
  return true;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether the process that wrote a leftover named "...tmp-PID-N" is gone. An
// unreadable number counts as gone; a live process of another user as alive.
bool WriterIsGone(const char* suffix) {
  char* end = nullptr;
  errno = 0;
  long pid = std::strtol(suffix, &end, 10);
  if (end == suffix || *end != '-' || errno || pid <= 0 || pid > INT32_MAX) return true;
  if (pid == getpid()) return false;
  return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// Removes the new files that saves killed before their rename left beside
// target. Only regular files of a writer that is gone; failures are ignored.
void RemoveLeftovers(const std::string& target) {
  const std::string prefix = NameOf(target) + ".tmp-";
  DIR* folder = ::opendir(FolderOf(target).c_str());
  if (!folder) return;
  int err = errno;
  while (dirent* entry = ::readdir(folder)) {
    if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0) continue;
    if (!WriterIsGone(entry->d_name + prefix.size())) continue;
    struct stat st;
    if (::fstatat(::dirfd(folder), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      ::unlinkat(::dirfd(folder), entry->d_name, 0);
  }
  ::closedir(folder);
  errno = err;
}

// The file a save replaces: path itself, or the regular file a symbolic link
// at path names. cfrNotRegular for anything else; exists tells whether there
// is a file to replace.
CfgFileResult SaveTarget(const char* path, std::string& target, struct stat& st, bool& exists) {
  target = path;
  exists = false;
  if (::lstat(path, &st) != 0) return errno == ENOENT ? CfgFileResult::cfrOk : CfgFileResult::cfrFailed;
  if (S_ISLNK(st.st_mode)) {
    char* real = ::realpath(path, nullptr);
    if (!real) return errno == ENOENT || errno == ELOOP ? CfgFileResult::cfrNotRegular : CfgFileResult::cfrFailed;
    target = real;
    std::free(real);
    if (::lstat(target.c_str(), &st) != 0) return CfgFileResult::cfrFailed;
  }
  if (!S_ISREG(st.st_mode)) return CfgFileResult::cfrNotRegular;
  exists = true;
  return CfgFileResult::cfrOk;
}

// A new file beside target, named after it so that a leftover is recognisable.
int CreateTemp(const std::string& target, std::string& temp) {
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = target + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    if (Injected(CfgSaveStep::cssWrite)) return false;
    ssize_t n = ::write(fd, data, std::min(size, kCfgWritePiece));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    data += n;
    size -= size_t(n);
  }
  return true;
}

// Makes the rename itself durable; the file's bytes are already on the disk.
void SyncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

void SetCfgSaveFaultHook(std::function<bool(CfgSaveStep step)> hook) { FaultHook() = std::move(hook); }

CfgFileResult CfgReadFileResult(const char* path, std::vector<uint8_t>& out) {
  out.clear();
  if (!path || !*path) {
    errno = ENOENT;
    return CfgFileResult::cfrMissing;
  }
  // Looked at before opening: opening a FIFO waits for a writer, and opening
  // a device may do something of its own.
  struct stat st;
  if (::stat(path, &st) != 0) return errno == ENOENT ? CfgFileResult::cfrMissing : CfgFileResult::cfrFailed;
  if (!S_ISREG(st.st_mode)) return CfgFileResult::cfrNotRegular;
  if (uint64_t(st.st_size) > kCfgMaxFileSize) return CfgFileResult::cfrTooLarge;
  // Without waiting, in case another kind of file took the name meanwhile.
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno == ENOENT ? CfgFileResult::cfrMissing : CfgFileResult::cfrFailed;
  CfgFileResult result = CfgFileResult::cfrOk;
  if (::fstat(fd, &st) != 0)
    result = CfgFileResult::cfrFailed;
  else if (!S_ISREG(st.st_mode))
    result = CfgFileResult::cfrNotRegular;
  else if (uint64_t(st.st_size) > kCfgMaxFileSize)
    result = CfgFileResult::cfrTooLarge;
  try {
    if (result == CfgFileResult::cfrOk) out.reserve(size_t(st.st_size));
    uint8_t piece[16 * 1024];
    while (result == CfgFileResult::cfrOk) {
      ssize_t n = ::read(fd, piece, sizeof piece);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) result = CfgFileResult::cfrFailed;
      if (n <= 0) break;
      // A file that grows while it is read is held to the same bound.
      if (out.size() + size_t(n) > kCfgMaxFileSize) result = CfgFileResult::cfrTooLarge;
      else out.insert(out.end(), piece, piece + n);
    }
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    result = CfgFileResult::cfrFailed;
  }
  int err = errno;
  ::close(fd);
  errno = err;
  if (result != CfgFileResult::cfrOk) out.clear();
  return result;
}

bool CfgReadFile(const char* path, std::vector<uint8_t>& out) {
  return CfgReadFileResult(path, out) == CfgFileResult::cfrOk;
}

CfgFileResult CfgReplaceFileResult(const char* path, const uint8_t* data, size_t size) {
  if (!path || !*path) {
    errno = ENOENT;
    return CfgFileResult::cfrFailed;
  }
  std::string target;
  struct stat st;
  bool hadFile;
  CfgFileResult where = SaveTarget(path, target, st, hadFile);
  if (where != CfgFileResult::cfrOk) return where;
  RemoveLeftovers(target);

  if (Injected(CfgSaveStep::cssCreate)) return CfgFileResult::cfrFailed;
  std::string temp;
  int fd = CreateTemp(target, temp);
  if (fd < 0) return CfgFileResult::cfrFailed;
  // The new file takes the old one's permissions; a failure here only leaves
  // the default ones.
  if (hadFile && ::fchmod(fd, st.st_mode & 07777) != 0) errno = 0;

  bool ok = WriteAll(fd, data, size);
  ok = ok && !Injected(CfgSaveStep::cssSync) && ::fsync(fd) == 0;
  ok = ok && !Injected(CfgSaveStep::cssClose);
  if (::close(fd) != 0) ok = false;
  // Once more just before the rename: what is there now is what gets replaced.
  CfgFileResult result = ok ? CfgFileResult::cfrOk : CfgFileResult::cfrFailed;
  if (ok && ::lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) result = CfgFileResult::cfrNotRegular;
  if (result == CfgFileResult::cfrOk &&
      (Injected(CfgSaveStep::cssRename) || ::rename(temp.c_str(), target.c_str()) != 0))
    result = CfgFileResult::cfrFailed;
  if (result != CfgFileResult::cfrOk) {
    int err = errno;
    ::unlink(temp.c_str());
    errno = err;
    return result;
  }
  SyncFolder(FolderOf(target));
  return CfgFileResult::cfrOk;
}

bool CfgReplaceFile(const char* path, const uint8_t* data, size_t size) {
  return CfgReplaceFileResult(path, data, size) == CfgFileResult::cfrOk;
}

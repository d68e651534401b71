#include "CfgFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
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

bool CfgReadFile(const char* path, std::vector<uint8_t>& out) {
  out.clear();
  if (!path || !*path) return false;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // Only regular files: a pipe or a device would block or never end.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  try {
    if (ok) out.reserve(size_t(st.st_size));
    uint8_t piece[16 * 1024];
    while (ok) {
      ssize_t n = ::read(fd, piece, sizeof piece);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = n == 0;
        break;
      }
      out.insert(out.end(), piece, piece + n);
    }
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  ::close(fd);
  if (!ok) out.clear();
  return ok;
}

bool CfgReplaceFile(const char* path, const uint8_t* data, size_t size) {
  if (!path || !*path) return false;
  std::string target = path;
  struct stat st;
  if (::lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = ::realpath(path, nullptr)) {
      target = real;
      std::free(real);
    }
  }
  bool hadFile = ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);

  if (Injected(CfgSaveStep::cssCreate)) return false;
  std::string temp;
  int fd = CreateTemp(target, temp);
  if (fd < 0) return false;
  // The new file takes the old one's permissions; a failure here only leaves
  // the default ones.
  if (hadFile && ::fchmod(fd, st.st_mode & 07777) != 0) errno = 0;

  bool ok = WriteAll(fd, data, size);
  ok = ok && !Injected(CfgSaveStep::cssSync) && ::fsync(fd) == 0;
  ok = ok && !Injected(CfgSaveStep::cssClose);
  if (::close(fd) != 0) ok = false;
  ok = ok && !Injected(CfgSaveStep::cssRename) && ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    int err = errno;
    ::unlink(temp.c_str());
    errno = err;
    return false;
  }
  SyncFolder(FolderOf(target));
  return true;
}

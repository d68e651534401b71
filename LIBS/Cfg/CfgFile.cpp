#include "CfgFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>
#include <string_view>

void SetCfgSaveFaultHook(std::function<bool(CfgSaveStep step)> hook) {
  if (!hook) {
    platform::SetReplaceFaultHook(nullptr);
    return;
  }
  platform::SetReplaceFaultHook(
      [hook = std::move(hook)](platform::ReplaceStep step) { return hook(CfgSaveStep(int(step))); });
}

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

CfgFileResult CfgReplaceFileResult(const char* path, const uint8_t* data, size_t size,
                                   platform::FileIdentity* seen) {
  if (!path || !*path) {
    errno = ENOENT;
    return CfgFileResult::cfrFailed;
  }
  // Without a start of the caller's, what stands there now is the start.
  platform::FileIdentity now;
  platform::AtomicFile file;
  bool ok = file.Open(path, seen ? seen : &now) && file.Write(std::string_view(reinterpret_cast<const char*>(data), size)) &&
            file.Commit();
  if (ok) return CfgFileResult::cfrOk;
  switch (file.Result()) {
    case platform::ReplaceResult::rrNotRegular: return CfgFileResult::cfrNotRegular;
    case platform::ReplaceResult::rrLinkChanged: return CfgFileResult::cfrLinkChanged;
    default: return CfgFileResult::cfrFailed;
  }
}

bool CfgReplaceFile(const char* path, const uint8_t* data, size_t size) {
  return CfgReplaceFileResult(path, data, size) == CfgFileResult::cfrOk;
}

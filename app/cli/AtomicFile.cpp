#include "AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kBufferBytes = 1 << 20;

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

AtomicFile::~AtomicFile() { Discard(); }

bool AtomicFile::Fail(const char* step) {
  if (error_.empty()) error_ = std::string(step) + ": " + std::strerror(errno ? errno : EIO);
  return false;
}

bool AtomicFile::Open(const std::string& path) {
  Discard();
  error_.clear();
  target_ = path;
  mode_t mode = 0666;
  bool keepMode = false;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      char* real = ::realpath(path.c_str(), nullptr);
      if (!real) return Fail("the link names no file");
      target_ = real;
      std::free(real);
      if (::lstat(target_.c_str(), &st) != 0) return Fail("the file the link names");
    }
    if (!S_ISREG(st.st_mode)) {
      errno = EINVAL;
      error_ = "not a regular file";
      return false;
    }
    mode = st.st_mode & 07777;
    keepMode = true;
  } else if (errno != ENOENT) {
    return Fail("cannot look at the file");
  }
  // A name of its own beside the target, so that the rename stays on one file system.
  temp_ = target_ + ".tmp-" + std::to_string(::getpid()) + "-XXXXXX";
  fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
  if (fd_ < 0) {
    temp_.clear();
    return Fail("cannot create a file in the folder");
  }
  // mkostemp makes the file private; it gets the permissions the target had,
  // or those a new file would get.
  if (!keepMode) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode &= ~mask;
  }
  if (::fchmod(fd_, mode) != 0) errno = 0;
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
    const ssize_t n = ::write(fd_, data, left);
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
  if (ok && ::fsync(fd_) != 0) ok = Fail("cannot write to the disk");
  if (::close(fd_) != 0 && ok) ok = Fail("cannot close");
  fd_ = -1;
  if (ok && ::rename(temp_.c_str(), target_.c_str()) != 0) ok = Fail("cannot replace the file");
  if (!ok) {
    ::unlink(temp_.c_str());
    temp_.clear();
    return false;
  }
  temp_.clear();
  // The rename itself, on the disk.
  const int folder = ::open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return true;
}

void AtomicFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
  buffer_.clear();
}

#include "ProcessInfo.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

// Readability is asked of the kernel, which answers EFAULT instead of
// faulting. Only system calls that are safe in a signal handler are used.

namespace platform {
namespace {

// Access rights are per page, so one byte per page tells about the page.
// 4096 is the smallest page size; larger pages only get probed more often.
constexpr uintptr_t kProbeStep = 4096;
constexpr size_t kBatch = 64;

std::atomic<bool> g_vmReadRefused{false};

enum class Probe { kReadable, kUnreadable, kRefused };

// The first address of the page after at, or end when that would wrap.
uintptr_t NextProbe(uintptr_t at, uintptr_t end) {
  uintptr_t next = (at | (kProbeStep - 1)) + 1;
  return next > at ? next : end;
}

bool RangeEnd(const void* p, size_t size, uintptr_t& end) {
  return !__builtin_add_overflow(reinterpret_cast<uintptr_t>(p), size, &end);
}

Probe ProbeByVmRead(uintptr_t at, uintptr_t end) {
  char sink[kBatch];
  iovec remote[kBatch];
  while (at < end) {
    size_t n = 0;
    for (; n < kBatch && at < end; ++n, at = NextProbe(at, end)) remote[n] = {reinterpret_cast<void*>(at), 1};
    iovec local = {sink, n};
    ssize_t got = process_vm_readv(getpid(), &local, 1, remote, n, 0);
    if (got == ssize_t(n)) continue;
    if (got >= 0 || errno == EFAULT) return Probe::kUnreadable;
    if (errno == ENOSYS || errno == EPERM) g_vmReadRefused.store(true, std::memory_order_relaxed);
    return Probe::kRefused;
  }
  return Probe::kReadable;
}

bool ProbeByPipe(uintptr_t at, uintptr_t end) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  bool readable = true;
  for (; at < end; at = NextProbe(at, end)) {
    if (write(fds[1], reinterpret_cast<const void*>(at), 1) != 1) {
      readable = false;
      break;
    }
    char drained;
    if (read(fds[0], &drained, 1) != 1) {
      readable = false;
      break;
    }
  }
  close(fds[0]);
  close(fds[1]);
  return readable;
}

}  // namespace

bool ProbeReadable(const void* p, size_t size) {
  if (size == 0) return true;
  uintptr_t end;
  if (!RangeEnd(p, size, end)) return false;
  int saved = errno;
  Probe probe = Probe::kRefused;
  if (!g_vmReadRefused.load(std::memory_order_relaxed))
    probe = ProbeByVmRead(reinterpret_cast<uintptr_t>(p), end);
  bool readable =
      probe == Probe::kRefused ? ProbeByPipe(reinterpret_cast<uintptr_t>(p), end) : probe == Probe::kReadable;
  errno = saved;
  return readable;
}

bool ProbeReadableThroughPipe(const void* p, size_t size) {
  if (size == 0) return true;
  uintptr_t end;
  if (!RangeEnd(p, size, end)) return false;
  int saved = errno;
  bool readable = ProbeByPipe(reinterpret_cast<uintptr_t>(p), end);
  errno = saved;
  return readable;
}

}  // namespace platform

#include "SysError.h"

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// strerror_r comes in two shapes: XSI answers a status and fills buf, GNU
// answers the text, which may be a static string instead of buf.
[[maybe_unused]] const char* ErrorTextOf(int status, const char* buf) { return status == 0 ? buf : nullptr; }
[[maybe_unused]] const char* ErrorTextOf(const char* text, const char*) { return text; }

bool IsKnownCode(int code, const char* text) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
  (void)text;
  return strerrorname_np(code) != nullptr;
#else
  (void)code;
  return std::strncmp(text, "Unknown error", 13) != 0;
#endif
}

}  // namespace

int SysLastError() { return errno; }

void SysSetLastError(int code) { errno = code; }

const char* SysErrorText(int code, char* buf, int size) {
  if (!buf || size <= 0) return nullptr;
  int saved = errno;
  char text[256] = {};
  const char* found = ErrorTextOf(strerror_r(code, text, sizeof text), text);
  errno = saved;
  if (!found || !IsKnownCode(code, found)) return nullptr;
  size_t n = strnlen(found, size_t(size) - 1);
  std::memcpy(buf, found, n);
  buf[n] = 0;
  return buf;
}

}  // namespace platform

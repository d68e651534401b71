#include "Recovery.h"

#include <atomic>

namespace {
std::atomic<RecoveryHook> gHook{nullptr};
}  // namespace

RecoveryHook SetRecoveryHook(RecoveryHook hook) { return gHook.exchange(hook); }

bool RunRecoverableCall(void (*body)(void* data), void* data) {
  if (RecoveryHook hook = gHook.load()) return hook(body, data);
  body(data);
  return true;
}

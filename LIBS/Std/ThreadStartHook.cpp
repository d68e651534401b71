#include "ThreadStartHook.h"

#include <atomic>

namespace {
// Threads read it while the main thread may install it.
std::atomic<ThreadStartHook> gHook{nullptr};
}  // namespace

ThreadStartHook SetThreadStartHook(ThreadStartHook hook) { return gHook.exchange(hook); }

ThreadStartHook CurrentThreadStartHook() { return gHook.load(); }

void RunThreadStartHook() {
  if (ThreadStartHook hook = gHook.load()) hook();
}

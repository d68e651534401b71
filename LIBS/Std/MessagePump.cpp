#include "MessagePump.h"

#include "Errors.h"

namespace {
MessagePumpHook gHook = nullptr;
}

MessagePumpHook SetMessagePumpHook(MessagePumpHook hook) {
  MessagePumpHook previous = gHook;
  gHook = hook;
  return previous;
}

void ProcessPendingMessages(WindowHandle control) {
  if (!gHook) return;  // called once per log line: stay cheap without a UI
  ErrorKeeper keep;
  gHook(control);
}

#include "MessagePump.h"

namespace {
MessagePumpHook gHook = nullptr;
}

MessagePumpHook SetMessagePumpHook(MessagePumpHook hook) {
  MessagePumpHook previous = gHook;
  gHook = hook;
  return previous;
}

void ProcessPendingMessages(WindowHandle control) {
  // Called once per log line: the hook keeps the thread's error code itself,
  // only on the calls that really dispatch, so nothing is saved here.
  if (gHook) gHook(control);
}

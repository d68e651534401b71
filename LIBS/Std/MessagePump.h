#pragma once
// Keeps the user interface alive during long operations: the toolkit installs
// a hook that dispatches pending window messages; without one this does nothing.

using WindowHandle = void*;  // an opaque window of the UI toolkit; null: none

// control null dispatches every pending message; otherwise messages for windows
// outside control are dropped. The hook keeps the thread's error code.
using MessagePumpHook = void (*)(WindowHandle control);
// Installs the hook (null: none); answers the previous one.
MessagePumpHook SetMessagePumpHook(MessagePumpHook hook);

// Runs the hook; cheap enough to call once per log line.
void ProcessPendingMessages(WindowHandle control = nullptr);

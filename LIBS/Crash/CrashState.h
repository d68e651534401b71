#pragma once
// State shared by the crash handler's signal side and its filter side.
#include <atomic>
#include <csetjmp>

#include "ExceptionDialog.h"

namespace crash {

// What the signal handler captures for one fault, set aside before any fault.
struct CaptureSlot {
  EXCEPTION_RECORD record;
  CONTEXT context;
  CallStack stack;
  int unwound;  // what the walk answered
  // The unwinder's trace lines, logged once the filter runs.
  static constexpr int kTraceLines = 16;
  static constexpr int kTraceLineSize = 160;
  char trace[kTraceLines][kTraceLineSize];
  int traceCount;
};

// One for each fault that may be in progress at once: a fault, one inside its
// filter, one inside that (which ends the process), and one spare.
inline constexpr int kCaptureSlots = 4;

CaptureSlot* AcquireSlot();
void ReleaseSlot(CaptureSlot* slot);
// The slot whose stack this is; null for any other stack.
CaptureSlot* SlotOfStack(const CallStack* stack);

// Everything the walk may keep: the filter takes away what its options leave out.
inline constexpr uint32_t kCaptureOptions = kExcReadCode | kExcPrintStackData | kExcDumpToFile | kExcStackDetails |
                                            kExcLoadExports | kExcLoadLocals | kExcLoadImports;

struct Guard {
  sigjmp_buf env;
  Guard* outer;
  CaptureSlot* slot;
};

extern std::atomic<uint32_t> g_options;
extern std::atomic<int> g_depth;

ExceptionEvent ExceptionEventOf(void** data);

// Fills slot.stack from the signal's context (inside the signal handler).
void CaptureStack(CaptureSlot& slot, const ucontext_t* context, bool resolveBuiltSymbols);

// Ends the process with the signal's default action (normal context).
[[noreturn]] void ExitBySignal(int signal);

// Resolved outside any fault: the log path, the trap folder, the viewer.
void RefreshCrashPaths();
// Installs or removes the signal handlers; answers whether they are ours now.
bool InstallSignalHandlers();
void RemoveSignalHandlers();

}  // namespace crash

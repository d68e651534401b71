#pragma once
// The crash handler: a processor fault anywhere in the program (an access
// violation, a division by zero, an illegal instruction, a stack overflow)
// becomes a crash report in the program log and a choice for the user:
// ignore the error (the command that faulted is abandoned as a silent abort
// would) or end the program.
//
// While at least one ZExceptionDialog exists, handlers for SIGSEGV, SIGBUS,
// SIGFPE, SIGILL and SIGTRAP run on an alternate stack. The handler itself
// only captures: the exception record, the registers and the call stack with
// code bytes and stack words, into memory set aside beforehand; then it jumps
// back to the innermost recovery point of the faulting thread (RunGuarded),
// where the filter goes on in normal context: symbols, the report into
// PLog.log, the report window. A fault with no recovery point armed cannot go
// on: the handler writes the complete report with async-signal-safe calls
// only, copies it to a .trap file beside PLog.log, shows it in a separate
// viewer process (the program itself with --crash-report FILE) when there is a
// display, waits for it and ends the process with the signal's default action.
// A signal sent by another process (kill) takes that way too, wherever it
// lands: it may have stopped the thread inside the allocator or holding a
// lock, which no recovery point could go on from.
//
// Everything here is process-wide state, shared by every instance.
#include <signal.h>
#include <sys/types.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "Unwind.h"

// ---- the platform's fault, in the shape of an exception record and a context

inline constexpr int kExceptionMaximumParameters = 15;

// One exception; ExceptionRecord chains to another one (none here).
struct EXCEPTION_RECORD {
  uint32_t ExceptionCode;
  uint32_t ExceptionFlags;
  EXCEPTION_RECORD* ExceptionRecord;
  uintptr_t ExceptionAddress;
  uint32_t NumberParameters;
  // Access violations: [0] 0 read, 1 write, 8 execute; [1] the address, or
  // all ones when not known (a signal sent by another process).
  uintptr_t ExceptionInformation[kExceptionMaximumParameters];
  // Where the record came from.
  int Signal;
  int SignalCode;   // si_code; 0 or below: sent by a process
  pid_t SenderPid;  // for a signal sent by a process
  uid_t SenderUid;
};
using PEXCEPTION_RECORD = EXCEPTION_RECORD*;

// ContextFlags: which register groups the context holds.
inline constexpr uint32_t CONTEXT_AMD64 = 0x00100000;
inline constexpr uint32_t CONTEXT_CONTROL = CONTEXT_AMD64 | 0x01;
inline constexpr uint32_t CONTEXT_INTEGER = CONTEXT_AMD64 | 0x02;
inline constexpr uint32_t CONTEXT_SEGMENTS = CONTEXT_AMD64 | 0x04;
inline constexpr uint32_t CONTEXT_FLOATING_POINT = CONTEXT_AMD64 | 0x08;
inline constexpr uint32_t CONTEXT_DEBUG_REGISTERS = CONTEXT_AMD64 | 0x10;  // never handed over here

struct CONTEXT {
  uint32_t ContextFlags;
  // CONTEXT_CONTROL
  uint64_t Rbp, Rip, Rsp, EFlags;
  uint16_t SegCs, SegSs;
  // CONTEXT_INTEGER
  uint64_t Rax, Rcx, Rdx, Rbx, Rsi, Rdi, R8, R9, R10, R11, R12, R13, R14, R15;
  // CONTEXT_SEGMENTS
  uint16_t SegGs, SegFs, SegEs, SegDs;
  // CONTEXT_FLOATING_POINT: the x87 and SSE control and status words
  struct {
    uint16_t ControlWord, StatusWord, TagWord, ErrorOpcode;
    uint64_t ErrorOffset, DataOffset;
    uint32_t MxCsr;
  } FltSave;
  // The page-fault error word (bit 1 write, bit 4 instruction fetch) and the
  // trap number; not printed.
  uint64_t Err, TrapNo;
};
using PCONTEXT = CONTEXT*;

// Fills a record and a context from a signal. Safe in a signal handler.
void ExceptionFromSignal(int signal, const siginfo_t* info, const ucontext_t* context, EXCEPTION_RECORD& record,
                         CONTEXT& registers);

// ---- the component

// Options: bit n set means member n is in the set.
enum VCLExceptFlags : int {
  vclxEnabled,
  vclxDumpToFile,
  vclxReadCode,
  vclxLoadExports,
  vclxLoadLocals,
  vclxDisasmCode,
  vclxPrintStackData,
  vclxPrintData,
};
using VCLExceptOptions = uint8_t;
inline constexpr VCLExceptOptions kAllExceptOptions = 0xFF;
constexpr VCLExceptOptions ExceptOption(VCLExceptFlags flag) { return VCLExceptOptions(1u << flag); }

// The options word.
inline constexpr uint32_t kExcReadCode = 0x0001;
inline constexpr uint32_t kExcLoadExports = 0x0002;
inline constexpr uint32_t kExcLoadLocals = 0x0004;
inline constexpr uint32_t kExcEnabled = 0x0008;
inline constexpr uint32_t kExcDumpToFile = 0x0010;
inline constexpr uint32_t kExcDisasmCode = 0x0020;
inline constexpr uint32_t kExcPrintData = 0x0200;
inline constexpr uint32_t kExcPrintStackData = 0x0400;
inline constexpr uint32_t kExcLoadImports = 0x1000;
inline constexpr uint32_t kExcStackDetails = 0x2000;
inline constexpr uint32_t kExcOptionsBase = 0x3180;  // what the Options setter starts from
inline constexpr uint32_t kExcAllOptions = 0x37FF;   // set by a fault inside the filter

// An event with its object.
using ExceptionEvent = void (*)(void* data, PEXCEPTION_RECORD ex, PCONTEXT context);
using NotifyEvent = void (*)(void* data, void* sender);

class ZCustomExceptionDialog {
 public:
  // Installs the hook (the first instance installs the signal handlers).
  ZCustomExceptionDialog();
  // Removes it; the last instance puts the previous handlers back. Clears both
  // events in every case.
  virtual ~ZCustomExceptionDialog();
  ZCustomExceptionDialog(const ZCustomExceptionDialog&) = delete;
  ZCustomExceptionDialog& operator=(const ZCustomExceptionDialog&) = delete;

  // Plain reads and writes of the process-wide state: every instance sees the
  // same values.
  VCLExceptOptions Options() const;
  // The options word becomes 0x3180 plus one bit per member. Turning
  // vclxEnabled on builds the symbol tables of the loaded modules, so that a
  // report written inside the signal handler names its functions.
  void SetOptions(VCLExceptOptions options);
  ExceptionEvent OnException(void** data = nullptr) const;
  // Called for every fault that reaches the handler: in normal context when a
  // recovery point catches it, else inside the signal handler (then it must
  // be async-signal-safe).
  void SetOnException(ExceptionEvent event, void* data = nullptr);
  NotifyEvent OnExceptionAbort(void** data = nullptr) const;
  // Called with a null sender just before AbortProgram ends the process.
  void SetOnExceptionAbort(NotifyEvent event, void* data = nullptr);
};

class ZExceptionDialog : public ZCustomExceptionDialog {};

// ---- recovery points

enum GuardResult : int {
  grDone = 0,     // the function returned
  grAborted = 1,  // it faulted and the user chose Ignore: abandoned as a silent abort
};
using GuardFunction = void (*)(void* data);

// Runs fn inside a recovery point of the calling thread. A fault inside it
// (with the handler installed and enabled) runs the filter in normal context
// once the stack is back at this point; Ignore answers grAborted, Abort ends
// the process, leaving the fault unhandled ends it with the signal. The
// frames between the fault and this point are abandoned without running
// their destructors, so keep a recovery point right around one command's own
// code, and restore what a terminated pass restores after grAborted.
// Recovery points nest; the innermost one catches. C++ exceptions pass
// through.
GuardResult RunGuardedCall(GuardFunction fn, void* data);

template <typename F>
GuardResult RunGuarded(F&& fn) {
  return RunGuardedCall([](void* data) { (*static_cast<std::remove_reference_t<F>*>(data))(); },
                        const_cast<void*>(static_cast<const void*>(&fn)));
}

// Whether the calling thread runs inside a recovery point.
bool InsideRecoveryPoint();

namespace crash {
struct Guard;
}

// While one lives, the recovery points the calling thread set before it are
// out of reach: a fault finds none unless one is set inside the barrier. The
// toolkit's event dispatch sits in one, so that a fault in event handling
// that no command guards ends the program with its report, instead of
// jumping back over the toolkit's frames into a command further out (a
// command that pumps messages, or one that shows a modal window).
class RecoveryBarrier {
 public:
  RecoveryBarrier();
  ~RecoveryBarrier();
  RecoveryBarrier(const RecoveryBarrier&) = delete;
  RecoveryBarrier& operator=(const RecoveryBarrier&) = delete;

 private:
  crash::Guard* outer_;
};

// Gives the calling thread an alternate signal stack (256 KiB), so that a
// stack overflow on it can be reported; the stack goes when the thread ends.
// Installing the hook does it for the installing thread, and installs it as
// the thread start hook (ThreadStartHook.h), so that every thread that runs
// RunThreadStartHook() first gets one too. Answers false when the stack could
// not be set up.
bool PrepareCrashThread();

// ---- the filter and its report

// The hook: logs "Exception! Type", calls OnException and runs the filter
// when enabled. Answers true when the fault is to be abandoned as a silent
// abort (Ignore), false when it is left unhandled. stack holds the call stack
// captured at the fault (null: none).
bool ExceptionHook(PEXCEPTION_RECORD ex, PCONTEXT context, CallStack* stack);
// 1 ignore, 0 leave unhandled.
int ExceptionFilter(PEXCEPTION_RECORD ex, PCONTEXT context, CallStack* stack);
// Logs the ABORT line, calls OnExceptionAbort and ends the process with exit
// code 0 at once.
[[noreturn]] void AbortProgram();

// "%08X \"%s\"" of the code and its name, in a static buffer of 100
// characters. Safe in a signal handler.
const char* ExceptionCodeName(uint32_t code);

// The report: the exception records, the registers, the call stack (null:
// none) and the line that marks it complete. Through ReportPrintf.
void WriteExceptionReport(PEXCEPTION_RECORD ex, PCONTEXT context, const CallStack* stack);
// The same into any printf-style sink; safe in a signal handler when the sink is.
void WriteExceptionReportTo(PrintfSink sink, PEXCEPTION_RECORD ex, PCONTEXT context, const CallStack* stack);
// The last line of every report.
inline constexpr const char* kReportEndLine = "End of exception report.";

// Writes to the report file when one is set, else to the program log.
int ReportPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void SetReportFile(FILE* file);

// ---- what the filter shows; installed by the user interface

// Fills and shows the report window modally; answers its modal result (5
// for Ignore). May throw.
using ExceptionWindowHandler = int (*)(void* data, PEXCEPTION_RECORD ex, PCONTEXT context, CallStack* stack);
void SetExceptionWindowHandler(ExceptionWindowHandler handler, void* data);
// The "Unrecoverable error!" box; without one the text goes to stderr.
using UnrecoverableHandler = void (*)(const char* caption, const char* text);
void SetUnrecoverableHandler(UnrecoverableHandler handler);

inline constexpr int kModalIgnore = 5;  // the Ignore button's modal result
inline constexpr int kModalAbort = 3;

// ---- state, for the window and for tests

uint32_t ExceptionOptionsWord();
void SetExceptionOptionsWord(uint32_t word);
int ExceptionInstallCount();
// Whether the crash handlers are the ones in place for the five signals.
bool ExceptionHandlersInstalled();

// The separate report viewer: the program to start with "--crash-report
// FILE" when no recovery point can take a fault. Default: the program's own
// executable, started only when a display is named (DISPLAY or
// WAYLAND_DISPLAY at installation). A path given here is started with or
// without a display; null restores the default. Call outside any fault.
void SetCrashViewer(const char* program);

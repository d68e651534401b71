#include "ExceptionDialog.h"

#include <unistd.h>

#include <cstring>
#include <memory>

#include "CrashState.h"
#include "PLog.h"
#include "SafeFormat.h"
#include "StrFuncs.h"
#include "Symbols.h"

namespace crash {

std::atomic<uint32_t> g_options{0};
std::atomic<int> g_depth{0};

}  // namespace crash

using crash::g_depth;
using crash::g_options;

namespace {

struct CodeName {
  uint32_t code;
  const char* name;
};

constexpr CodeName kCodeNames[] = {
    {0x00000000, "WAIT_0"},
    {0x00000080, "ABANDONED_WAIT_0"},
    {0x000000C0, "USER_APC"},
    {0x00000102, "TIMEOUT"},
    {0x00000103, "PENDING"},
    {0x00010002, "DBG_CONTINUE"},
    {0x0EEDFADE, "DELPHI_EXCEPTION"},
    {0x0EEDFADF, "DELPHI_RERISE"},
    {0x0EEDFAE0, "DELPHI_EXCEPT"},
    {0x0EEDFAE1, "DELPHI_FINALLY"},
    {0x0EEDFAE2, "DELPHI_TERMINATE"},
    {0x0EEDFAE3, "DELPHI_UNHANDLED"},
    {0x0EEDFAE4, "NONDELPHI_EXCEPTION"},
    {0x0EEDFAE5, "DELPHI_EXITFINALLY"},
    {0x0EEFFACE, "CPP_EXCEPTION"},
    {0x40000005, "SEGMENT_NOTIFICATION"},
    {0x40010003, "DBG_TERMINATE_THREAD"},
    {0x40010004, "DBG_TERMINATE_PROCESS"},
    {0x40010005, "DBG_CONTROL_C"},
    {0x40010008, "DBG_CONTROL_BREAK"},
    {0x80000001, "GUARD_PAGE_VIOLATION"},
    {0x80000002, "DATATYPE_MISALIGNMENT"},
    {0x80000003, "BREAKPOINT"},
    {0x80000004, "SINGLE_STEP"},
    {0x80010001, "DBG_EXCEPTION_NOT_HANDLED"},
    {0xC0000005, "ACCESS_VIOLATION"},
    {0xC0000006, "IN_PAGE_ERROR"},
    {0xC0000008, "INVALID_HANDLE"},
    {0xC0000017, "NO_MEMORY"},
    {0xC000001D, "ILLEGAL_INSTRUCTION"},
    {0xC0000025, "NONCONTINUABLE_EXCEPTION"},
    {0xC0000026, "INVALID_DISPOSITION"},
    {0xC000008C, "ARRAY_BOUNDS_EXCEEDED"},
    {0xC000008D, "FLOAT_DENORMAL_OPERAND"},
    {0xC000008E, "FLOAT_DIVIDE_BY_ZERO"},
    {0xC000008F, "FLOAT_INEXACT_RESULT"},
    {0xC0000090, "FLOAT_INVALID_OPERATION"},
    {0xC0000091, "FLOAT_OVERFLOW"},
    {0xC0000092, "FLOAT_STACK_CHECK"},
    {0xC0000093, "FLOAT_UNDERFLOW"},
    {0xC0000094, "INTEGER_DIVIDE_BY_ZERO"},
    {0xC0000095, "INTEGER_OVERFLOW"},
    {0xC0000096, "PRIVILEGED_INSTRUCTION"},
    {0xC00000FD, "STACK_OVERFLOW"},
    {0xC000013A, "CONTROL_C_EXIT"},
    {0xC00002B4, "FLOAT_MULTIPLE_FAULTS"},
    {0xC00002B5, "FLOAT_MULTIPLE_TRAPS"},
    {0xC00002C0, "ILLEGAL_VLM_REFERENCE"},
};

struct EventSlot {
  ExceptionEvent exception = nullptr;
  void* exceptionData = nullptr;
  NotifyEvent abort = nullptr;
  void* abortData = nullptr;
};

EventSlot g_events;
std::atomic<int> g_installCount{0};
FILE* g_reportFile = nullptr;
ExceptionWindowHandler g_window = nullptr;
void* g_windowData = nullptr;

void ShowOnStderr(const char* caption, const char* text) {
  std::fprintf(stderr, "%s\n%s\n", caption, text);
  std::fflush(stderr);
}
UnrecoverableHandler g_unrecoverable = ShowOnStderr;

const char* SignalName(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGTRAP: return "SIGTRAP";
    default: return "signal";
  }
}

bool Has(uint32_t flags, uint32_t group) { return (flags & group) == group; }

void PrintRegisters(PrintfSink sink, const CONTEXT& c) {
  if (Has(c.ContextFlags, CONTEXT_CONTROL))
    sink("  RBP: %016lX RIP: %016lX RSP: %016lX  CS: %04X  SS: %04X Flags: %08lX\n", c.Rbp, c.Rip, c.Rsp,
         unsigned(c.SegCs), unsigned(c.SegSs), c.EFlags);
  if (Has(c.ContextFlags, CONTEXT_INTEGER)) {
    sink("  RDI: %016lX RSI: %016lX RBX: %016lX RDX: %016lX RCX: %016lX RAX: %016lX\n", c.Rdi, c.Rsi, c.Rbx, c.Rdx,
         c.Rcx, c.Rax);
    sink("   R8: %016lX  R9: %016lX R10: %016lX R11: %016lX R12: %016lX R13: %016lX\n", c.R8, c.R9, c.R10, c.R11,
         c.R12, c.R13);
    sink("  R14: %016lX R15: %016lX\n", c.R14, c.R15);
  }
  if (Has(c.ContextFlags, CONTEXT_SEGMENTS))
    sink("   GS: %04X  FS: %04X  ES: %04X  DS: %04X\n", unsigned(c.SegGs), unsigned(c.SegFs), unsigned(c.SegEs),
         unsigned(c.SegDs));
  if (Has(c.ContextFlags, CONTEXT_FLOATING_POINT))
    sink("   Cw: %04X  Sw: %04X  Tw: %04X  Op: %04X EOf: %016lX DOf: %016lX MxCsr: %08X\n",
         unsigned(c.FltSave.ControlWord), unsigned(c.FltSave.StatusWord), unsigned(c.FltSave.TagWord),
         unsigned(c.FltSave.ErrorOpcode), c.FltSave.ErrorOffset, c.FltSave.DataOffset, c.FltSave.MxCsr);
}

// Drops what the options leave out of a stack the handler captured with
// everything.
void ApplyStackOptions(CallStack& stack, uint32_t options) {
  for (int i = 0; i < stack.Count(); ++i) {
    StackEntry& e = stack[i];
    if (!(options & kExcReadCode)) e.codeSize = e.codeOffset = 0;
    if (!(options & kExcPrintStackData)) std::memset(e.stack, 0, sizeof e.stack);
  }
}

struct FilterRun {
  PEXCEPTION_RECORD ex;
  PCONTEXT context;
  CallStack* stack;
  int depth;
  int result;
};

void FilterSteps(void* data) {
  auto& run = *static_cast<FilterRun*>(data);
  uint32_t options = g_options;
  CallStack* stack = run.stack;
  std::unique_ptr<CallStack> own;
  bool unwound = false;
  if (crash::CaptureSlot* slot = crash::SlotOfStack(stack)) {
    // The walk ran in the signal handler; its trace lines come now.
    if (options & kStackTrace)
      for (int i = 0; i < slot->traceCount; ++i) LogMessage("%s", slot->trace[i]);
    unwound = slot->unwound != 0;
    stack->trace = nullptr;
    stack->deferSymbols = false;
    ApplyStackOptions(*stack, options);
  } else if (!stack && run.context) {
    own = std::make_unique<CallStack>();
    own->options = options;
    unwound = UnwindCallStack(own.get(), run.context->Rip, run.context->Rbp, run.context->Rsp) != 0;
    if (unwound) stack = own.get();
  } else if (stack) {
    unwound = true;
  }
  if (stack) stack->options = options;
  if (unwound && stack) {
    ResolveStackSymbols(*stack, true);
    LogMessage("VCL.Demangling %d symbols", stack->Count());
    for (int i = 0; i < stack->Count(); ++i)
      if ((*stack)[i].symbol[0]) Demangle((*stack)[i].symbol, (*stack)[i].symbol, kSymbolNameSize);
  }
  LogMessage("VCL.Write to log file");
  if (options & kExcDumpToFile) {
    SetReportFile(nullptr);
    LogWriter writer = SetLogWriter(nullptr);
    SetLogWriter(writer);
    if (writer) {
      try {
        WriteExceptionReport(run.ex, run.context, unwound ? stack : nullptr);
      } catch (...) {
      }
    }
  }
  if (run.depth == 2) {
    g_unrecoverable("Unrecoverable error!", "Exception occurs inside exception handler.\nProgramm will be terminated.");
    AbortProgram();
  }
  LogMessage("VCL.ExceptionFilter Show exception dialog");
  int result = 0;
  try {
    if (!g_window) throw 0;  // no window to show: as if it failed
    result = g_window(g_windowData, run.ex, run.context, unwound ? stack : nullptr) == kModalIgnore ? 1 : 0;
  } catch (...) {
    LogMessage("VCL.ExceptionFilter DialogCatch");
    result = 0;
  }
  LogMessage("VCL.ExceptionFilter FINALLY");
  LogMessage("VCL.ExceptionFilter returns %s", result == 1 ? "IGNORE" : "LEAVE UNHANDLED");
  run.result = result;
}

}  // namespace

namespace crash {

ExceptionEvent ExceptionEventOf(void** data) {
  if (data) *data = g_events.exceptionData;
  return g_events.exception;
}

}  // namespace crash

// ---- the component

ZCustomExceptionDialog::ZCustomExceptionDialog() {
  g_installCount.fetch_add(1);
  if (!ExceptionHandlersInstalled()) crash::InstallSignalHandlers();
  if (g_options.load() & kExcEnabled) PreloadSymbols(g_options.load());
}

ZCustomExceptionDialog::~ZCustomExceptionDialog() {
  int count = g_installCount.load();
  if (count > 0) g_installCount.store(--count);
  if (count == 0 && ExceptionHandlersInstalled()) crash::RemoveSignalHandlers();
  g_events = EventSlot();
}

VCLExceptOptions ZCustomExceptionDialog::Options() const {
  uint32_t word = g_options.load();
  VCLExceptOptions options = 0;
  constexpr struct {
    uint32_t bit;
    VCLExceptFlags flag;
  } kMap[] = {{kExcEnabled, vclxEnabled},         {kExcDumpToFile, vclxDumpToFile},
              {kExcReadCode, vclxReadCode},       {kExcLoadExports, vclxLoadExports},
              {kExcLoadLocals, vclxLoadLocals},   {kExcDisasmCode, vclxDisasmCode},
              {kExcPrintStackData, vclxPrintStackData}, {kExcPrintData, vclxPrintData}};
  for (const auto& m : kMap)
    if (word & m.bit) options |= ExceptOption(m.flag);
  return options;
}

void ZCustomExceptionDialog::SetOptions(VCLExceptOptions options) {
  uint32_t word = kExcOptionsBase;
  constexpr uint32_t kBits[] = {kExcEnabled,   kExcDumpToFile, kExcReadCode,       kExcLoadExports,
                                kExcLoadLocals, kExcDisasmCode, kExcPrintStackData, kExcPrintData};
  for (int i = 0; i < 8; ++i)
    if (options & (1u << i)) word |= kBits[i];
  g_options.store(word);
  crash::RefreshCrashPaths();
  if ((word & kExcEnabled) && ExceptionHandlersInstalled()) PreloadSymbols(word);
}

ExceptionEvent ZCustomExceptionDialog::OnException(void** data) const { return crash::ExceptionEventOf(data); }

void ZCustomExceptionDialog::SetOnException(ExceptionEvent event, void* data) {
  g_events.exception = event;
  g_events.exceptionData = data;
}

NotifyEvent ZCustomExceptionDialog::OnExceptionAbort(void** data) const {
  if (data) *data = g_events.abortData;
  return g_events.abort;
}

void ZCustomExceptionDialog::SetOnExceptionAbort(NotifyEvent event, void* data) {
  g_events.abort = event;
  g_events.abortData = data;
}

// ---- hook and filter

bool ExceptionHook(PEXCEPTION_RECORD ex, PCONTEXT context, CallStack* stack) {
  if (!ex) return false;
  LogMessage("Exception! Type: %s. Calling handler...", ExceptionCodeName(ex->ExceptionCode));
  void* data = nullptr;
  if (ExceptionEvent event = crash::ExceptionEventOf(&data)) event(data, ex, context);
  if ((g_options.load() & kExcEnabled) && (ex->ExceptionCode & 0x80000000u))
    return ExceptionFilter(ex, context, stack) == 1;
  // The handlers that were in place before take it; in normal context nothing
  // can resume the fault, so it stays unhandled.
  return false;
}

int ExceptionFilter(PEXCEPTION_RECORD ex, PCONTEXT context, CallStack* stack) {
  int depth = ++g_depth;
  if (depth > 2) AbortProgram();
  LogMessage("VCL.ExceptionFilter[%d] %08X at %016lX:%016lX", depth, ex ? ex->ExceptionCode : 0,
             context ? context->Rip : 0, context ? context->Rbp : 0);
  if (depth == 2) g_options.store(kExcAllOptions);
  FilterRun run{ex, context, stack, depth, 0};
  // A fault inside the filter or its window comes back here as a nested one.
  RunGuardedCall(FilterSteps, &run);
  --g_depth;
  return run.result;
}

void AbortProgram() {
  LogMessage("VCL.ExceptionFilter ABORT");
  if (g_events.abort) g_events.abort(g_events.abortData, nullptr);
  _exit(0);
}

const char* ExceptionCodeName(uint32_t code) {
  static char text[100];
  const char* name = "<unknown>";
  for (const CodeName& c : kCodeNames)
    if (c.code == code) name = c.name;
  SafeFormat(text, sizeof text, "%08X \"%s\"", code, name);
  return text;
}

void WriteExceptionReportTo(PrintfSink sink, PEXCEPTION_RECORD ex, PCONTEXT context, const CallStack* stack) {
  if (!sink) return;
  for (const EXCEPTION_RECORD* r = ex; r; r = r->ExceptionRecord) {
    sink("Exception %s at %016lX has %08X flags.\n", ExceptionCodeName(r->ExceptionCode), r->ExceptionAddress,
         context ? context->ContextFlags : 0u);
    if (r->ExceptionCode == 0xC0000005 && r->ExceptionInformation[1] != ~uintptr_t(0)) {
      uintptr_t kind = r->ExceptionInformation[0];
      sink("Attempt to %s at address %016lX\n", kind == 1 ? "WRITE" : kind == 8 ? "EXECUTE" : "READ",
           r->ExceptionInformation[1]);
    }
    if (r->Signal && r->SignalCode <= 0)
      sink("Signal %s sent by process %d (user %d)\n", SignalName(r->Signal), int(r->SenderPid), int(r->SenderUid));
    if (r->ExceptionRecord == r) break;
  }
  if (context) PrintRegisters(sink, *context);
  if (stack) PrintCallStack(sink, stack);
  sink("%s\n", kReportEndLine);
}

void WriteExceptionReport(PEXCEPTION_RECORD ex, PCONTEXT context, const CallStack* stack) {
  WriteExceptionReportTo(ReportPrintf, ex, context, stack);
}

int ReportPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n;
  if (g_reportFile) {
    n = std::vfprintf(g_reportFile, format, args);
  } else {
    n = LogMessageV(format, args);
  }
  va_end(args);
  return n;
}

void SetReportFile(FILE* file) { g_reportFile = file; }

void SetExceptionWindowHandler(ExceptionWindowHandler handler, void* data) {
  g_window = handler;
  g_windowData = data;
}

void SetUnrecoverableHandler(UnrecoverableHandler handler) { g_unrecoverable = handler ? handler : ShowOnStderr; }

uint32_t ExceptionOptionsWord() { return g_options.load(); }
void SetExceptionOptionsWord(uint32_t word) { g_options.store(word); }
int ExceptionInstallCount() { return g_installCount.load(); }

// The signal side of the crash handler: everything here but the installation
// and the path resolution runs inside the signal handler, so it calls only
// async-signal-safe functions and allocates nothing.
#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "AppFiles.h"
#include "AtomicFile.h"
#include "CrashState.h"
#include "PLog.h"
#include "ProcessInfo.h"
#include "Recovery.h"
#include "SafeFormat.h"
#include "Symbols.h"
#include "ThreadStartHook.h"

extern char** environ;

#ifndef UC_SIGCONTEXT_SS
#define UC_SIGCONTEXT_SS 0x2
#endif

namespace crash {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP};
constexpr int kSignalCount = int(sizeof kSignals / sizeof kSignals[0]);
constexpr size_t kAltStackSize = 256 * 1024;
constexpr uintptr_t kStackNear = 64 * 1024;  // a fault this close to rsp ran out of stack
constexpr int kLogMessageSize = 999;
constexpr int kLogLineSize = 511;

struct sigaction g_previous[kSignalCount];
stack_t g_previousAltStack;
bool g_haveAltStack = false;
ThreadStartHook g_previousThreadHook = nullptr;
RecoveryHook g_previousRecoveryHook = nullptr;

CaptureSlot g_slots[kCaptureSlots];
std::atomic<int> g_slotsUsed{0};

// Resolved outside any fault.
char g_logPath[PATH_MAX];  // "" logging off, "-" standard error
char g_trapFolder[PATH_MAX];
char g_viewer[PATH_MAX];
bool g_viewerChosen = false;  // set by SetCrashViewer: started without a display too
bool g_display = false;
long g_gmtOffset = 0;

__attribute__((tls_model("initial-exec"))) thread_local Guard* t_guard = nullptr;
__attribute__((tls_model("initial-exec"))) thread_local sigjmp_buf* t_captureJump = nullptr;
__attribute__((tls_model("initial-exec"))) thread_local int t_reporting = 0;
__attribute__((tls_model("initial-exec"))) thread_local bool t_altStack = false;
__attribute__((tls_model("initial-exec"))) thread_local CaptureSlot* t_traceSlot = nullptr;

// The thread's own signal stack, given back when the thread ends.
class AltStack {
 public:
  ~AltStack() { Release(); }
  void Hold(void* block, size_t size) {
    block_ = block;
    size_ = size;
  }
  // Switches the thread's signal stack off when it is this one, and frees it.
  void Release() {
    if (!block_) return;
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_ONSTACK) &&
        current.ss_sp >= block_ && current.ss_sp < static_cast<char*>(block_) + size_) {
      stack_t off{};
      off.ss_flags = SS_DISABLE;
      sigaltstack(&off, nullptr);
    }
    munmap(block_, size_);
    block_ = nullptr;
  }

 private:
  void* block_ = nullptr;
  size_t size_ = 0;
};
thread_local AltStack t_altStackBlock;

void PrepareStartedThread() { PrepareCrashThread(); }

// A stage of a command's work as a recovery point of its own (normal context).
bool NestedRecoveryPoint(void (*body)(void* data), void* data) {
  if (!InsideRecoveryPoint()) {
    body(data);
    return true;
  }
  return RunGuardedCall(body, data) == grDone;
}

void OnSignal(int signal, siginfo_t* info, void* raw);

size_t Length(const char* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

void WriteAll(int fd, const char* text, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, text, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    size -= size_t(n);
  }
}

// ---- the program log, written without its locks and buffers

int g_logFd = -1;
int g_logError = 0;  // the error code of the log's prefix

void OpenLog() {
  g_logFd = -1;
  if (!g_logPath[0]) return;
  if (g_logPath[0] == '-' && !g_logPath[1]) {
    g_logFd = 2;
    return;
  }
  // Never through a link planted in the log's place.
  g_logFd = open(g_logPath, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (g_logFd < 0 && errno == ELOOP) g_logFd = platform::ReplaceWithNewFile(g_logPath, 0644);
  struct stat st;
  if (g_logFd >= 0 && fstat(g_logFd, &st) == 0 && st.st_size == 0) {
    const char* header = "DATE TIME / HINST / ERROR : <MESSAGE>\n";
    WriteAll(g_logFd, header, Length(header));
  }
}

void CloseLog() {
  if (g_logFd > 2) close(g_logFd);
  g_logFd = -1;
}

// Civil date from days since 1970-01-01.
void CivilDate(long days, int& year, int& month, int& day) {
  days += 719468;
  long era = (days >= 0 ? days : days - 146096) / 146097;
  long doe = days - era * 146097;
  long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long mp = (5 * doy + 2) / 153;
  day = int(doy - (153 * mp + 2) / 5 + 1);
  month = int(mp < 10 ? mp + 3 : mp - 9);
  year = int(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

// The prefix of the program log's lines: local time with milliseconds, the
// process and thread, the error code.
void LogPrefix(char* prefix, int size) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  long local = long(now.tv_sec) + g_gmtOffset;
  long days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  long seconds = local - days * 86400;
  int year, month, day;
  CivilDate(days, year, month, day);
  SafeFormat(prefix, size, " %02d-%02d-%4d %02ld:%02ld:%02ld:%04d %6d_%08X %06d", day, month, year, seconds / 3600,
             seconds / 60 % 60, seconds % 60, int(now.tv_nsec / 1000000), int(getpid()), unsigned(gettid()),
             g_logError);
}

// One message, split into lines as the program log splits them.
void LogText(const char* message) {
  if (g_logFd < 0 || !message[0]) return;
  char prefix[96];
  LogPrefix(prefix, sizeof prefix);
  size_t prefixLength = Length(prefix);
  const char* lineStart = message;
  auto flush = [&](const char* end) {
    char line[kLogLineSize + 100];
    size_t n = 0;
    for (size_t i = 0; i < prefixLength; ++i) line[n++] = prefix[i];
    line[n++] = ':';
    line[n++] = ' ';
    for (const char* p = lineStart; p < end; ++p) line[n++] = *p;
    line[n++] = '\n';
    WriteAll(g_logFd, line, n);
  };
  const char* p = message;
  for (; *p; ++p) {
    if (*p == '\r' || *p == '\n') {
      flush(p);
      lineStart = p + 1;
    } else if (p - lineStart == kLogLineSize) {
      flush(p);
      lineStart = p;
    }
  }
  if (p > lineStart) flush(p);
}

int SafeLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
int SafeLog(const char* format, ...) {
  char message[kLogMessageSize];
  va_list args;
  va_start(args, format);
  int n = SafeFormatV(message, sizeof message, format, args);
  va_end(args);
  LogText(message);
  return n;
}

// The report into a file of its own, without the log's prefix.
int g_trapFd = -1;
int TrapPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int TrapPrintf(const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  int n = SafeFormatV(text, sizeof text, format, args);
  va_end(args);
  if (g_trapFd >= 0) WriteAll(g_trapFd, text, Length(text));
  return n;
}

int CaptureTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
int CaptureTrace(const char* format, ...) {
  CaptureSlot* slot = t_traceSlot;
  if (!slot || slot->traceCount >= CaptureSlot::kTraceLines) return 0;
  va_list args;
  va_start(args, format);
  int n = SafeFormatV(slot->trace[slot->traceCount++], CaptureSlot::kTraceLineSize, format, args);
  va_end(args);
  return n;
}

// ---- ending the process

void SetDefault(int signal) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

// Inside the handler: a fault the kernel raised happens again once the
// handler returns, now with the default action, so a core dump shows the
// faulting instruction. Any other signal is sent again.
void EndInHandler(int signal, const siginfo_t* info) {
  SetDefault(signal);
  bool repeats = info && info->si_code > 0 && info->si_code != SI_KERNEL && signal != SIGTRAP;
  if (repeats) return;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  syscall(SYS_tgkill, getpid(), gettid(), signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  _exit(128 + signal);
}

void ChainPrevious(int signal, siginfo_t* info, void* context) {
  int i = 0;
  while (i < kSignalCount && kSignals[i] != signal) ++i;
  if (i == kSignalCount) return;
  const struct sigaction& previous = g_previous[i];
  if (previous.sa_flags & SA_SIGINFO) {
    if (previous.sa_sigaction) {
      previous.sa_sigaction(signal, info, context);
      return;
    }
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal);
    return;
  }
  EndInHandler(signal, info);
}

// ---- the report when nothing can take the fault

void StartViewer(const char* trapPath) {
  if (!g_viewer[0] || (!g_display && !g_viewerChosen)) return;
  SafeLog("VCL.ExceptionFilter Show exception report %s", trapPath);
  CloseLog();
  pid_t child = _Fork();
  if (child == 0) {
    char option[] = "--crash-report";
    char* argv[] = {g_viewer, option, const_cast<char*>(trapPath), nullptr};
    execve(g_viewer, argv, environ);
    _exit(127);
  }
  int status = 0;
  if (child > 0)
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  OpenLog();
  if (child < 0)
    SafeLog("VCL.ExceptionFilter the report viewer could not start");
  else
    SafeLog("VCL.ExceptionFilter report viewer ended (%d)", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

void ReportWithoutRecovery(CaptureSlot& slot, int signal, siginfo_t* info, ucontext_t* context) {
  t_reporting = 1;
  uint32_t options = g_options.load() | kExcDumpToFile;
  int depth = g_depth.load() + 1;
  SafeLog("VCL.ExceptionFilter[%d] %08X at %016lX:%016lX", depth, slot.record.ExceptionCode, slot.context.Rip,
          slot.context.Rbp);
  SafeLog("VCL.ExceptionFilter no recovery point: the program cannot go on");
  slot.stack.options = options;
  slot.stack.deferSymbols = true;
  slot.stack.trace = SafeLog;
  CaptureStack(slot, context, true);
  SafeLog("VCL.Write to log file");
  WriteExceptionReportTo(SafeLog, &slot.record, &slot.context, slot.unwound ? &slot.stack : nullptr);

  char trapPath[PATH_MAX];
  SafeFormat(trapPath, sizeof trapPath, "%scrash-%d.trap", g_trapFolder, int(getpid()));
  // Written into a new file of its own (O_EXCL | O_NOFOLLOW) and renamed over
  // the name: whatever stands there, a planted link too, is replaced.
  char trapTemp[PATH_MAX];
  g_trapFd = platform::CreateReplacement(trapPath, trapTemp, sizeof trapTemp, 0644);
  if (g_trapFd >= 0) {
    WriteExceptionReportTo(TrapPrintf, &slot.record, &slot.context, slot.unwound ? &slot.stack : nullptr);
    const int fd = g_trapFd;
    g_trapFd = -1;
    if (platform::CommitReplacement(fd, trapTemp, trapPath, false)) {
      SafeLog("VCL.ExceptionFilter report copied to %s", trapPath);
      StartViewer(trapPath);
    }
  }
  SafeLog("VCL.ExceptionFilter ends the program with %d", signal);
  CloseLog();
  EndInHandler(signal, info);
}

void OnSignal(int signal, siginfo_t* info, void* raw) {
  int savedErrno = errno;
  auto* context = static_cast<ucontext_t*>(raw);
  // A fault while walking a damaged stack ends the walk, not the program.
  if (sigjmp_buf* walk = t_captureJump) siglongjmp(*walk, 1);
  if (t_reporting) {
    // A fault while the handler writes its report: what is written stays.
    if (t_reporting++ == 1) {
      SafeLog("VCL.ExceptionFilter ABORT");
      CloseLog();
    }
    EndInHandler(signal, info);
    return;
  }
  CaptureSlot* slot = AcquireSlot();
  ExceptionFromSignal(signal, info, context, slot->record, slot->context);
  bool enabled = (g_options.load() & kExcEnabled) && (slot->record.ExceptionCode & 0x80000000u);
  // A signal sent by a process came at no instruction of the command: it may
  // have stopped the thread anywhere, inside the allocator or holding a lock,
  // where the filter's normal context would wait for ever. It is reported
  // here and ends the program.
  const bool sent = slot->record.SignalCode <= 0;
  Guard* guard = sent ? nullptr : t_guard;
  if (enabled && guard) {
    slot->stack.options = kCaptureOptions;
    slot->stack.deferSymbols = true;
    slot->stack.trace = CaptureTrace;
    CaptureStack(*slot, context, false);
    guard->slot = slot;
    siglongjmp(guard->env, 1);
  }
  g_logError = savedErrno;
  OpenLog();
  SafeLog("Exception! Type: %s. Calling handler...", ExceptionCodeName(slot->record.ExceptionCode));
  void* data = nullptr;
  if (ExceptionEvent event = ExceptionEventOf(&data)) event(data, &slot->record, &slot->context);
  if (!enabled) {
    CloseLog();
    ReleaseSlot(slot);
    ChainPrevious(signal, info, raw);
    errno = savedErrno;
    return;
  }
  ReportWithoutRecovery(*slot, signal, info, context);
  errno = savedErrno;
}

}  // namespace

CaptureSlot* AcquireSlot() {
  int i = g_slotsUsed.fetch_add(1);
  if (i >= kCaptureSlots) i = kCaptureSlots - 1;
  if (i < 0) i = 0;
  CaptureSlot& slot = g_slots[i];
  slot.unwound = 0;
  slot.traceCount = 0;
  slot.stack.Clear();
  return &slot;
}

void ReleaseSlot(CaptureSlot*) {
  if (g_slotsUsed.fetch_sub(1) <= 0) g_slotsUsed.store(0);
}

CaptureSlot* SlotOfStack(const CallStack* stack) {
  for (CaptureSlot& slot : g_slots)
    if (&slot.stack == stack) return &slot;
  return nullptr;
}

void CaptureStack(CaptureSlot& slot, const ucontext_t* context, bool resolveBuiltSymbols) {
  sigjmp_buf walk;
  t_traceSlot = &slot;
  t_captureJump = &walk;
  if (sigsetjmp(walk, 0) == 0) {
    slot.unwound = UnwindContext(&slot.stack, context);
  } else {
    // The walk met unreadable memory the probes did not foresee; what it
    // found so far stays.
    slot.unwound = 1;
  }
  t_captureJump = nullptr;
  t_traceSlot = nullptr;
  if (resolveBuiltSymbols) ResolveStackSymbols(slot.stack, false);
}

void ExitBySignal(int signal) {
  SetDefault(signal);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  syscall(SYS_tgkill, getpid(), gettid(), signal);
  _exit(128 + signal);
}

void RefreshCrashPaths() {
  std::string log = LogPath();
  std::strncpy(g_logPath, log.c_str(), sizeof g_logPath - 1);
  std::string folder;
  if (!log.empty() && log != "-") {
    size_t slash = log.rfind('/');
    if (slash != std::string::npos) folder = log.substr(0, slash + 1);
  }
  if (folder.empty()) {
    std::string state = platform::AppFilePath(platform::AppFileKind::afState, "PLog.log");
    size_t slash = state.rfind('/');
    folder = slash == std::string::npos ? std::string("./") : state.substr(0, slash + 1);
  }
  std::strncpy(g_trapFolder, folder.c_str(), sizeof g_trapFolder - 1);
  if (!g_viewerChosen) std::strncpy(g_viewer, platform::ExecutablePath().c_str(), sizeof g_viewer - 1);
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  g_display = (display && *display) || (wayland && *wayland);
  time_t now = std::time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  g_gmtOffset = local.tm_gmtoff;
}

bool InstallSignalHandlers() {
  RefreshCrashPaths();
  PrepareUnwinder();
  PrepareCrashThread();
  g_previousThreadHook = SetThreadStartHook(PrepareStartedThread);
  g_previousRecoveryHook = SetRecoveryHook(NestedRecoveryPoint);
  // The log of this run begins now, not with a crash report.
  LogMessage("VCL.ExceptionHook installed");
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = OnSignal;
  // SA_NODEFER: a fault inside the handler's own walk must reach it again.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < kSignalCount; ++i) {
    struct sigaction current;
    sigaction(kSignals[i], nullptr, &current);
    // Never save our own handler as its predecessor.
    if (!((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == OnSignal)) g_previous[i] = current;
    sigaction(kSignals[i], &action, nullptr);
  }
  return true;
}

void RemoveSignalHandlers() {
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
  SetThreadStartHook(g_previousThreadHook);
  g_previousThreadHook = nullptr;
  SetRecoveryHook(g_previousRecoveryHook);
  g_previousRecoveryHook = nullptr;
  if (g_haveAltStack && t_altStack) {
    sigaltstack(&g_previousAltStack, nullptr);
    g_haveAltStack = false;
    t_altStack = false;
    t_altStackBlock.Release();
  }
}

}  // namespace crash

using namespace crash;

void ExceptionFromSignal(int signal, const siginfo_t* info, const ucontext_t* uc, EXCEPTION_RECORD& r, CONTEXT& c) {
  std::memset(&r, 0, sizeof r);
  std::memset(&c, 0, sizeof c);
  const greg_t* g = uc->uc_mcontext.gregs;
  c.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER | CONTEXT_SEGMENTS;
  c.Rip = uint64_t(g[REG_RIP]);
  c.Rsp = uint64_t(g[REG_RSP]);
  c.Rbp = uint64_t(g[REG_RBP]);
  c.EFlags = uint64_t(g[REG_EFL]);
  c.Rax = uint64_t(g[REG_RAX]);
  c.Rcx = uint64_t(g[REG_RCX]);
  c.Rdx = uint64_t(g[REG_RDX]);
  c.Rbx = uint64_t(g[REG_RBX]);
  c.Rsi = uint64_t(g[REG_RSI]);
  c.Rdi = uint64_t(g[REG_RDI]);
  c.R8 = uint64_t(g[REG_R8]);
  c.R9 = uint64_t(g[REG_R9]);
  c.R10 = uint64_t(g[REG_R10]);
  c.R11 = uint64_t(g[REG_R11]);
  c.R12 = uint64_t(g[REG_R12]);
  c.R13 = uint64_t(g[REG_R13]);
  c.R14 = uint64_t(g[REG_R14]);
  c.R15 = uint64_t(g[REG_R15]);
  auto selectors = uint64_t(g[REG_CSGSFS]);
  c.SegCs = uint16_t(selectors);
  c.SegGs = uint16_t(selectors >> 16);
  c.SegFs = uint16_t(selectors >> 32);
  uint16_t ss = 0, ds = 0, es = 0;
  // The kernel keeps these three out of the frame unless it says otherwise;
  // user code never changes them.
  asm volatile("mov %%ss, %0\n\tmov %%ds, %1\n\tmov %%es, %2" : "=r"(ss), "=r"(ds), "=r"(es));
  c.SegSs = (uc->uc_flags & UC_SIGCONTEXT_SS) ? uint16_t(selectors >> 48) : ss;
  c.SegDs = ds;
  c.SegEs = es;
  if (const _libc_fpstate* fp = uc->uc_mcontext.fpregs) {
    c.ContextFlags |= CONTEXT_FLOATING_POINT;
    c.FltSave.ControlWord = fp->cwd;
    c.FltSave.StatusWord = fp->swd;
    c.FltSave.TagWord = fp->ftw;
    c.FltSave.ErrorOpcode = fp->fop;
    c.FltSave.ErrorOffset = fp->rip;
    c.FltSave.DataOffset = fp->rdp;
    c.FltSave.MxCsr = fp->mxcsr;
  }
  c.Err = uint64_t(g[REG_ERR]);
  c.TrapNo = uint64_t(g[REG_TRAPNO]);

  r.Signal = signal;
  r.SignalCode = info ? info->si_code : 0;
  r.ExceptionAddress = uintptr_t(c.Rip);
  bool sent = !info || info->si_code <= 0;
  if (sent && info) {
    r.SenderPid = info->si_pid;
    r.SenderUid = info->si_uid;
  }
  int code = sent ? 0 : info->si_code;
  auto address = info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
  switch (signal) {
    case SIGSEGV:
      r.ExceptionCode = 0xC0000005;
      r.NumberParameters = 2;
      if (sent) {
        r.ExceptionInformation[1] = ~uintptr_t(0);
        break;
      }
      if (address + kStackNear >= c.Rsp && address <= c.Rsp + kStackNear) {
        r.ExceptionCode = 0xC00000FD;
      }
      // The page-fault error word: bit 1 a write, bit 4 an instruction fetch.
      r.ExceptionInformation[0] = (c.Err & 0x10) ? 8 : (c.Err & 0x2) ? 1 : 0;
      r.ExceptionInformation[1] = address;
      break;
    case SIGBUS:
      r.ExceptionCode = code == BUS_ADRALN ? 0x80000002 : 0xC0000006;
      break;
    case SIGFPE:
      switch (code) {
        case FPE_INTDIV: r.ExceptionCode = 0xC0000094; break;
        case FPE_INTOVF: r.ExceptionCode = 0xC0000095; break;
        case FPE_FLTDIV: r.ExceptionCode = 0xC000008E; break;
        case FPE_FLTOVF: r.ExceptionCode = 0xC0000091; break;
        case FPE_FLTUND: r.ExceptionCode = 0xC0000093; break;
        case FPE_FLTRES: r.ExceptionCode = 0xC000008F; break;
        case FPE_FLTINV: r.ExceptionCode = 0xC0000090; break;
        case FPE_FLTSUB: r.ExceptionCode = 0xC000008C; break;
        default: r.ExceptionCode = 0xC00002B4; break;
      }
      break;
    case SIGILL:
      r.ExceptionCode = code == ILL_PRVOPC || code == ILL_PRVREG ? 0xC0000096 : 0xC000001D;
      break;
    case SIGTRAP:
      r.ExceptionCode = code == TRAP_TRACE ? 0x80000004 : 0x80000003;
      // A breakpoint reports the int3 itself, not the instruction after it.
      if (code == SI_KERNEL || code == TRAP_BRKPT) {
        uint8_t byte = 0;
        if (c.Rip && platform::ProbeReadable(reinterpret_cast<const void*>(c.Rip - 1), 1) &&
            (byte = *reinterpret_cast<const uint8_t*>(c.Rip - 1)) == 0xCC)
          r.ExceptionAddress = uintptr_t(c.Rip - 1);
      }
      break;
    default:
      r.ExceptionCode = 0xC0000025;
      break;
  }
}

GuardResult RunGuardedCall(GuardFunction fn, void* data) {
  Guard guard;
  guard.outer = t_guard;
  guard.slot = nullptr;
  if (sigsetjmp(guard.env, 1) == 0) {
    t_guard = &guard;
    try {
      fn(data);
    } catch (...) {
      t_guard = guard.outer;
      throw;
    }
    t_guard = guard.outer;
    return grDone;
  }
  // Back from a fault inside fn: the handler captured it into guard.slot.
  t_guard = guard.outer;
  CaptureSlot* slot = guard.slot;
  bool ignore = ExceptionHook(&slot->record, &slot->context, &slot->stack);
  int signal = slot->record.Signal;
  ReleaseSlot(slot);
  if (ignore) return grAborted;
  ExitBySignal(signal);
}

bool InsideRecoveryPoint() { return t_guard != nullptr; }

RecoveryBarrier::RecoveryBarrier() : outer_(t_guard) { t_guard = nullptr; }

RecoveryBarrier::~RecoveryBarrier() { t_guard = outer_; }

bool PrepareCrashThread() {
  if (t_altStack) return true;
  // A stack left from an earlier installation on this thread goes first.
  t_altStackBlock.Release();
  size_t page = size_t(sysconf(_SC_PAGESIZE));
  // A guard page below: an overflow of the handler's own stack faults
  // instead of writing over other memory.
  void* block = mmap(nullptr, kAltStackSize + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return false;
  mprotect(block, page, PROT_NONE);
  stack_t stack{};
  stack.ss_sp = static_cast<char*>(block) + page;
  stack.ss_size = kAltStackSize;
  stack_t previous{};
  if (sigaltstack(&stack, &previous) != 0) {
    munmap(block, kAltStackSize + page);
    return false;
  }
  if (!g_haveAltStack) {
    g_previousAltStack = previous;
    g_haveAltStack = true;
  }
  t_altStackBlock.Hold(block, kAltStackSize + page);
  t_altStack = true;
  return true;
}

bool ExceptionHandlersInstalled() {
  struct sigaction current;
  if (sigaction(SIGSEGV, nullptr, &current) != 0) return false;
  return (current.sa_flags & SA_SIGINFO) && current.sa_sigaction == OnSignal;
}

void SetCrashViewer(const char* program) {
  g_viewerChosen = program != nullptr;
  std::strncpy(g_viewer, program ? program : platform::ExecutablePath().c_str(), sizeof g_viewer - 1);
}


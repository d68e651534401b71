// The crash handler in forked children that really fault: each way of
// faulting inside a recovery point with a scripted Ignore or Abort, faults
// inside the filter, a fault with no recovery point, and the walks through
// code without frame pointers.
#include "ExceptionDialog.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CrashChild.h"
#include "Frameless.h"
#include "NoUnwind.h"
#include "PLog.h"
#include "ReportParser.h"
#include "ThreadStartHook.h"

// ---- the faults

// A leaf without a frame of its own, as system libraries have them.
asm(R"(
  .text
  .globl crashfault_FramelessLeaf
  .type crashfault_FramelessLeaf, @function
crashfault_FramelessLeaf:
  .cfi_startproc
  movl $1, (%rdi)
  ret
  .cfi_endproc
  .size crashfault_FramelessLeaf, .-crashfault_FramelessLeaf
)");
extern "C" void crashfault_FramelessLeaf(int* p);

namespace crashfault {

// Faulting is what these functions are for; the undefined behaviour sanitizer
// would stop them first.
#define FAULTING __attribute__((noipa, no_sanitize("undefined")))

int* volatile g_null = nullptr;
volatile char* g_readOnly = nullptr;
uint8_t* volatile g_dataPage = nullptr;
volatile int g_zero = 0;
volatile int g_one = 1;
volatile bool g_spin = true;

FAULTING void WriteNull() { *g_null = 1; }
FAULTING void WriteReadOnly() { *g_readOnly = 1; }
FAULTING void ExecuteData() {
  reinterpret_cast<void (*)()>(g_dataPage)();
  asm volatile("");
}
// Divide by zero is what this test is about.
FAULTING void DivideByZero() { g_one = g_one / g_zero; }
__attribute__((noipa)) void IllegalInstruction() { asm volatile("ud2"); }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
__attribute__((noipa)) int Recurse(int depth) {
  volatile char pad[64];
  pad[0] = char(depth);
  int result = Recurse(depth + 1) + pad[0];
  asm volatile("" : "+r"(result));
  return result;
}
#pragma GCC diagnostic pop
__attribute__((noipa)) void Overflow() {
  Recurse(0);
  asm volatile("");
}
__attribute__((noipa)) void CallsLeaf() {
  crashfault_FramelessLeaf(g_null);
  asm volatile("");
}
FAULTING int CompareFaulting(const void*, const void*) {
  *g_null = 1;
  return 0;
}
__attribute__((noipa)) void SortWithFaultingCompare() {
  int values[4] = {3, 1, 2, 0};
  qsort(values, 4, sizeof(int), CompareFaulting);
  asm volatile("" : : "r"(values) : "memory");
}
FAULTING void CopyToNull() {
  static char source[64];
  void* (*volatile copy)(void*, const void*, size_t) = memcpy;
  copy(g_null, source, sizeof source);
  asm volatile("");
}
__attribute__((noipa)) void Spin() {
  while (g_spin) {
  }
}

// The command's own code, inside the recovery point.
__attribute__((noipa)) void Command(void (*fault)()) {
  fault();
  asm volatile("");
}

}  // namespace crashfault

// ---- counting allocations made on the signal stack (the sanitizers bring their own allocator)

namespace {
std::atomic<int>* g_signalStackMallocs = nullptr;  // shared with the parent
bool g_countMallocs = false;
}  // namespace

#ifndef __SANITIZE_ADDRESS__
#define QRLOG_COUNT_MALLOC 1
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* p, size_t size);
namespace {
void CountOnSignalStack() {
  if (!g_countMallocs || !g_signalStackMallocs) return;
  stack_t current;
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_ONSTACK)) g_signalStackMallocs->fetch_add(1);
}
}  // namespace
extern "C" void* malloc(size_t size) {
  CountOnSignalStack();
  return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
  CountOnSignalStack();
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* p, size_t size) {
  CountOnSignalStack();
  return __libc_realloc(p, size);
}
#endif

namespace {

using crashfault::Command;

struct Script {
  int answer = kModalIgnore;  // what the window answers
  bool fault = false;         // the window faults instead
};
Script g_script;

int ScriptedWindow(void*, PEXCEPTION_RECORD ex, PCONTEXT, CallStack* stack) {
  LogMessage("TEST window %08X with %d entries", ex->ExceptionCode, stack ? stack->Count() : -1);
  if (g_script.fault) crashfault::WriteNull();
  if (g_script.answer == kModalAbort) {
    LogMessage("Programm terminated in cause of exception");
    AbortProgram();
  }
  return g_script.answer;
}

void LoggingBox(const char* caption, const char* text) { LogMessage("TEST box %s|%s", caption, text); }
void FaultingBox(const char*, const char*) {
  LogMessage("TEST box faults");
  crashfault::WriteNull();
}
void OnExceptionEvent(void*, PEXCEPTION_RECORD ex, PCONTEXT) { LogMessage("TEST OnException %08X", ex->ExceptionCode); }
void OnAbortEvent(void*, void* sender) { LogMessage("TEST OnExceptionAbort %s", sender ? "sender" : "null"); }

void SetUpHandler(ZExceptionDialog& dialog) {
  dialog.SetOptions(kAllExceptOptions);
  dialog.SetOnException(OnExceptionEvent);
  dialog.SetOnExceptionAbort(OnAbortEvent);
  SetExceptionWindowHandler(ScriptedWindow, nullptr);
  SetUnrecoverableHandler(LoggingBox);
  g_countMallocs = true;
}

// The symbols of a report's summary lines, in order.
std::vector<std::string> StackSymbols(const std::string& report) {
  std::vector<std::string> symbols;
  std::istringstream in(report);
  std::string line;
  while (std::getline(in, line)) {
    if (line == "Stack details:") break;
    if (line.rfind("Addr[", 0) != 0) continue;
    size_t open = line.find(": \"", line.find("\"") + 1);
    size_t close = line.rfind("\" + ");
    symbols.push_back(open != std::string::npos && close != std::string::npos && close > open
                          ? line.substr(open + 3, close - open - 3)
                          : std::string());
  }
  return symbols;
}

// The summary lines of a report, in order.
std::vector<std::string> SummaryLines(const std::string& report) {
  std::vector<std::string> lines;
  std::istringstream in(report);
  std::string line;
  while (std::getline(in, line) && line != "Stack details:")
    if (line.rfind("Addr[", 0) == 0) lines.push_back(line);
  return lines;
}

// The symbol of a summary line; "" for none.
std::string SymbolOf(const std::string& line) {
  size_t open = line.find(": \"", line.find("\"") + 1);
  size_t close = line.rfind("\" + ");
  return open != std::string::npos && close != std::string::npos && close > open ? line.substr(open + 3, close - open - 3)
                                                                                 : std::string();
}

// The faulting function first (unless the fault lies outside every module),
// then each caller in order, other frames between them allowed.
void ExpectCallChain(const std::string& report, const std::vector<std::string>& chain, bool faultInModule = true) {
  std::vector<std::string> symbols = StackSymbols(report);
  ASSERT_FALSE(symbols.empty()) << report;
  size_t at = 0;
  for (size_t i = 0; i < chain.size(); ++i) {
    while (at < symbols.size() && symbols[at].rfind(chain[i], 0) != 0) ++at;
    ASSERT_LT(at, symbols.size()) << "no " << chain[i] << " in order in\n" << report;
    if (i == 0 && faultInModule) {
      EXPECT_EQ(at, 0u) << report;
    }
    ++at;
  }
}

// The 16 hexadecimal digits after name in line.
std::string Field(const std::string& line, const std::string& name) {
  size_t at = line.find(name);
  return at == std::string::npos ? std::string() : line.substr(at + name.size(), 16);
}

std::string LineStarting(const std::string& text, const std::string& start) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(start, 0) == 0) return line;
  return "";
}

int Count(const std::string& text, const std::string& piece) {
  int n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

class CrashHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_signalStackMallocs) {
      void* shared = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
      ASSERT_NE(shared, MAP_FAILED);
      g_signalStackMallocs = new (shared) std::atomic<int>(0);
    }
    g_signalStackMallocs->store(0);
  }
  TempFolder folder_;
};

struct FaultCase {
  const char* what;
  void (*fault)();
  uint32_t code;
  const char* access;  // the "Attempt to" kind; null: no such line
  std::vector<std::string> chain;
  bool faultInModule = true;
};

// ---- each way of faulting, ignored twice

TEST_F(CrashHandler, EachFaultIsReportedAndIgnoredTwice) {
  const FaultCase cases[] = {
      {"null write", crashfault::WriteNull, 0xC0000005, "WRITE",
       {"crashfault::WriteNull()", "crashfault::Command(void (*)())"}},
      {"write to read-only memory", crashfault::WriteReadOnly, 0xC0000005, "WRITE",
       {"crashfault::WriteReadOnly()", "crashfault::Command(void (*)())"}},
      {"execute a data page", crashfault::ExecuteData, 0xC0000005, "EXECUTE",
       {"crashfault::ExecuteData()", "crashfault::Command(void (*)())"}, false},
      {"integer divide by zero", crashfault::DivideByZero, 0xC0000094, nullptr,
       {"crashfault::DivideByZero()", "crashfault::Command(void (*)())"}},
      {"illegal instruction", crashfault::IllegalInstruction, 0xC000001D, nullptr,
       {"crashfault::IllegalInstruction()", "crashfault::Command(void (*)())"}},
      {"stack overflow", crashfault::Overflow, 0xC00000FD, nullptr,
       {"crashfault::Recurse(int)", "crashfault::Overflow()", "crashfault::Command(void (*)())"}},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    ChildEnd end = RunChild(folder, [&] {
      crashfault::g_readOnly = static_cast<char*>(mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
      auto* page = static_cast<uint8_t*>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
      page[0] = 0xC3;  // ret, never executed
      crashfault::g_dataPage = page;
      LogMessage("TEST read-only page %016lX data page %016lX", reinterpret_cast<uintptr_t>(crashfault::g_readOnly),
                 reinterpret_cast<uintptr_t>(page));
      ZExceptionDialog dialog;
      SetUpHandler(dialog);
      for (int round = 1; round <= 2; ++round) {
        GuardResult faulted = RunGuarded([&] { Command(c.fault); });
        GuardResult works = RunGuarded([&] { LogMessage("TEST round %d second command works", round); });
        LogMessage("TEST round %d: %s, %s", round, faulted == grAborted ? "aborted" : "done",
                   works == grDone ? "done" : "aborted");
      }
      LogMessage("TEST signal stack mallocs %d", g_signalStackMallocs->load());
    });
    ASSERT_TRUE(end.exited) << "signal " << end.signal << "\n" << end.log;
    EXPECT_EQ(end.code, 42) << end.log;
    for (int round = 1; round <= 2; ++round) {
      EXPECT_NE(end.log.find("TEST round " + std::to_string(round) + " second command works"), std::string::npos);
      EXPECT_NE(end.log.find("TEST round " + std::to_string(round) + ": aborted, done"), std::string::npos) << end.log;
    }
    EXPECT_EQ(Count(end.log, "VCL.ExceptionFilter returns IGNORE"), 2) << end.log;
    char code[16];
    snprintf(code, sizeof code, "%08X", c.code);
    EXPECT_EQ(Count(end.log, std::string("TEST OnException ") + code), 2) << end.log;
    EXPECT_EQ(Count(end.log, std::string("Exception! Type: ") + code), 2) << end.log;
#ifdef QRLOG_COUNT_MALLOC
    EXPECT_NE(end.log.find("TEST signal stack mallocs 0\n"), std::string::npos) << end.log;
#endif

    std::vector<std::string> reports = Reports(end.log);
    ASSERT_EQ(reports.size(), 2u) << end.log;
    for (const std::string& report : reports) {
      std::string head = LineStarting(report, "Exception ");
      EXPECT_EQ(head.rfind(std::string("Exception ") + code, 0), 0u) << head;
      EXPECT_NE(head.find("has 0010000F flags."), std::string::npos) << head;
      std::string rip = Field(LineStarting(report, "  RBP: "), "RIP: ");
      EXPECT_NE(head.find(" at " + rip + " has"), std::string::npos) << report;
      for (const char* group : {"  RDI: ", "   R8: ", "  R14: ", "   GS: ", "   Cw: "})
        EXPECT_NE(LineStarting(report, group), "") << group << "\n" << report;
      std::string attempt = LineStarting(report, "Attempt to ");
      if (c.access) {
        EXPECT_EQ(attempt.rfind(std::string("Attempt to ") + c.access + " at address ", 0), 0u) << report;
      } else {
        EXPECT_EQ(attempt, "") << report;
      }
      if (c.fault == crashfault::WriteNull) {
        EXPECT_EQ(attempt, "Attempt to WRITE at address 0000000000000000");
      }
      if (c.fault == crashfault::ExecuteData) {
        EXPECT_EQ(attempt, "Attempt to EXECUTE at address " + rip);
      }
      if (c.fault == crashfault::WriteReadOnly) {
        std::string page = LineStarting(end.log, "TEST read-only page ").substr(20, 16);
        EXPECT_EQ(attempt, "Attempt to WRITE at address " + page);
      }
      ExpectCallChain(report, c.chain, c.faultInModule);
      EXPECT_NE(report.find("\nStack details:\n"), std::string::npos);
    }
  }
}

// ---- walks through code without frame pointers

TEST_F(CrashHandler, WalksThroughFramelessCode) {
  struct WalkCase {
    const char* what;
    void (*fault)();
    std::vector<std::string> chain;
    bool faultInLibc;
  };
  std::vector<WalkCase> cases = {
      {"frameless leaf", crashfault::CallsLeaf,
       {"crashfault_FramelessLeaf", "crashfault::CallsLeaf()", "crashfault::Command(void (*)())"}, false},
      {"qsort callback", crashfault::SortWithFaultingCompare,
       {"crashfault::CompareFaulting(void const*, void const*)", "crashfault::SortWithFaultingCompare()",
        "crashfault::Command(void (*)())"},
       false},
  };
#ifndef __SANITIZE_ADDRESS__
  // The address sanitizer checks memcpy's destination itself and ends the run.
  cases.push_back({"memcpy to null", crashfault::CopyToNull,
                   {"crashfault::CopyToNull()", "crashfault::Command(void (*)())"}, true});
#endif
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    ChildEnd end = RunChild(folder, [&] {
      ZExceptionDialog dialog;
      SetUpHandler(dialog);
      GuardResult r = RunGuarded([&] { Command(c.fault); });
      LogMessage("TEST command %s", r == grAborted ? "aborted" : "done");
    });
    ASSERT_TRUE(end.exited) << end.log;
    EXPECT_NE(end.log.find("TEST command aborted"), std::string::npos) << end.log;
    std::vector<std::string> reports = Reports(end.log);
    ASSERT_EQ(reports.size(), 1u) << end.log;
    if (c.faultInLibc) {
      std::string first = LineStarting(reports[0], "Addr[ 1]: ");
      EXPECT_NE(first.find("\"libc.so"), std::string::npos) << reports[0];
      ExpectCallChain(reports[0], c.chain, false);
    } else {
      ExpectCallChain(reports[0], c.chain);
    }
    // The C library's frames are named by the function that holds them (its
    // debug file installed) or marked as not known, never after the nearest
    // exported name as fact.
    for (const std::string& line : SummaryLines(reports[0])) {
      if (line.find("\"libc.so") == std::string::npos) continue;
      const std::string symbol = SymbolOf(line);
      const bool marked = symbol.rfind("~", 0) == 0 || symbol == "<unknown>";
      const bool known = symbol.find("qsort") != std::string::npos || symbol.find("msort") != std::string::npos ||
                         symbol.find("memmove") != std::string::npos || symbol.find("memcpy") != std::string::npos ||
                         symbol.find("libc_start") != std::string::npos;
      EXPECT_TRUE(marked || known) << line;
    }
    EXPECT_NE(end.log.find("Unwind: Decode call frames..."), std::string::npos);
    EXPECT_EQ(end.log.find("Unwind: Decode stack frames..."), std::string::npos) << "fell back to the frame walk";
  }
}

// A stack overflow in code without frame pointers: the call-frame walk from
// the faulting context, on the signal stack, shows the recursion down to the
// fault, as many frames as the call stack holds. In a command (the window)
// and with no recovery point (the report alone), on the main thread.
TEST_F(CrashHandler, StackOverflowWithoutFramePointersShowsItsFrames) {
  for (bool guarded : {true, false}) {
    SCOPED_TRACE(guarded ? "in a command" : "no recovery point");
    TempFolder folder;
    ChildEnd end = RunChild(folder, [&] {
      ZExceptionDialog dialog;
      SetUpHandler(dialog);
      SetCrashViewer("/bin/true");
      if (guarded) {
        GuardResult r = RunGuarded([&] { Command(frameless::Overflow); });
        LogMessage("TEST command %s", r == grAborted ? "aborted" : "done");
      } else {
        Command(frameless::Overflow);
      }
    });
    std::vector<std::string> reports = Reports(end.log);
    ASSERT_EQ(reports.size(), 1u) << end.log;
    EXPECT_EQ(reports[0].rfind("Exception C00000FD \"STACK_OVERFLOW\"", 0), 0u) << reports[0];
    std::vector<std::string> symbols = StackSymbols(reports[0]);
    int deep = 0;
    for (const std::string& s : symbols) deep += s == "frameless::Deep(int)";
    EXPECT_GE(symbols.size(), 100u) << end.log;
    EXPECT_LE(symbols.size(), size_t(CallStack::kCapacity));
    EXPECT_GE(deep, 100) << reports[0];
    ASSERT_FALSE(symbols.empty());
    EXPECT_EQ(symbols[0], "frameless::Deep(int)") << "the faulting frame first";
    if (guarded) {
      EXPECT_NE(end.log.find("TEST command aborted"), std::string::npos) << end.log;
      EXPECT_NE(end.log.find("TEST window C00000FD with " + std::to_string(symbols.size()) + " entries"),
                std::string::npos) << end.log;
    } else {
      EXPECT_EQ(end.signal, SIGSEGV);
    }
  }
}

// Code without unwind tables or frame pointers: the scan of the stack starts
// with the faulting frame and takes only words that point right after a call,
// not the pointers to data and code the frames hold.
TEST_F(CrashHandler, StackScanKeepsTheFaultAndTakesOnlyReturnAddresses) {
  ChildEnd end = RunChild(folder_, [&] {
    ZExceptionDialog dialog;
    SetUpHandler(dialog);
    GuardResult r = RunGuarded([&] { Command(nounwind::Start); });
    LogMessage("TEST command %s", r == grAborted ? "aborted" : "done");
  });
  ASSERT_TRUE(end.exited) << end.log;
  EXPECT_NE(end.log.find("Unwind: Stack frames unreachable. Analyze stack contents..."), std::string::npos) << end.log;
  std::vector<std::string> reports = Reports(end.log);
  ASSERT_EQ(reports.size(), 1u) << end.log;
  std::vector<std::string> symbols = StackSymbols(reports[0]);
  std::vector<std::string> expected;
  for (int level = 0; level <= 9; ++level) expected.push_back("nounwind::Level" + std::to_string(level) + "()");
  expected.push_back("nounwind::Start()");
  expected.push_back("crashfault::Command(void (*)())");
  ASSERT_GE(symbols.size(), expected.size()) << reports[0];
  EXPECT_EQ(symbols[0], expected[0]) << "the faulting frame first\n" << reports[0];
  ExpectCallChain(reports[0], expected);
#ifndef __SANITIZE_ADDRESS__
  // These frames fill every slot they have: nothing stale comes between them.
  // (The address sanitizer's frames keep slots that earlier calls wrote.)
  EXPECT_EQ(std::vector<std::string>(symbols.begin(), symbols.begin() + long(expected.size())), expected) << reports[0];
#endif
  // Every entry lies in code.
  std::istringstream lines(reports[0]);
  std::string line;
  int entries = 0;
  while (std::getline(lines, line) && line != "Stack details:") {
    if (line.rfind("Addr[", 0) != 0) continue;
    ++entries;
    EXPECT_NE(line.find(" at \".text\"+"), std::string::npos) << line;
  }
  EXPECT_EQ(entries, int(symbols.size()));
}

// ---- Abort, faults inside the filter

TEST_F(CrashHandler, AbortEndsTheChildAtOnce) {
  ChildEnd end = RunChild(folder_, [&] {
    ZExceptionDialog dialog;
    SetUpHandler(dialog);
    g_script.answer = kModalAbort;
    RunGuarded([&] { Command(crashfault::WriteNull); });
    LogMessage("TEST went on");
  });
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.code, 0);
  EXPECT_EQ(end.log.find("\nTEST went on\n"), std::string::npos);
  EXPECT_NE(end.log.find("Programm terminated in cause of exception\nVCL.ExceptionFilter ABORT\nTEST OnExceptionAbort null\n"),
            std::string::npos)
      << end.log;
  EXPECT_EQ(Reports(end.log).size(), 1u);
}

TEST_F(CrashHandler, FaultInsideTheFilterIsUnrecoverable) {
  ChildEnd end = RunChild(folder_, [&] {
    ZExceptionDialog dialog;
    dialog.SetOptions(ExceptOption(vclxEnabled) | ExceptOption(vclxDumpToFile) | ExceptOption(vclxLoadLocals));
    dialog.SetOnExceptionAbort(OnAbortEvent);
    SetExceptionWindowHandler(ScriptedWindow, nullptr);
    SetUnrecoverableHandler(LoggingBox);
    g_script.fault = true;
    RunGuarded([&] { Command(crashfault::WriteNull); });
    LogMessage("TEST went on");
  });
  ASSERT_TRUE(end.exited) << end.log;
  EXPECT_EQ(end.code, 0);
  EXPECT_EQ(end.log.find("\nTEST went on\n"), std::string::npos);
  EXPECT_NE(end.log.find("VCL.ExceptionFilter[1] C0000005"), std::string::npos);
  EXPECT_NE(end.log.find("VCL.ExceptionFilter[2] C0000005"), std::string::npos) << end.log;
  EXPECT_NE(end.log.find("TEST box Unrecoverable error!|Exception occurs inside exception handler.\n"
                         "Programm will be terminated.\nVCL.ExceptionFilter ABORT\nTEST OnExceptionAbort null\n"),
            std::string::npos)
      << end.log;
  std::vector<std::string> reports = Reports(end.log);
  ASSERT_EQ(reports.size(), 2u) << end.log;
  // The second report has every option on: stack words and code listings.
  EXPECT_EQ(reports[0].find("  Stack:"), std::string::npos);
  EXPECT_NE(reports[1].find("  Stack:"), std::string::npos);
  ExpectCallChain(reports[1], {"crashfault::WriteNull()", "(anonymous namespace)::ScriptedWindow"});
}

TEST_F(CrashHandler, ThirdNestedFaultEndsTheProcessAtOnce) {
  ChildEnd end = RunChild(folder_, [&] {
    ZExceptionDialog dialog;
    SetUpHandler(dialog);
    SetUnrecoverableHandler(FaultingBox);
    g_script.fault = true;
    RunGuarded([&] { Command(crashfault::WriteNull); });
    LogMessage("TEST went on");
  });
  ASSERT_TRUE(end.exited) << end.log;
  EXPECT_EQ(end.code, 0);
  EXPECT_EQ(end.log.find("\nTEST went on\n"), std::string::npos);
  EXPECT_EQ(Count(end.log, "Exception! Type: C0000005"), 3) << end.log;
  EXPECT_EQ(end.log.find("VCL.ExceptionFilter[3]"), std::string::npos);
  // After the box faulted: the third fault's hook line, then only the abort.
  size_t box = end.log.find("TEST box faults\n");
  ASSERT_NE(box, std::string::npos) << end.log;
  std::string rest = end.log.substr(box + 16);
  EXPECT_EQ(rest, "Exception! Type: C0000005 \"ACCESS_VIOLATION\". Calling handler...\nTEST OnException C0000005\n"
                  "VCL.ExceptionFilter ABORT\nTEST OnExceptionAbort null\n");
}

// ---- without a recovery point

TEST_F(CrashHandler, WithoutARecoveryPointTheReportIsWrittenAndTheSignalEndsIt) {
  std::string viewer = folder_.File("viewer.sh");
  std::string seen = folder_.File("viewer-saw.trap");
  {
    std::ofstream script(viewer);
    script << "#!/bin/sh\n[ \"$1\" = --crash-report ] && cp \"$2\" '" << seen << "'\nexit 3\n";
  }
  chmod(viewer.c_str(), 0755);
  ChildEnd end = RunChild(folder_, [&] {
    ZExceptionDialog dialog;
    SetUpHandler(dialog);
    // Here the event would run inside the signal handler, where logging may not.
    dialog.SetOnException(nullptr);
    SetCrashViewer(viewer.c_str());
    Command(crashfault::CallsLeaf);
    LogMessage("TEST went on");
  });
  ASSERT_FALSE(end.exited) << end.log;
  EXPECT_EQ(end.signal, SIGSEGV);
  EXPECT_EQ(end.log.find("\nTEST went on\n"), std::string::npos);
  EXPECT_NE(end.log.find("VCL.ExceptionFilter no recovery point"), std::string::npos) << end.log;
  EXPECT_NE(end.log.find("VCL.ExceptionFilter report viewer ended (3)"), std::string::npos) << end.log;
  std::vector<std::string> reports = Reports(end.log);
  ASSERT_EQ(reports.size(), 1u) << end.log;
  ExpectCallChain(reports[0], {"crashfault_FramelessLeaf", "crashfault::CallsLeaf()", "crashfault::Command(void (*)())"});
  EXPECT_NE(reports[0].find("Attempt to WRITE at address 0000000000000000"), std::string::npos);
  // The viewer was handed the same report, without the log's prefixes.
  std::string trap = ReadText(seen);
  EXPECT_EQ(trap, reports[0]);
  ParsedReport parsed;
  ASSERT_TRUE(ParseExceptionReport(trap, parsed));
  EXPECT_TRUE(parsed.complete);
  EXPECT_EQ(parsed.record.ExceptionCode, 0xC0000005u);
  ASSERT_GE(parsed.stack->Count(), 3);
  EXPECT_STREQ((*parsed.stack)[1].symbol, "crashfault::CallsLeaf()");
#ifdef QRLOG_COUNT_MALLOC
  EXPECT_EQ(g_signalStackMallocs->load(), 0) << "the handler allocated";
#endif
}

// The program log holds every report of its run: read as a report file, it
// gives its last one, as the report window showed it.
TEST_F(CrashHandler, AProgramLogReadsAsItsLastReport) {
  ChildEnd end = RunChild(folder_, [&] {
    ZExceptionDialog dialog;
    SetUpHandler(dialog);
    RunGuarded([&] { Command(crashfault::WriteNull); });
    LogMessage("TEST between the reports");
    RunGuarded([&] { Command(crashfault::DivideByZero); });
    LogMessage("TEST after the reports");
  });
  ASSERT_TRUE(end.exited) << end.log;
  std::vector<std::string> reports = Reports(end.log);
  ASSERT_EQ(reports.size(), 2u) << end.log;
  ParsedReport fromLog;
  ASSERT_TRUE(ReadExceptionReport(folder_.File("PLog.log").c_str(), fromLog)) << end.log;
  EXPECT_EQ(fromLog.text, reports[1]);
  EXPECT_TRUE(fromLog.complete);
  EXPECT_EQ(fromLog.record.ExceptionCode, 0xC0000094u);
  ParsedReport fromText;
  ASSERT_TRUE(ParseExceptionReport(reports[1], fromText));
  ASSERT_EQ(fromLog.stack->Count(), fromText.stack->Count());
  ASSERT_GE(fromLog.stack->Count(), 2);
  for (int i = 0; i < fromLog.stack->Count(); ++i) {
    EXPECT_EQ((*fromLog.stack)[i].address, (*fromText.stack)[i].address);
    EXPECT_STREQ((*fromLog.stack)[i].symbol, (*fromText.stack)[i].symbol);
  }
  EXPECT_STREQ((*fromLog.stack)[0].symbol, "crashfault::DivideByZero()");

  // A log without a report is no report.
  std::string quiet = folder_.File("quiet.log");
  std::ofstream(quiet) << "DATE TIME / HINST / ERROR : <MESSAGE>\n"
                       << " 18-12-2024 10:00:00:0001  12345_0000ABCD 000000: VCL.ExceptionHook installed\n";
  ParsedReport none;
  EXPECT_FALSE(ReadExceptionReport(quiet.c_str(), none));
}

// Another thread's lines inside a report are left out; a report the log ends
// in the middle of is the last one still, incomplete.
TEST(ReportInLog, TakesTheLastReportOfItsOwnThread) {
  auto line = [](const char* who, const std::string& message) {
    return " 18-12-2024 10:00:00:0001  " + std::string(who) + " 000000: " + message + "\n";
  };
  const char* a = "4242_000010A1";
  const char* b = "4242_000010B2";
  std::string log = std::string("DATE TIME / HINST / ERROR : <MESSAGE>\n") +
                    line(a, "Exception C0000005 \"ACCESS_VIOLATION\" at 0000000000001000 has 0010000F flags.") +
                    line(a, "End of exception report.") +
                    line(a, "Exception C0000094 \"INTEGER_DIVIDE_BY_ZERO\" at 0000000000002000 has 0010000F flags.") +
                    line(b, "VCL.ExceptionHook installed") +
                    line(a, "  RBP: 0000000000000010 RIP: 0000000000002000 RSP: 0000000000000020  CS: 0033  SS: 002B "
                            "Flags: 0000000000010246") +
                    line(a, "") + line(b, "another thread's line");
  std::string report = LastReportInLog(log);
  EXPECT_EQ(report,
            "Exception C0000094 \"INTEGER_DIVIDE_BY_ZERO\" at 0000000000002000 has 0010000F flags.\n"
            "  RBP: 0000000000000010 RIP: 0000000000002000 RSP: 0000000000000020  CS: 0033  SS: 002B Flags: "
            "0000000000010246\n\n");
  ParsedReport parsed;
  ASSERT_TRUE(ParseExceptionReport(report, parsed));
  EXPECT_FALSE(parsed.complete);
  EXPECT_EQ(parsed.record.ExceptionCode, 0xC0000094u);
  EXPECT_EQ(parsed.context.Rip, 0x2000u);
  // Prefixes of other shapes are no log lines.
  std::string message;
  EXPECT_FALSE(LogLineMessage("Exception C0000005 at 1 has 2 flags.", message));
  EXPECT_TRUE(LogLineMessage(" 01-02-2025 23:59:59:0999 123456_DEADBEEF -00001: text: more", message));
  EXPECT_EQ(message, "text: more");
  EXPECT_EQ(LastReportInLog("no report here\n"), "");
}

// A signal sent with kill may stop the thread anywhere (inside the allocator,
// holding a lock): even inside a command nothing goes on from it. The report
// names the sender, and the signal ends the process.
TEST_F(CrashHandler, SignalSentByAnotherProcessIsReportedAndEndsTheProcessEvenInsideACommand) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  std::fflush(nullptr);
  pid_t parent = getpid();
  // The child waits in a command until this process sends it SIGSEGV.
  pid_t pid = fork();
  if (pid == 0) {
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    SetLogPath(folder_.File("PLog.log"));
    ZExceptionDialog dialog;
    SetUpHandler(dialog);
    dialog.SetOnException(nullptr);
    SetCrashViewer("/bin/true");
    GuardResult r = RunGuarded([&] {
      char byte = 1;
      (void)!write(ready[1], &byte, 1);
      Command(crashfault::Spin);
    });
    LogMessage("TEST command %s", r == grAborted ? "aborted" : "done");
    _exit(42);
  }
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  kill(pid, SIGSEGV);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  std::string log = LogMessages(ReadText(folder_.File("PLog.log")));
  EXPECT_EQ(log.find("\nTEST command"), std::string::npos) << log;
  EXPECT_NE(log.find("VCL.ExceptionFilter no recovery point"), std::string::npos) << log;
  EXPECT_NE(log.find("VCL.ExceptionFilter report viewer ended (0)"), std::string::npos) << log;
  std::vector<std::string> reports = Reports(log);
  ASSERT_EQ(reports.size(), 1u) << log;
  EXPECT_NE(reports[0].find("Signal SIGSEGV sent by process " + std::to_string(parent) + " (user " +
                            std::to_string(getuid()) + ")\n"),
            std::string::npos)
      << reports[0];
  EXPECT_EQ(reports[0].find("Attempt to"), std::string::npos);
  // The signal may come while the child still returns from its write.
  ExpectCallChain(reports[0], {"RunGuardedCall(void (*)(void*), void*)"}, false);
  close(ready[0]);
  close(ready[1]);
}

// ---- recovery barriers

// Inside a barrier the recovery points set before it are out of reach; one
// set inside it works as ever.
TEST_F(CrashHandler, ABarrierHidesTheRecoveryPointsOutsideIt) {
  ChildEnd end = RunChild(folder_, [&] {
    ZExceptionDialog dialog;
    SetUpHandler(dialog);
    dialog.SetOnException(nullptr);
    SetCrashViewer("/bin/true");
    GuardResult outer = RunGuarded([&] {
      RecoveryBarrier barrier;
      LogMessage("TEST inside the barrier: %s", InsideRecoveryPoint() ? "guarded" : "unguarded");
      GuardResult inner = RunGuarded([&] { Command(crashfault::WriteNull); });
      LogMessage("TEST inner command %s", inner == grAborted ? "aborted" : "done");
      Command(crashfault::DivideByZero);
      LogMessage("TEST went on after the barrier's fault");
    });
    LogMessage("TEST outer command %s", outer == grAborted ? "aborted" : "done");
  });
  ASSERT_FALSE(end.exited) << end.log;
  EXPECT_EQ(end.signal, SIGFPE);
  EXPECT_NE(end.log.find("TEST inside the barrier: unguarded\n"), std::string::npos) << end.log;
  EXPECT_NE(end.log.find("TEST inner command aborted\n"), std::string::npos) << end.log;
  EXPECT_EQ(end.log.find("\nTEST went on"), std::string::npos);
  EXPECT_EQ(end.log.find("\nTEST outer command"), std::string::npos);
  EXPECT_EQ(Count(end.log, "VCL.ExceptionFilter returns IGNORE"), 1) << end.log;
  EXPECT_NE(end.log.find("VCL.ExceptionFilter no recovery point"), std::string::npos);
  std::vector<std::string> reports = Reports(end.log);
  ASSERT_EQ(reports.size(), 2u) << end.log;
  EXPECT_EQ(reports[1].rfind("Exception C0000094", 0), 0u) << reports[1];
}

// ---- other threads

// A thread gets its signal stack through the thread start hook, and with it
// a stack overflow there is still reported. No recovery point: the report is
// written and the signal ends the process.
TEST_F(CrashHandler, AThreadStartedThroughTheHookReportsItsStackOverflow) {
  ChildEnd end = RunChild(folder_, [&] {
    ZExceptionDialog dialog;
    SetUpHandler(dialog);
    dialog.SetOnException(nullptr);
    SetCrashViewer("/bin/true");
    std::thread probe([] {
      RunThreadStartHook();
      stack_t own{};
      sigaltstack(nullptr, &own);
      LogMessage("TEST probe signal stack %s", (own.ss_flags & SS_DISABLE) ? "none" : "own");
    });
    probe.join();
    std::thread worker([] {
      RunThreadStartHook();
      Command(crashfault::Overflow);
    });
    worker.join();
    LogMessage("TEST went on");
  });
  ASSERT_FALSE(end.exited) << end.log;
  EXPECT_EQ(end.signal, SIGSEGV);
  EXPECT_NE(end.log.find("TEST probe signal stack own\n"), std::string::npos) << end.log;
  EXPECT_EQ(end.log.find("\nTEST went on\n"), std::string::npos);
  EXPECT_NE(end.log.find("VCL.ExceptionFilter no recovery point"), std::string::npos) << end.log;
  std::vector<std::string> reports = Reports(end.log);
  ASSERT_EQ(reports.size(), 1u) << end.log;
  EXPECT_EQ(reports[0].rfind("Exception C00000FD \"STACK_OVERFLOW\"", 0), 0u) << reports[0];
  ExpectCallChain(reports[0], {"crashfault::Recurse(int)", "crashfault::Overflow()", "crashfault::Command(void (*)())"});
}

// ---- the hook's own rules

TEST_F(CrashHandler, DisabledHandlerPassesTheFaultOn) {
  ChildEnd end = RunChild(folder_, [&] {
    // What was there before takes the fault: here the default action (a
    // sanitizer's own handler would end the run its way).
    signal(SIGSEGV, SIG_DFL);
    ZExceptionDialog dialog;
    dialog.SetOptions(ExceptOption(vclxDumpToFile));
    dialog.SetOnException(OnExceptionEvent);
    EXPECT_EQ(ExceptionOptionsWord(), 0x3190u);
    RunGuarded([&] { Command(crashfault::WriteNull); });
    LogMessage("TEST went on");
  });
  EXPECT_FALSE(end.exited);
  EXPECT_EQ(end.signal, SIGSEGV);
  EXPECT_NE(end.log.find("Exception! Type: C0000005 \"ACCESS_VIOLATION\". Calling handler..."), std::string::npos)
      << end.log;
  EXPECT_NE(end.log.find("TEST OnException C0000005"), std::string::npos);
  EXPECT_TRUE(Reports(end.log).empty());
}

void MarkingHandler(int, siginfo_t*, void*) {}

TEST_F(CrashHandler, TwoInstancesKeepTheHookUntilTheLastGoes) {
  ChildEnd end = RunChild(folder_, [&] {
    struct sigaction mark {};
    mark.sa_sigaction = MarkingHandler;
    mark.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &mark, nullptr);
    auto* first = new ZExceptionDialog;
    auto* second = new ZExceptionDialog;
    first->SetOnException(OnExceptionEvent);
    first->SetOnExceptionAbort(OnAbortEvent);
    if (ExceptionInstallCount() != 2 || !ExceptionHandlersInstalled()) _exit(1);
    if (!CurrentThreadStartHook()) _exit(7);
    delete first;
    if (ExceptionInstallCount() != 1 || !ExceptionHandlersInstalled()) _exit(2);
    if (second->OnException() || second->OnExceptionAbort()) _exit(3);
    delete second;
    if (ExceptionInstallCount() != 0 || ExceptionHandlersInstalled()) _exit(4);
    if (CurrentThreadStartHook()) _exit(8);
    struct sigaction now {};
    sigaction(SIGSEGV, nullptr, &now);
    if (now.sa_sigaction != MarkingHandler) _exit(5);
    delete new ZExceptionDialog;  // the count never goes below 0
    if (ExceptionInstallCount() != 0) _exit(6);
  });
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.code, 42);
}

}  // namespace

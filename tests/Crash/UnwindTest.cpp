#include "Unwind.h"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Modules.h"
#include "LogCapture.h"
#include "PLog.h"

// Call forms, never run: a label after each.
asm(R"(
  .text
  .globl crashtest_calls
  .type crashtest_calls, @function
crashtest_calls:
  call crashtest_calls
  .globl crashtest_after_rel32
crashtest_after_rel32:
  call *%rax
  .globl crashtest_after_rax
crashtest_after_rax:
  call *%r11
  .globl crashtest_after_r11
crashtest_after_r11:
  call *crashtest_calls(%rip)
  .globl crashtest_after_rip
crashtest_after_rip:
  call *(%rax,%rbx,8)
  .globl crashtest_after_sib
crashtest_after_sib:
  call *8(%rax)
  .globl crashtest_after_disp8
crashtest_after_disp8:
  call *0x100(%rax,%rbx,8)
  .globl crashtest_after_sib_disp32
crashtest_after_sib_disp32:
  call *0x100(,%rbx,8)
  .globl crashtest_after_index_only
crashtest_after_index_only:
  lcall *(%rax)
  .globl crashtest_after_far
crashtest_after_far:
  mov %rax, %rbx
  .globl crashtest_after_move
crashtest_after_move:
  jmp *%rax
  .globl crashtest_after_jump
crashtest_after_jump:
  ret
  .size crashtest_calls, .-crashtest_calls
)");
extern "C" void crashtest_calls();
extern "C" void crashtest_after_rel32();
extern "C" void crashtest_after_rax();
extern "C" void crashtest_after_r11();
extern "C" void crashtest_after_rip();
extern "C" void crashtest_after_sib();
extern "C" void crashtest_after_disp8();
extern "C" void crashtest_after_sib_disp32();
extern "C" void crashtest_after_index_only();
extern "C" void crashtest_after_far();
extern "C" void crashtest_after_move();
extern "C" void crashtest_after_jump();

namespace crashtest {

struct Registers {
  uintptr_t rip, rbp, rsp;
};

// rip is the address right after the lea.
#define CAPTURE_REGISTERS(r) \
  asm volatile("lea 0(%%rip), %0\n\tmov %%rbp, %1\n\tmov %%rsp, %2" : "=r"((r).rip), "=r"((r).rbp), "=r"((r).rsp))

enum class Mode { walk, scan };

__attribute__((noipa)) int ChainC(CallStack& stack, Mode mode, uintptr_t* rip) {
  Registers r;
  CAPTURE_REGISTERS(r);
  *rip = r.rip;
  // Kept in a volatile so that the unwinder is called, not jumped to: this
  // frame must stay on the stack.
  volatile int result = mode == Mode::scan ? UnwindCallStack(&stack, 0, 0, r.rsp)
                                           : UnwindCallStack(&stack, r.rip, r.rbp, r.rsp);
  return result;
}

__attribute__((noipa)) int ChainB(CallStack& stack, Mode mode, uintptr_t* rip) {
  int result = ChainC(stack, mode, rip);
  return result + 1;
}

__attribute__((noipa)) int ChainA(CallStack& stack, Mode mode, uintptr_t* rip) {
  int result = ChainB(stack, mode, rip);
  return result + 1;
}

__attribute__((noipa)) int Recurse(CallStack& stack, int depth) {
  if (depth == 0) {
    Registers r;
    CAPTURE_REGISTERS(r);
    volatile int result = UnwindCallStack(&stack, r.rip, r.rbp, r.rsp);
    return result;
  }
  int result = Recurse(stack, depth - 1);
  asm volatile("" : "+r"(result));  // no turning the recursion into a loop
  return result + 1;
}

int Pong(CallStack& stack, int depth);

__attribute__((noipa)) int Ping(CallStack& stack, int depth) {
  if (depth == 0) {
    Registers r;
    CAPTURE_REGISTERS(r);
    volatile int result = UnwindCallStack(&stack, r.rip, r.rbp, r.rsp);
    return result;
  }
  int result = Pong(stack, depth - 1);
  return result + 1;
}

__attribute__((noipa)) int Pong(CallStack& stack, int depth) {
  int result = Ping(stack, depth - 1);
  return result + 1;
}

uintptr_t g_unwindData = 42;

__attribute__((noipa)) void Consume(int) {}

// Not a leaf: g++ 12 keeps no frame pointer in leaf functions.
__attribute__((noipa)) int Faulting(volatile int* p) {
  int value = *p;
  Consume(value);
  return value + 1;
}

__attribute__((noipa)) int CallsFaulting(volatile int* p) {
  int result = Faulting(p);
  asm volatile("" : "+r"(result));
  return result + 1;
}

}  // namespace crashtest

// Counts the calls of malloc while a test asks for it (the sanitizers bring
// their own allocator).
#ifndef __SANITIZE_ADDRESS__
#define QRLOG_COUNT_MALLOC 1
extern "C" void* __libc_malloc(size_t size);
std::atomic<int> g_mallocs{-1};
extern "C" void* malloc(size_t size) {
  if (g_mallocs.load(std::memory_order_relaxed) >= 0) g_mallocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
#endif

namespace {

using crashtest::Mode;

constexpr uint32_t kSources = kSymLoadImports | kSymLoadExports | kSymLoadLocals;

template <typename T>
uintptr_t AddressOf(T* p) {
  return reinterpret_cast<uintptr_t>(p);
}

std::string SelfPath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  buf[n > 0 ? n : 0] = 0;
  return buf;
}

std::string Hex16(uint64_t v) {
  char buf[32];
  snprintf(buf, sizeof buf, "%016lX", v);
  return buf;
}



int Occurrences(const std::string& text, const std::string& piece) {
  int n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// Pages with chosen access, unmapped at the end.
class Pages {
 public:
  explicit Pages(int count) : size_(size_t(count) * 4096) {
    void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = p == MAP_FAILED ? 0 : AddressOf(p);
  }
  ~Pages() {
    if (base_) munmap(reinterpret_cast<void*>(base_), size_);
  }
  uintptr_t Page(int i) const { return base_ + uintptr_t(i) * 4096; }
  void Forbid(int i) { mprotect(reinterpret_cast<void*>(Page(i)), 4096, PROT_NONE); }
  template <typename T>
  T* At(uintptr_t address) const {
    return reinterpret_cast<T*>(address);
  }

 private:
  size_t size_;
  uintptr_t base_;
};

std::unique_ptr<CallStack> NewStack(uint32_t options) {
  auto stack = std::make_unique<CallStack>();
  stack->options = options;
  return stack;
}

std::vector<uintptr_t> Addresses(const CallStack& stack) {
  std::vector<uintptr_t> result;
  for (int i = 0; i < stack.Count(); ++i) result.push_back(stack[i].address);
  return result;
}

const Elf64_Shdr* TextSection(const ZModuleInfo& m) { return m.image.Section(m.image.FindSection(".text")); }

// ---- walking a real chain

TEST(Unwind, WalkFollowsAChainOfCalls) {
  auto stack = NewStack(kStackReadCode | kStackWords | kSources);
  uintptr_t rip = 0;
  ASSERT_EQ(crashtest::ChainA(*stack, Mode::walk, &rip), 3);
  ASSERT_GE(stack->Count(), 4);

  const ZModuleInfo* exe = ModuleByHandle(0);
  ASSERT_NE(exe, nullptr);
  const Elf64_Shdr* text = TextSection(*exe);
  ASSERT_NE(text, nullptr);
  struct Frame {
    const char* symbol;
    uintptr_t function;
  } frames[] = {
      {"crashtest::ChainC(CallStack&, crashtest::Mode, unsigned long*)", AddressOf(&crashtest::ChainC)},
      {"crashtest::ChainB(CallStack&, crashtest::Mode, unsigned long*)", AddressOf(&crashtest::ChainB)},
      {"crashtest::ChainA(CallStack&, crashtest::Mode, unsigned long*)", AddressOf(&crashtest::ChainA)},
      {"(anonymous namespace)::Unwind_WalkFollowsAChainOfCalls_Test::TestBody()", 0},
  };
  EXPECT_EQ((*stack)[0].address, rip);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const StackEntry& e = (*stack)[i];
    EXPECT_STREQ(e.symbol, frames[i].symbol);
    if (frames[i].function) {
      EXPECT_EQ(e.symbolOffset, e.address - frames[i].function);
    }
    EXPECT_EQ(e.module, SelfPath());
    EXPECT_EQ(e.hModule, exe->hModule);
    EXPECT_EQ(e.loadBase, exe->loadBase);
    EXPECT_EQ(e.isSystem, 0u);
    EXPECT_STREQ(e.section, ".text");
    EXPECT_EQ(e.sectionOffset, e.address - (exe->bias + text->sh_addr));
    EXPECT_EQ(e.fileOffset, e.sectionOffset + text->sh_offset);
    ASSERT_EQ(e.codeSize, 128u);
    ASSERT_EQ(e.codeOffset, 64u);
    EXPECT_EQ(std::memcmp(e.code, reinterpret_cast<const void*>(e.address - 64), 128), 0);
    if (i > 0) {
      EXPECT_GT(e.frame, (*stack)[i - 1].frame);
      EXPECT_EQ(e.code[e.codeOffset - 5], 0xE8) << "a return address follows its call";
    }
  }

  // The innermost frame's listing marks its address; a caller's listing
  // marks the instruction after its call.
  for (int i : {0, 1}) {
    SCOPED_TRACE(i);
    PrintCapture::Text().clear();
    StackDisasm disasm((*stack)[i]);
    PrintListing(PrintCapture::Print, disasm);
    std::string marked = "\n>" + Hex16((*stack)[i].address);
    size_t at = PrintCapture::Text().find(marked);
    ASSERT_NE(at, std::string::npos) << PrintCapture::Text();
    EXPECT_EQ(Occurrences(PrintCapture::Text(), "\n>"), 1);
    if (i == 1) {
      size_t lineStart = PrintCapture::Text().rfind('\n', at - 1) + 1;
      EXPECT_NE(PrintCapture::Text().substr(lineStart, at - lineStart).find(" E8 "), std::string::npos) << PrintCapture::Text();
    }
  }
}

TEST(Unwind, StackScanFindsTheReturnAddresses) {
  auto walked = NewStack(kSources);
  uintptr_t rip = 0;
  ASSERT_EQ(crashtest::ChainA(*walked, Mode::walk, &rip), 3);
  ASSERT_GE(walked->Count(), 3);

  auto scanned = NewStack(kSources);
  ASSERT_EQ(crashtest::ChainA(*scanned, Mode::scan, &rip), 3);
  std::vector<uintptr_t> found = Addresses(*scanned);
  for (int i : {1, 2}) {
    SCOPED_TRACE((*walked)[i].symbol);
    EXPECT_NE(std::find(found.begin(), found.end(), (*walked)[i].address), found.end());
  }
  for (int i = 1; i < scanned->Count(); ++i) EXPECT_GT((*scanned)[i].frame, (*scanned)[i - 1].frame);
}

TEST(Unwind, OneCallSiteRepeatedIsOneEntryAndOneCycleLine) {
  auto stack = NewStack(kSources | kStackTrace);
  LogCapture log;
  ASSERT_EQ(crashtest::Recurse(*stack, 50), 51);
  int recursive = 0;
  for (int i = 0; i < stack->Count(); ++i)
    recursive += std::strcmp((*stack)[i].symbol, "crashtest::Recurse(CallStack&, int)") == 0;
  EXPECT_EQ(recursive, 2);  // where it stopped, and the one return address
  EXPECT_EQ(Occurrences(LogCapture::Text(), "Stack cycled at addres "), 1) << LogCapture::Text();
  EXPECT_NE(LogCapture::Text().find("Unwind: Decode stack frames..."), std::string::npos);
  EXPECT_NE(LogCapture::Text().find("END.UnwindCallStack: " + std::to_string(stack->Count()) + " items"), std::string::npos);
}

TEST(Unwind, DeepStackKeepsTheOutermostFrames) {
  std::unique_ptr<CallStack> stacks[2] = {NewStack(kSources), NewStack(kSources)};
  int depths[2] = {2, 200};
  // Both from this frame: their outer frames are the same.
  for (int i = 0; i < 2; ++i) crashtest::Ping(*stacks[i], depths[i]);
  const CallStack& shallow = *stacks[0];
  const CallStack& deep = *stacks[1];
  ASSERT_EQ(deep.Count(), CallStack::kCapacity);
  ASSERT_GT(shallow.Count(), 3);
  ASSERT_LT(shallow.Count(), 40);
  // The same outer frames end both, the innermost ones of the deep stack are gone.
  for (int k = 1; k < shallow.Count(); ++k) {
    SCOPED_TRACE(k);
    const StackEntry& d = deep[deep.Count() - k];
    const StackEntry& s = shallow[shallow.Count() - k];
    EXPECT_EQ(d.frame, s.frame);
    EXPECT_STREQ(d.symbol, s.symbol);
  }
}

// A fault caught on the signal's own stack, as the crash handler sees it.
sigjmp_buf g_faultJump;
CallStack g_faultStack;
uintptr_t g_faultRip;
int g_faultMallocs;

void OnFault(int, siginfo_t*, void* context) {
  const greg_t* regs = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
  g_faultRip = uintptr_t(regs[REG_RIP]);
#ifdef QRLOG_COUNT_MALLOC
  g_mallocs = 0;
#endif
  UnwindCallStack(&g_faultStack, uintptr_t(regs[REG_RIP]), uintptr_t(regs[REG_RBP]), uintptr_t(regs[REG_RSP]));
#ifdef QRLOG_COUNT_MALLOC
  g_faultMallocs = g_mallocs.exchange(-1);
#endif
  siglongjmp(g_faultJump, 1);
}

TEST(Unwind, FromAFaultOnTheSignalStackWithoutAllocating) {
  static char altStack[32 * 1024];
  stack_t alt{}, oldAlt{};
  alt.ss_sp = altStack;
  alt.ss_size = sizeof altStack;
  ASSERT_EQ(sigaltstack(&alt, &oldAlt), 0);
  struct sigaction action {}, oldAction {};
  action.sa_sigaction = OnFault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGSEGV, &action, &oldAction), 0);

  g_faultStack.options = kStackReadCode | kStackWords | kSources;
  g_faultMallocs = -1;
  Pages forbidden(1);
  forbidden.Forbid(0);
  if (sigsetjmp(g_faultJump, 1) == 0) crashtest::CallsFaulting(forbidden.At<int>(forbidden.Page(0)));
  sigaction(SIGSEGV, &oldAction, nullptr);
  sigaltstack(&oldAlt, nullptr);

  ASSERT_GE(g_faultStack.Count(), 3);
  EXPECT_EQ(g_faultStack[0].address, g_faultRip);
  EXPECT_STREQ(g_faultStack[0].symbol, "crashtest::Faulting(int volatile*)");
  EXPECT_STREQ(g_faultStack[1].symbol, "crashtest::CallsFaulting(int volatile*)");
  EXPECT_STREQ(g_faultStack[2].symbol, "(anonymous namespace)::Unwind_FromAFaultOnTheSignalStackWithoutAllocating_Test::TestBody()");
  EXPECT_EQ(g_faultStack[0].codeSize, 128u);
#ifdef QRLOG_COUNT_MALLOC
  EXPECT_EQ(g_faultMallocs, 0);
#endif
}

// ---- damaged chains and the choice of method

TEST(Unwind, DamagedFrameChainsEnd) {
  alignas(16) uintptr_t frames[8] = {};
  crashtest::Registers here;
  CAPTURE_REGISTERS(here);
  Pages forbidden(1);
  forbidden.Forbid(0);
  uintptr_t a = AddressOf(&frames[0]), b = AddressOf(&frames[2]);
  uintptr_t code = AddressOf(&crashtest::ChainC) + 1;
  uintptr_t retA = AddressOf(&crashtest::ChainB) + 1, retB = AddressOf(&crashtest::ChainA) + 1;
  struct Case {
    const char* what;
    std::vector<uintptr_t> words;  // frames[0..]
    uintptr_t rip, rbp;
    std::vector<uintptr_t> expected;
    uintptr_t rsp = 0;  // 0: this frame's
  } cases[] = {
      {"loop of two frames", {b, retA, a, retB}, code, a, {code, retA}},
      {"frame pointing at itself", {a, retA}, code, a, {code}},
      {"frame pointing into the kernel half", {0xFFFF800000000000, retA}, code, a, {code}},
      {"frame pointing below", {a - 64, retA}, code, a, {code}},
      {"unreadable first frame", {}, code, forbidden.Page(0), {}},
      {"misaligned first frame", {}, code, a + 4, {}},
      // The call pushed its return address and faulted at 0: the stack top
      // holds the caller's address, rbp is still the caller's frame.
      {"null pointer called", {AddressOf(&crashtest::ChainB) + 0x40, 0, 0, 0}, 0, b,
       {AddressOf(&crashtest::ChainB) + 0x40}, a},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::fill(std::begin(frames), std::end(frames), 0);
    std::copy(c.words.begin(), c.words.end(), frames);
    auto stack = NewStack(kSources);
    EXPECT_EQ(UnwindCallStack(stack.get(), c.rip, c.rbp, c.rsp ? c.rsp : here.rsp), 1);
    EXPECT_EQ(Addresses(*stack), c.expected);
  }
}

TEST(Unwind, StackPointerInAGuardPageStillWalksTheFramesAbove) {
  // A stack overflow: rsp lies in the guard page below the stack.
  Pages pages(2);
  pages.Forbid(0);
  uintptr_t inner = pages.Page(1) + 64, outer = pages.Page(1) + 256;
  uintptr_t code = AddressOf(&crashtest::ChainC) + 1, ret = AddressOf(&crashtest::ChainB) + 1;
  uintptr_t* words = pages.At<uintptr_t>(inner);
  words[0] = outer;
  words[1] = ret;
  words = pages.At<uintptr_t>(outer);
  words[0] = 0;
  words[1] = AddressOf(&crashtest::ChainA) + 1;
  auto stack = NewStack(kSources);
  EXPECT_EQ(UnwindCallStack(stack.get(), code, inner, pages.Page(0) + 512), 1);
  EXPECT_EQ(Addresses(*stack), (std::vector<uintptr_t>{code, ret}));
}

TEST(Unwind, MethodFollowsWhatTheRegistersAllow) {
  uintptr_t code = AddressOf(&crashtest::ChainC);
  crashtest::Registers here;
  CAPTURE_REGISTERS(here);
  const char* kWalk = "Unwind: Decode stack frames...";
  const char* kScan = "Unwind: Stack frames unreachable. Analyze stack contents...";
  struct Case {
    const char* what;
    uintptr_t rip, rbp, rsp;
    int result;
    const char* line;
  } cases[] = {
      {"nothing", 0, 0, 0, 0, "END.UnwindCallStack impossible to unwind!"},
      {"only the stack", 0, 0, here.rsp, 1, kScan},
      {"rbp equal to rip", code, code, here.rsp, 1, kScan},
      {"neither readable", 0x10, 0x20, here.rsp, 1, kScan},
      {"readable rip", code, 0x20, here.rsp, 1, kWalk},
      {"no stack pointer", code, here.rbp, 0, 1, kWalk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto stack = NewStack(kSources | kStackTrace);
    LogCapture log;
    EXPECT_EQ(UnwindCallStack(stack.get(), c.rip, c.rbp, c.rsp), c.result);
    EXPECT_NE(LogCapture::Text().find(c.line), std::string::npos) << LogCapture::Text();
    EXPECT_NE(LogCapture::Text().find("UnwindCallStack(0) for EIP:" + Hex16(c.rip) + " EBP:" + Hex16(c.rbp) + " ESP:" + Hex16(c.rsp)),
              std::string::npos)
        << LogCapture::Text();
  }
  EXPECT_EQ(UnwindCallStack(nullptr, code, here.rbp, here.rsp), 0);

  // Without the trace bit nothing is logged.
  auto quiet = NewStack(kSources);
  LogCapture log;
  UnwindCallStack(quiet.get(), code, here.rbp, here.rsp);
  EXPECT_EQ(LogCapture::Text(), "");
}

// Return addresses: each call leaves a different one.
__attribute__((noipa)) uintptr_t ReturnAddress() { return reinterpret_cast<uintptr_t>(__builtin_return_address(0)); }

TEST(Unwind, ScanTakesReturnAddressesUntilAnUnreadableWord) {
  Pages pages(2);
  pages.Forbid(1);
  auto heap = std::make_unique<int>(1);
  const uintptr_t first = ReturnAddress();
  const uintptr_t second = ReturnAddress();
  ASSERT_NE(first, second);
  // Only the return addresses: not a number, a heap or data pointer, a
  // function's start or another place in code.
  std::vector<uintptr_t> planted = {0x1234,
                                    first,
                                    AddressOf(heap.get()),
                                    AddressOf(&crashtest::g_unwindData),
                                    AddressOf(&crashtest::ChainB),
                                    AddressOf(&crashtest::ChainA) + 7,
                                    second,
                                    0};
  uintptr_t rsp = pages.Page(1) - planted.size() * 8;
  std::copy(planted.begin(), planted.end(), pages.At<uintptr_t>(rsp));

  auto stack = NewStack(kSources);
  ScanStack(rsp, AddStackEntry, *stack);
  ASSERT_EQ(stack->Count(), 2);
  struct Expected {
    uintptr_t address;
    uintptr_t frame;
  } expected[] = {{first, rsp + 16}, {second, rsp + 56}};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ((*stack)[i].address, expected[i].address);
    EXPECT_STREQ((*stack)[i].section, ".text");
    EXPECT_EQ((*stack)[i].frame, expected[i].frame);
  }
}

TEST(Unwind, ScanIsBoundedInWordsAndHits) {
  Pages pages(2);
  const uintptr_t returnAddress = ReturnAddress();
  struct Case {
    const char* what;
    int every;  // one return address every this many words
    int expected;
  } cases[] = {{"all return addresses", 1, 128}, {"every third word", 3, 86}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto* words = pages.At<uintptr_t>(pages.Page(0));
    for (int i = 0; i < 1024; ++i) words[i] = i % c.every == 0 ? returnAddress : 7;
    auto stack = NewStack(0);
    ScanStack(pages.Page(0), AddStackEntry, *stack);
    EXPECT_EQ(stack->Count(), c.expected);
  }
}

TEST(Unwind, AfterCallKnowsEveryCallForm) {
  struct Case {
    const char* what;
    void (*label)();
    bool afterCall;
  } cases[] = {
      {"call rel32", crashtest_after_rel32, true},
      {"call rax", crashtest_after_rax, true},
      {"call r11", crashtest_after_r11, true},
      {"call [rip+disp32]", crashtest_after_rip, true},
      {"call [rax+rbx*8]", crashtest_after_sib, true},
      {"call [rax+disp8]", crashtest_after_disp8, true},
      {"call [rax+rbx*8+disp32]", crashtest_after_sib_disp32, true},
      {"call [disp32+rbx*8]", crashtest_after_index_only, true},
      {"far call [rax]", crashtest_after_far, true},
      {"after a move", crashtest_after_move, false},
      {"after jmp rax", crashtest_after_jump, false},
      {"a function's start", crashtest_calls, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(AfterCall(AddressOf(c.label)), c.afterCall);
  }
  EXPECT_FALSE(AfterCall(AddressOf(&crashtest::g_unwindData) + 8)) << "data";
  EXPECT_FALSE(AfterCall(0x1000)) << "no module";
}

TEST(Unwind, LocateAddressAcceptsOnlyModuleSections) {
  char path[kModuleNameSize];
  FrameInfo info;
  ASSERT_EQ(LocateAddress(AddressOf(&crashtest::ChainB), path, sizeof path, info), 1);
  EXPECT_EQ(std::string(path), SelfPath());
  EXPECT_EQ(info.module, path);
  EXPECT_STREQ(info.section, ".text");

  auto heap = std::make_unique<int>(1);
  EXPECT_EQ(LocateAddress(AddressOf(heap.get()), path, sizeof path, info), 0);
  EXPECT_EQ(path[0], 0);
  EXPECT_EQ(LocateAddress(0, path, sizeof path, info), 0);

  // The ELF header page is loaded but belongs to no section.
  const ZModuleInfo* exe = ModuleByHandle(0);
  ASSERT_NE(exe, nullptr);
  EXPECT_EQ(LocateAddress(exe->loadBase + 1, path, sizeof path, info), 0);
}

// ---- building entries

FrameInfo Frame(uintptr_t address, const char* module = "/opt/app/qrlog") {
  FrameInfo info{};
  info.address = address;
  info.module = module;
  return info;
}

TEST(StackEntry, CodeWindowStopsAtUnreadableBytes) {
  Pages pages(3);
  pages.Forbid(0);
  pages.Forbid(2);
  for (int i = 0; i < 4096; ++i) pages.At<uint8_t>(pages.Page(1))[i] = uint8_t(i * 7);
  uintptr_t p1 = pages.Page(1), p2 = pages.Page(2);
  struct Case {
    const char* what;
    uintptr_t address;
    uint32_t size, offset;
    uintptr_t start;
  } cases[] = {
      {"all readable", p1 + 2048, 128, 64, p1 + 2048 - 64},
      {"unreadable page below", p1 + 10, 74, 10, p1},
      {"unreadable page above", p2 - 10, 74, 64, p2 - 74},
      {"address unreadable", p2 + 8, 0, 0, 0},
      {"near zero", 0x10, 0, 0, 0},
      {"near the top", ~uintptr_t(0) - 8, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto stack = NewStack(kStackReadCode);
    ASSERT_EQ(AddStackEntry(Frame(c.address), *stack), 1);
    const StackEntry& e = (*stack)[0];
    EXPECT_EQ(e.codeSize, c.size);
    EXPECT_EQ(e.codeOffset, c.offset);
    if (c.size) {
      EXPECT_EQ(std::memcmp(e.code, reinterpret_cast<const void*>(c.start), c.size), 0);
    }
  }
  auto noCode = NewStack(0);
  AddStackEntry(Frame(p1 + 2048), *noCode);
  EXPECT_EQ((*noCode)[0].codeSize, 0u);
}

TEST(StackEntry, SystemModulesAreThoseOfTheLibraryFolders) {
  struct Case {
    const char* path;
    uint32_t system;
  } cases[] = {
      {"/usr/lib/x86_64-linux-gnu/libc.so.6", 1}, {"/lib/x86_64-linux-gnu/libm.so.6", 1},
      {"/lib64/ld-linux-x86-64.so.2", 1},         {"/usr/local/lib/libfoo.so", 0},
      {"/opt/app/lib/libfoo.so", 0},              {"/library/foo.so", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto stack = NewStack(0);
    AddStackEntry(Frame(0x1000, c.path), *stack);
    EXPECT_EQ((*stack)[0].isSystem, c.system);
    EXPECT_STREQ((*stack)[0].module, c.path);
  }
}

TEST(StackEntry, StackWordDumpsStopAtUnreadableBytes) {
  Pages pages(2);
  pages.Forbid(1);
  uintptr_t edge = pages.Page(1) - 8;
  for (int i = 0; i < 4096; ++i) pages.At<uint8_t>(pages.Page(0))[i] = uint8_t(i + 1);
  FrameInfo info = Frame(0x1000);
  info.words[0] = edge;
  info.words[1] = pages.Page(0) + 100;
  info.words[2] = 0;
  info.words[3] = pages.Page(1);
  auto stack = NewStack(kStackWords);
  AddStackEntry(info, *stack);
  const StackEntry& e = (*stack)[0];
  uint8_t zeros[16] = {};
  EXPECT_EQ(std::memcmp(e.stack[0].dump, reinterpret_cast<const void*>(edge), 8), 0);
  EXPECT_EQ(std::memcmp(e.stack[0].dump + 8, zeros, 8), 0);
  EXPECT_EQ(std::memcmp(e.stack[1].dump, reinterpret_cast<const void*>(pages.Page(0) + 100), 16), 0);
  EXPECT_EQ(std::memcmp(e.stack[2].dump, zeros, 16), 0);
  EXPECT_EQ(std::memcmp(e.stack[3].dump, zeros, 16), 0);
  EXPECT_EQ(e.stack[3].value, pages.Page(1));

  auto noWords = NewStack(0);
  AddStackEntry(info, *noWords);
  EXPECT_EQ(std::memcmp((*noWords)[0].stack[1].dump, zeros, 16), 0);
}

TEST(StackEntry, ArrayKeepsTheLast129Entries) {
  auto stack = NewStack(0);
  for (uintptr_t i = 1; i <= 131; ++i) {
    FrameInfo info = Frame(0x1000);
    info.frame = i;
    AddStackEntry(info, *stack);
  }
  ASSERT_EQ(stack->Count(), 129);
  EXPECT_EQ((*stack)[0].frame, 3u);
  EXPECT_EQ((*stack)[128].frame, 131u);
}

// ---- printing

StackEntry SampleEntry() {
  StackEntry e;
  std::memset(&e, 0, sizeof e);
  e.address = 0x5555555551A3;
  e.hModule = e.loadBase = 0x555555554000;
  std::strcpy(e.module, "/opt/app/qrlog");
  e.fileOffset = 0x11A3;
  std::strcpy(e.section, ".text");
  e.sectionOffset = 0x103;
  std::strcpy(e.symbol, "crashtest::ChainC(int)");
  e.symbolOffset = 0x13;
  return e;
}

TEST(PrintStackEntry, SummaryLineLeavesOutWhatIsMissing) {
  const std::string head = "Addr[ 1]: 00005555555551A3 Mod:0000555555554000 lMod:0000555555554000 \"qrlog\"";
  struct Case {
    const char* what;
    void (*change)(StackEntry&);
    std::string line;
  } cases[] = {
      {"everything", [](StackEntry&) {}, head + "+000011A3 at \".text\"+00000103: \"crashtest::ChainC(int)\" + 00000013\n"},
      {"no file offset", [](StackEntry& e) { e.fileOffset = 0; },
       head + " at \".text\"+00000103: \"crashtest::ChainC(int)\" + 00000013\n"},
      {"no section, no symbol",
       [](StackEntry& e) {
         e.section[0] = 0;
         e.symbol[0] = 0;
       },
       head + "+000011A3+00000103\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto stack = NewStack(kStackWords);
    StackEntry e = SampleEntry();
    c.change(e);
    stack->Append(e);
    PrintCapture::Text().clear();
    EXPECT_EQ(PrintStackEntry(PrintCapture::Print, "qrlog", stack.get(), 0, true), 1);
    EXPECT_EQ(PrintCapture::Text(), c.line);
  }
  auto stack = NewStack(0);
  stack->Append(SampleEntry());
  EXPECT_EQ(PrintStackEntry(nullptr, "qrlog", stack.get(), 0, false), 0);
  EXPECT_EQ(PrintStackEntry(PrintCapture::Print, "qrlog", nullptr, 0, false), 0);
}

TEST(PrintStackEntry, DetailsShowStackWords) {
  StackEntry e = SampleEntry();
  e.stack[0].value = 0x7FFC00001000;
  std::memcpy(e.stack[0].dump, "Hi\x01\xFF\x7F\x20zz\0\0\0\0\0\0\0", 16);
  e.stack[2].value = 5;
  const std::string summary =
      "Addr[ 1]: 00005555555551A3 Mod:0000555555554000 lMod:0000555555554000 \"qrlog\""
      "+000011A3 at \".text\"+00000103: \"crashtest::ChainC(int)\" + 00000013\n";
  std::string words = "  Stack:\n   1) 00007FFC00001000 = 48 69 01 FF 7F 20 7A 7A 00 00 00 00 00 00 00 00 Hi... zz........\n";
  for (int i = 2; i <= 10; ++i) {
    char line[200];
    snprintf(line, sizeof line, "  %2d) %016X = %s................\n", i, i == 3 ? 5 : 0,
             "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ");
    words += line;
  }
  std::string system = "  Stack: 00007FFC00001000 0000000000000000 0000000000000005";
  for (int i = 3; i < 10; ++i) system += " 0000000000000000";
  system += " \n";
  struct Case {
    const char* what;
    uint32_t options;
    uint32_t isSystem;
    bool anyWord;
    std::string expected;
  } cases[] = {
      {"own module", kStackWords, 0, true, summary + words},
      {"system module", kStackWords, 1, true, summary + system},
      {"words not kept", 0, 0, true, summary},
      {"all words zero", kStackWords, 0, false, summary},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto stack = NewStack(c.options);
    StackEntry entry = e;
    entry.isSystem = c.isSystem;
    if (!c.anyWord) entry.stack[0].value = entry.stack[2].value = 0;
    stack->Append(entry);
    PrintCapture::Text().clear();
    PrintStackEntry(PrintCapture::Print, "qrlog", stack.get(), 0, true);
    EXPECT_EQ(PrintCapture::Text(), c.expected);
  }
}

TEST(PrintCallStack, SummariesThenDetailsWithListings) {
  auto stack = NewStack(kStackDetails);
  StackEntry own = SampleEntry();
  own.code[0] = 0x55;
  own.code[1] = 0xC3;
  own.codeSize = 2;
  own.codeOffset = 1;
  StackEntry system = SampleEntry();
  std::strcpy(system.module, "/usr/lib/x86_64-linux-gnu/libc.so.6");
  system.isSystem = 1;
  system.codeSize = 2;
  stack->Append(own);
  stack->Append(system);

  std::string expected;
  PrintCapture::Text().clear();
  PrintStackEntry(PrintCapture::Print, "qrlog", stack.get(), 0, false);
  PrintStackEntry(PrintCapture::Print, "libc.so.6", stack.get(), 1, false);
  expected += PrintCapture::Text() + "\nStack details:\n";
  PrintCapture::Text().clear();
  PrintStackEntry(PrintCapture::Print, "qrlog", stack.get(), 0, true);
  StackDisasm disasm((*stack)[0]);
  PrintListing(PrintCapture::Print, disasm);
  expected += PrintCapture::Text() + "\n";
  PrintCapture::Text().clear();
  PrintStackEntry(PrintCapture::Print, "libc.so.6", stack.get(), 1, true);
  expected += PrintCapture::Text() + "\n";
  EXPECT_NE(expected.find(">00005555555551A3"), std::string::npos) << expected;
  EXPECT_NE(expected.find("-00005555555551A2 55"), std::string::npos) << expected;

  PrintCapture::Text().clear();
  EXPECT_EQ(PrintCallStack(PrintCapture::Print, stack.get()), 1);
  EXPECT_EQ(PrintCapture::Text(), expected);

  stack->options = 0;
  PrintCapture::Text().clear();
  PrintCallStack(PrintCapture::Print, stack.get());
  EXPECT_EQ(Occurrences(PrintCapture::Text(), "\n"), 2);
  EXPECT_EQ(PrintCapture::Text().find("Stack details"), std::string::npos);
  EXPECT_EQ(PrintCallStack(nullptr, stack.get()), 0);
}

}  // namespace

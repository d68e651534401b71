#include "Unwind.h"

#define UNW_LOCAL_ONLY
#include <fcntl.h>
#include <libunwind.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>

#include "ForeignRead.h"
#include "Memory.h"
#include "Modules.h"
#include "PLog.h"
#include "PathUtil.h"
#include "ProcessInfo.h"
#include "SafeFormat.h"
#include "StrFuncs.h"

namespace {

constexpr int kMaxEntries = 128;  // entries kept before the next one is appended
constexpr int kScanWords = 256;
constexpr int kScanHits = 128;
constexpr int kCodeSide = kStackCodeSize / 2;
constexpr unsigned kMaxFrames = 1u << 20;  // bounds a walk when the stack's extent is unknown

// Folders of the system's own libraries.
constexpr const char* kSystemFolders[] = {"/lib/", "/lib64/", "/lib32/", "/usr/lib/", "/usr/lib64/", "/usr/lib32/"};

int g_nesting = 0;

void Trace(const CallStack& stack, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Trace(const CallStack& stack, const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  SafeFormatV(line, sizeof line, format, args);
  va_end(args);
  if (stack.trace)
    stack.trace("%s", line);
  else
    LogMessage("%s", line);
}

bool Readable(uintptr_t address, size_t size) { return IsReadable(reinterpret_cast<const void*>(address), size); }

// Byte-exact: decides where a copied window or dump ends.
bool ReadableExactly(uintptr_t address, size_t size) {
  return platform::ProbeReadable(reinterpret_cast<const void*>(address), size);
}

uintptr_t WordAt(uintptr_t address) { return ReadForeignWord(address); }

struct Range {
  uintptr_t start = 0;
  uintptr_t end = 0;
  bool readable = false;
};

// The memory mapping that holds address, from the kernel's list of mappings,
// read through a fixed buffer: for a stack address, the thread's stack. With
// above, an address in no mapping or in an unreadable one (a stack's guard
// page or the gap below a stack that grows down) answers the first readable
// mapping above it within guard reach instead.
bool MappingOf(uintptr_t address, Range& range, bool above = false) {
  constexpr uintptr_t kGuardReach = uintptr_t(1) << 20;
  int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  static char buffer[4096];
  // Each line: "start-end perms ..." in hexadecimal.
  enum { kStart, kEnd, kPerms, kRest } field = kStart;
  uintptr_t start = 0, end = 0;
  bool found = false, holding = false;
  ssize_t got;
  // The list is in address order.
  while (!found && (got = read(fd, buffer, sizeof buffer)) > 0) {
    for (ssize_t i = 0; i < got && !found; ++i) {
      char c = buffer[i];
      int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (c == '\n') {
        field = kStart;
        start = end = 0;
      } else if (field == kStart) {
        if (digit >= 0) {
          start = start * 16 + uintptr_t(digit);
        } else {
          field = c == '-' ? kEnd : kRest;
        }
      } else if (field == kEnd) {
        if (digit >= 0) {
          end = end * 16 + uintptr_t(digit);
        } else if (address >= start && address < end) {
          holding = true;
          field = kPerms;
        } else if (above && start > address && start - address <= kGuardReach) {
          field = kPerms;
        } else {
          field = kRest;
        }
      } else if (field == kPerms) {
        range = {start, end, c == 'r'};
        // The one that holds it, when readable or when nothing above counts;
        // else the first readable one above.
        found = holding ? (c == 'r' || !above) : c == 'r';
        holding = false;
        field = kRest;
      }
    }
  }
  close(fd);
  return found;
}

// The thread's stack: the mapping that holds rsp, or, when rsp lies in a
// guard page or below the stack (a stack overflow), the stack above it. rbp
// says where the stack is only when rsp is unknown: code without frame
// pointers keeps anything in it.
bool StackOf(uintptr_t rsp, uintptr_t rbp, Range& range) {
  if (rsp) return MappingOf(rsp, range, true) && range.readable;
  return MappingOf(rbp, range) && range.readable;
}

void ReadWords(uintptr_t from, FrameInfo& info) {
  for (int i = 0; i < kStackWordCount; ++i, from += sizeof(uintptr_t)) {
    if (!Readable(from, sizeof(uintptr_t))) break;
    info.words[i] = WordAt(from);
  }
}

// Up to size bytes from address, stopping at the first unreadable one.
uint32_t CopyReadable(uintptr_t address, uint8_t* to, uint32_t size) {
  if (ReadableExactly(address, size)) {
    CopyForeign(to, address, size);
    return size;
  }
  uint32_t n = 0;
  for (; n < size && ReadableExactly(address + n, 1); ++n) CopyForeign(to + n, address + n, 1);
  return n;
}

bool IsSystemPath(const char* path) {
  for (const char* folder : kSystemFolders)
    if (std::strncmp(path, folder, std::strlen(folder)) == 0) return true;
  return false;
}

// The window of code around address: 64 bytes each side, clipped where the
// address space wraps and at unreadable bytes.
void CaptureCode(uintptr_t address, StackEntry& e) {
  uintptr_t low = address >= uintptr_t(kCodeSide) ? address - kCodeSide : address;
  uintptr_t high = address <= UINTPTR_MAX - kCodeSide ? address + kCodeSide : address;
  if (!ReadableExactly(low, address - low)) {
    for (uintptr_t p = address; p > low; --p) {
      if (!ReadableExactly(p - 1, 1)) {
        low = p;
        break;
      }
    }
  }
  if (!ReadableExactly(address, high - address)) {
    for (uintptr_t p = address; p < high; ++p) {
      if (!ReadableExactly(p, 1)) {
        high = p;
        break;
      }
    }
  }
  if (high <= low) return;
  CopyForeign(e.code, low, high - low);
  e.codeSize = uint32_t(high - low);
  e.codeOffset = uint32_t(address - low);
}

// Appends to a fixed line, cutting at its end.
class Line {
 public:
  void Put(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (length_ >= kSize - 1) return;
    va_list args;
    va_start(args, format);
    int n = SafeFormatV(text_ + length_, kSize - length_, format, args);
    va_end(args);
    if (n > 0) length_ = length_ + n < kSize - 1 ? length_ + n : kSize - 1;
  }
  void Send(PrintfSink sink) {
    sink("%s\n", text_);
    length_ = 0;
    text_[0] = 0;
  }

 private:
  static constexpr int kSize = 512;
  char text_[kSize] = {};
  int length_ = 0;
};

}  // namespace

bool CallStack::Append(const StackEntry& entry) {
  if (count_ >= kCapacity) return false;
  entries_[(first_ + count_) % kCapacity] = entry;
  ++count_;
  return true;
}

void CallStack::RemoveFirst() {
  if (count_ == 0) return;
  first_ = (first_ + 1) % kCapacity;
  --count_;
}

namespace {

// Starts the call stack over with the faulting frame alone, when its address
// lies in a module.
void StartWithFaultingEntry(CallStack& stack, uintptr_t rip, uintptr_t rsp) {
  stack.Clear();
  char path[kModuleNameSize];
  FrameInfo info;
  if (!LocateAddress(rip, path, sizeof path, info)) return;
  info.address = rip;
  info.frame = rsp;
  if (stack.options & kStackWords) ReadWords(rsp, info);
  AddStackEntry(info, stack);
}

}  // namespace

int UnwindCallStack(CallStack* stack, uintptr_t rip, uintptr_t rbp, uintptr_t rsp) {
  bool trace = stack && (stack->options & kStackTrace);
  if (trace) Trace(*stack, "UnwindCallStack(%d) for EIP:%016lX EBP:%016lX ESP:%016lX", g_nesting, rip, rbp, rsp);
  if (!stack) return 0;
  bool scan = false;
  if (rsp) {
    scan = (!rip && !rbp) || (!Readable(rip, sizeof(uintptr_t)) && !Readable(rbp, sizeof(uintptr_t))) || rbp == rip;
  } else if (!rip && !rbp) {
    if (trace) Trace(*stack, "END.UnwindCallStack impossible to unwind!");
    return 0;
  }
  ++g_nesting;
  stack->Clear();
  if (scan) {
    StartWithFaultingEntry(*stack, rip, rsp);
    if (trace) Trace(*stack, "Unwind: Stack frames unreachable. Analyze stack contents...");
    ScanStack(rsp, AddStackEntry, *stack);
  } else {
    if (trace) Trace(*stack, "Unwind: Decode stack frames...");
    WalkFrames(rip, rbp, rsp, AddStackEntry, *stack);
  }
  --g_nesting;
  if (trace) Trace(*stack, "END.UnwindCallStack: %d items", stack->Count());
  return 1;
}

namespace {

bool g_unwinderReady = false;


}  // namespace

void PrepareUnwinder() {
  if (g_unwinderReady) return;
  // No cache: a cache means locks, and per-thread caches mean thread-local
  // storage that a new thread allocates on first use.
  unw_set_caching_policy(unw_local_addr_space, UNW_CACHE_NONE);
  // The first walk initialises the library (its locks and tables).
  unw_context_t context;
  unw_cursor_t cursor;
  if (unw_getcontext(&context) == 0 && unw_init_local(&cursor, &context) == 0) {
    for (int i = 0; i < 4 && unw_step(&cursor) > 0; ++i) {
    }
  }
  RefreshModules();
  g_unwinderReady = true;
}

int UnwindContext(CallStack* stack, const ucontext_t* context) {
  if (!context) return 0;
  const greg_t* regs = context->uc_mcontext.gregs;
  auto rip = uintptr_t(regs[REG_RIP]), rbp = uintptr_t(regs[REG_RBP]), rsp = uintptr_t(regs[REG_RSP]);
  bool trace = stack && (stack->options & kStackTrace);
  if (trace) Trace(*stack, "UnwindCallStack(%d) for EIP:%016lX EBP:%016lX ESP:%016lX", g_nesting, rip, rbp, rsp);
  if (!stack) return 0;
  if (!rip && !rbp && !rsp) {
    if (trace) Trace(*stack, "END.UnwindCallStack impossible to unwind!");
    return 0;
  }
  ++g_nesting;
  stack->Clear();
  if (trace) Trace(*stack, "Unwind: Decode call frames...");
  char path[kModuleNameSize];
  FrameInfo probe;
  if (LocateAddress(rip, path, sizeof path, probe) || !rsp || !Readable(rsp, sizeof(uintptr_t))) {
    WalkCallFrames(*context, true, AddStackEntry, *stack);
  } else {
    // Code outside every module was jumped or called to; a call left its
    // return address on the stack top, where the caller's frame begins.
    ucontext_t caller = *context;
    caller.uc_mcontext.gregs[REG_RIP] = greg_t(WordAt(rsp));
    caller.uc_mcontext.gregs[REG_RSP] = greg_t(rsp + sizeof(uintptr_t));
    WalkCallFrames(caller, false, AddStackEntry, *stack);
  }
  if (stack->Count() < 2) {
    stack->Clear();
    if (trace) Trace(*stack, "Unwind: Decode stack frames...");
    if (rip || rbp) WalkFrames(rip, rbp, rsp, AddStackEntry, *stack);
  }
  if (stack->Count() < 2 && rsp) {
    StartWithFaultingEntry(*stack, rip, rsp);
    if (trace) Trace(*stack, "Unwind: Stack frames unreachable. Analyze stack contents...");
    ScanStack(rsp, AddStackEntry, *stack);
  }
  --g_nesting;
  if (trace) Trace(*stack, "END.UnwindCallStack: %d items", stack->Count());
  return 1;
}

void WalkCallFrames(const ucontext_t& context, bool signalFrame, FrameCallback callback, CallStack& stack) {
  // The library reads the context it is given as its own: a copy keeps the
  // caller's intact.
  ucontext_t copy = context;
  unw_cursor_t cursor;
  if (unw_init_local2(&cursor, reinterpret_cast<unw_context_t*>(&copy), signalFrame ? UNW_INIT_SIGNAL_FRAME : 0) != 0)
    return;
  Range range;
  auto rsp = uintptr_t(context.uc_mcontext.gregs[REG_RSP]);
  bool bounded = StackOf(rsp, uintptr_t(context.uc_mcontext.gregs[REG_RBP]), range);
  // A stack overflow leaves tens of thousands of frames, of which the call
  // stack keeps the outermost: the walk only notes where each frame is, and
  // the entries are built for those that stay.
  struct Walked {
    uintptr_t ip, sp;
  };
  Walked kept[CallStack::kCapacity];
  int keptCount = 0, keptFirst = 0;
  char path[kModuleNameSize];
  FrameInfo info;
  uintptr_t previous = 0, previousSp = 0;
  bool havePrevious = false, cycled = false;
  bool interrupted = true;  // the frame's address is where it was stopped, not where a call returns
  for (unsigned n = 0; n < kMaxFrames; ++n) {
    unw_word_t ip = 0, sp = 0;
    if (unw_get_reg(&cursor, UNW_REG_IP, &ip) != 0 || unw_get_reg(&cursor, UNW_REG_SP, &sp) != 0) break;
    if (!ip) break;
    // Frames lie above one another inside the thread's stack; that also ends
    // a walk through damaged data.
    if (havePrevious && sp < previousSp) break;
    if (bounded && n > 0 && (sp < range.start || sp > range.end)) break;
    // A caller's frame resumes right after a call. Anything else is the walk
    // gone astray in code without call-frame information.
    if (!interrupted && !AfterCall(ip)) break;
    interrupted = unw_is_signal_frame(&cursor) > 0;
    // Every frame is an entry, also one call site repeated (a recursion down
    // to a stack overflow): each has a stack of its own.
    if (havePrevious && ip == previous) {
      if (!cycled && (stack.options & kStackTrace))
        Trace(stack, "Stack cycled at addres %016lX (possible as a result of stack overflow error)", uintptr_t(ip));
      cycled = true;
    }
    if (LocateAddress(ip, path, sizeof path, info)) {
      if (keptCount < CallStack::kCapacity) {
        kept[(keptFirst + keptCount++) % CallStack::kCapacity] = {ip, sp};
      } else {
        kept[keptFirst] = {ip, sp};
        keptFirst = (keptFirst + 1) % CallStack::kCapacity;
      }
    }
    previous = ip;
    previousSp = sp;
    havePrevious = true;
    // The next step reads the frame's saved registers around its stack
    // pointer. The faulting frame's may lie past the end of the stack (a
    // stack overflow faults there): its frame is read above it. Inside the
    // readable stack nothing needs probing.
    const bool inStack = bounded && range.readable && sp >= range.start && sp + sizeof(uintptr_t) <= range.end;
    if (n > 0 && !inStack && !Readable(sp, sizeof(uintptr_t))) break;
    if (unw_step(&cursor) <= 0) break;
  }
  for (int i = 0; i < keptCount; ++i) {
    const Walked& w = kept[(keptFirst + i) % CallStack::kCapacity];
    if (!LocateAddress(w.ip, path, sizeof path, info)) continue;
    info.address = w.ip;
    info.frame = w.sp;
    if (stack.options & kStackWords) ReadWords(w.sp, info);
    if (!callback(info, stack)) break;
  }
}

namespace {

// The entry's symbol: the function that holds the address, a marked guess, or
// "<unknown>" with the module offset. A module without a table yet gives none.
void NameEntry(StackEntry& e, const SymbolMatch& match, bool tableBuilt) {
  e.symbol[0] = 0;
  e.symbolOffset = 0;
  if (!tableBuilt) return;
  MatchName(match, e.address, e.loadBase, e.symbol, sizeof e.symbol, e.symbolOffset);
}

}  // namespace

void ResolveStackSymbols(CallStack& stack, bool buildTables) {
  for (int i = 0; i < stack.Count(); ++i) {
    StackEntry& e = stack[i];
    if (buildTables) {
      NameEntry(e, MatchAtHandle(e.hModule, e.address, stack.options), true);
    } else {
      NameEntry(e, BuiltMatchAt(e.hModule, e.address), BuiltSymbolTable(e.hModule));
    }
  }
}

void WalkFrames(uintptr_t rip, uintptr_t rbp, uintptr_t rsp, FrameCallback callback, CallStack& stack) {
  // Most system libraries keep no frame pointers, so a saved rbp may be any
  // value: each frame must lie above the previous one, inside the thread's
  // stack, aligned. That also ends a chain that loops.
  Range range;
  bool bounded = StackOf(rsp, rbp, range);
  char path[kModuleNameSize];
  FrameInfo info;
  uintptr_t cur = rip, frame = rbp, previous = 0, previousFrame = 0;
  bool havePrevious = false, cycled = false;
  for (unsigned n = 0; n < kMaxFrames; ++n) {
    if (!frame || frame % sizeof(uintptr_t) || !Readable(frame, 2 * sizeof(uintptr_t))) break;
    if (bounded && (frame < range.start || frame > range.end - 2 * sizeof(uintptr_t))) break;
    if ((rsp && frame < rsp) || (previousFrame && frame <= previousFrame)) break;
    if ((!havePrevious || cur != previous) && LocateAddress(cur, path, sizeof path, info)) {
      info.address = cur;
      info.frame = frame;
      if (stack.options & kStackWords) ReadWords(frame + 2 * sizeof(uintptr_t), info);
      if (!callback(info, stack)) break;
    }
    previous = cur;
    havePrevious = true;
    if (cur == 0 && n == 0 && rsp && Readable(rsp, sizeof(uintptr_t))) {
      // A call through a null pointer faults at 0 before the callee built a
      // frame: the return address is on the stack top, and rbp is still the
      // caller's frame.
      cur = WordAt(rsp);
      continue;
    }
    uintptr_t next = WordAt(frame + sizeof(uintptr_t));
    uintptr_t nextFrame = WordAt(frame);
    if (!next || nextFrame == frame) break;
    if (next == previous && !cycled) {
      cycled = true;
      if (stack.options & kStackTrace)
        Trace(stack, "Stack cycled at addres %016lX (possible as a result of stack overflow error)", next);
    }
    previousFrame = frame;
    cur = next;
    frame = nextFrame;
  }
}

namespace {

// The length of a call through FF /2 (or far, /3) with this ModRM byte and the
// SIB byte after it.
int IndirectCallLength(uint8_t modrm, uint8_t sib) {
  const int mod = modrm >> 6, rm = modrm & 7;
  if (mod == 3) return 2;
  if (mod == 0) return rm == 4 ? ((sib & 7) == 5 ? 7 : 3) : rm == 5 ? 6 : 2;
  if (mod == 1) return rm == 4 ? 4 : 3;
  return rm == 4 ? 7 : 6;
}

}  // namespace

bool AfterCall(uintptr_t value) {
  const ZModuleInfo* m = ModuleOfAddress(value);
  if (!m || value < 8) return false;
  const ElfImage& image = m->image;
  if (image.SectionCount()) {
    const Elf64_Shdr* s = image.Section(image.SectionAt(value - m->bias));
    if (!s || !(s->sh_flags & SHF_EXECINSTR)) return false;
  }
  // The seven bytes before the value: as many of them as can be read.
  uint8_t b[7] = {};
  int have = 7;
  while (have > 0 && !ReadableExactly(value - uintptr_t(have), size_t(have))) --have;
  if (have < 2) return false;
  CopyForeign(b + 7 - have, value - uintptr_t(have), size_t(have));
  // call rel32
  if (have >= 5 && b[2] == 0xE8) return true;
  // call through a register or memory: FF, a ModRM byte with reg 2 or 3, and
  // an operand that ends where the value points.
  for (int k = 2; k <= have; ++k) {
    const int at = 7 - k;
    if (b[at] != 0xFF) continue;
    const uint8_t modrm = b[at + 1];
    const int reg = (modrm >> 3) & 7;
    if (reg != 2 && reg != 3) continue;
    if (IndirectCallLength(modrm, at + 2 < 7 ? b[at + 2] : 0) == k) return true;
  }
  return false;
}

void ScanStack(uintptr_t rsp, FrameCallback callback, CallStack& stack) {
  char path[kModuleNameSize];
  FrameInfo info;
  uintptr_t pos = rsp;
  int accepted = 0;
  for (int round = 0; round < kScanWords && accepted < kScanHits; ++round) {
    // An unreadable word ends the scan: the position does not move past it.
    if (!Readable(pos, sizeof(uintptr_t))) break;
    uintptr_t value = WordAt(pos);
    pos += sizeof(uintptr_t);
    // A return address is one that a call left: it points right after a call
    // instruction in code. Pointers to data and to other code are no frames.
    if (!AfterCall(value)) continue;
    if (!LocateAddress(value, path, sizeof path, info)) continue;
    info.address = value;
    info.frame = pos;
    if (stack.options & kStackWords) ReadWords(pos, info);
    if (!callback(info, stack)) break;
    ++accepted;
  }
}

int LocateAddress(uintptr_t address, char* modulePath, int pathSize, FrameInfo& info) {
  info = FrameInfo();
  if (modulePath && pathSize > 0) modulePath[0] = 0;
  info.module = modulePath;
  const ZModuleInfo* m = ModuleOfAddress(address);
  if (!m) return 0;
  info.hModule = m->hModule;
  info.loadBase = m->loadBase;
  StrCopy(modulePath, m->path, pathSize);
  if (!modulePath || !modulePath[0]) return 0;
  const ElfImage& image = m->image;
  if (!image.IsValid() || image.SectionCount() == 0) return 1;
  for (unsigned i = 1; i < image.SectionCount(); ++i) {
    const Elf64_Shdr* s = image.Section(i);
    // Only sections the loader placed; thread-local templates overlap others.
    if (!(s->sh_flags & SHF_ALLOC) || !s->sh_addr || (s->sh_flags & SHF_TLS)) continue;
    uintptr_t start = m->bias + s->sh_addr;
    if (address < start || address - start > s->sh_size) continue;
    info.sectionOffset = address - start;
    info.fileOffset = info.sectionOffset + s->sh_offset;
    StrCopy(info.section, image.SectionName(i), sizeof info.section);
    return 1;
  }
  return 0;
}

int AddStackEntry(const FrameInfo& info, CallStack& stack) {
  while (stack.Count() > kMaxEntries) stack.RemoveFirst();
  StackEntry e;
  std::memset(&e, 0, sizeof e);
  StrCopy(e.module, info.module, sizeof e.module);
  StrCopy(e.section, info.section, sizeof e.section);
  for (int i = 0; i < kStackWordCount; ++i) e.stack[i].value = info.words[i];
  e.sectionOffset = info.sectionOffset;
  e.fileOffset = info.fileOffset;
  e.address = info.address;
  e.frame = info.frame;
  e.hModule = info.hModule;
  e.loadBase = info.loadBase;
  e.isSystem = IsSystemPath(e.module) ? 1 : 0;
  if ((stack.options & kStackReadCode) && e.address) CaptureCode(e.address, e);
  if (!stack.deferSymbols) NameEntry(e, MatchAtHandle(e.hModule, e.address, stack.options), true);
  if (stack.options & kStackWords) {
    for (StackWord& w : e.stack)
      if (w.value) CopyReadable(w.value, w.dump, kStackDumpSize);
  }
  stack.Append(e);
  return 1;
}

int PrintStackEntry(PrintfSink sink, const char* moduleFileName, const CallStack* stack, int index, bool detailed) {
  if (!sink || !stack || index < 0 || index >= stack->Count()) return 0;
  const StackEntry& e = (*stack)[index];
  Line line;
  line.Put("Addr[%2d]: %016lX Mod:%016lX lMod:%016lX \"%s\"", index + 1, e.address, e.hModule, e.loadBase,
           moduleFileName ? moduleFileName : "");
  if (e.fileOffset) line.Put("+%08lX", e.fileOffset);
  if (e.section[0]) line.Put(" at \"%s\"", e.section);
  line.Put("+%08lX", e.sectionOffset);
  if (e.symbol[0]) line.Put(": \"%s\" + %08lX", e.symbol, e.symbolOffset);
  line.Send(sink);

  bool anyWord = false;
  for (const StackWord& w : e.stack) anyWord = anyWord || w.value;
  if (!detailed || !(stack->options & kStackWords) || !anyWord) return 1;
  if (e.isSystem) {
    line.Put("  Stack: ");
    for (const StackWord& w : e.stack) line.Put("%016lX ", w.value);
    line.Send(sink);
    return 1;
  }
  sink("  Stack:\n");
  for (int i = 0; i < kStackWordCount; ++i) {
    const StackWord& w = e.stack[i];
    line.Put("  %2d) %016lX = ", i + 1, w.value);
    for (uint8_t b : w.dump) line.Put("%02X ", b);
    // Printable ASCII only: the report is UTF-8 text.
    for (uint8_t b : w.dump) line.Put("%c", b >= 0x20 && b < 0x7F ? char(b) : '.');
    line.Send(sink);
  }
  return 1;
}

int PrintCallStack(PrintfSink sink, const CallStack* stack) {
  if (!sink || !stack) return 0;
  for (int i = 0; i < stack->Count(); ++i) PrintStackEntry(sink, NameOf((*stack)[i].module), stack, i, false);
  if (!(stack->options & kStackDetails) || stack->Count() == 0) return 1;
  sink("\nStack details:\n");
  for (int i = 0; i < stack->Count(); ++i) {
    const StackEntry& e = (*stack)[i];
    PrintStackEntry(sink, NameOf(e.module), stack, i, true);
    if (!e.isSystem && e.codeSize) {
      StackDisasm disasm(e);
      PrintListing(sink, disasm);
    }
    sink("\n");
  }
  return 1;
}

uint8_t StackDisasm::ReadByte(bool& end) {
  if (position_ < entry_.codeSize) return entry_.code[position_++];
  end = true;
  return 0;
}

void StackDisasm::UnreadByte() {
  if (position_ > 0) --position_;
}

uint64_t StackDisasm::CurrentAddress() const {
  return uint64_t(entry_.address) + position_ - entry_.codeOffset - length;
}

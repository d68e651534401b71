#pragma once
// The call stack of a fault: walking the chain of saved frame pointers (or,
// when that chain is unusable, scanning the raw stack for code addresses),
// locating each address in a module, section and symbol, and printing the
// call-stack section of the crash report.
//
// It works on a live, possibly damaged process, so every read of foreign memory
// is probed first. Nothing here calls malloc: the call stack is a fixed array
// of fixed records, and it runs on the crash handler's signal stack once the
// symbol tables are built (PreloadSymbols), or with symbols left for later
// (CallStack::deferSymbols, ResolveStackSymbols).
//
// Three walkers: the call-frame information of .eh_frame (through libunwind,
// from the signal's context), the chain of saved frame pointers, and a scan of
// the raw stack for values inside modules.
#include <ucontext.h>

#include <cstddef>
#include <cstdint>

#include "Symbols.h"

// CallStack::options: the crash handler's options word; the bits read here.
inline constexpr uint32_t kStackReadCode = 0x0001;
inline constexpr uint32_t kStackTrace = 0x0010;       // trace lines into the program log
inline constexpr uint32_t kStackWords = 0x0400;       // stack words with their dumps
inline constexpr uint32_t kStackDetails = 0x2000;     // the "Stack details" section

inline constexpr int kStackCodeSize = 128;
inline constexpr int kStackWordCount = 10;
inline constexpr int kStackDumpSize = 16;
inline constexpr int kModuleNameSize = 261;
inline constexpr int kSectionNameSize = 20;

struct StackWord {
  uintptr_t value;
  uint8_t dump[kStackDumpSize];  // the bytes value points at; zeros past the readable ones
};

struct StackEntry {
  uintptr_t hModule;        // printed as "Mod"
  uintptr_t loadBase;       // printed as "lMod"
  uint32_t isSystem;        // 1 when the module lies in a system library folder
  char module[kModuleNameSize];
  uint64_t fileOffset;      // position of address in the module file
  char section[kSectionNameSize];
  uint64_t sectionOffset;   // address - the section's address in memory
  char symbol[kSymbolNameSize];
  uint64_t symbolOffset;    // address - symbol address; 0 without a symbol
  uintptr_t address;        // the faulting address or a return address
  uintptr_t frame;          // the frame pointer, or the stack position above the found value
  uint32_t codeSize;        // valid bytes in code
  uint32_t codeOffset;      // position of address within code
  uint8_t code[kStackCodeSize];
  StackWord stack[kStackWordCount];
};

// Where the unwinder's trace lines go: one line per call, no line break.
using TraceSink = int (*)(const char* format, ...);

class CallStack {
 public:
  // More frames than this keep the outermost ones.
  static constexpr int kCapacity = 129;

  uint32_t options = 0;
  // Entries are built without their symbols (ResolveStackSymbols adds them):
  // a capture inside a signal handler must not build symbol tables.
  bool deferSymbols = false;
  // Trace lines with kStackTrace; null: the program log.
  TraceSink trace = nullptr;

  int Count() const { return count_; }
  // A ring, so that dropping the innermost entry of a deep stack costs nothing.
  StackEntry& operator[](int i) { return entries_[(first_ + i) % kCapacity]; }
  const StackEntry& operator[](int i) const { return entries_[(first_ + i) % kCapacity]; }
  // Keeps options, deferSymbols and trace.
  void Clear() { count_ = first_ = 0; }
  bool Append(const StackEntry& entry);
  void RemoveFirst();

 private:
  StackEntry entries_[kCapacity];
  int count_ = 0;
  int first_ = 0;
};

// What a walker hands to the entry builder for each accepted address.
struct FrameInfo {
  uintptr_t address;
  uintptr_t frame;
  const char* module;  // the module path (the locator's buffer)
  uintptr_t hModule;
  uintptr_t loadBase;
  uint64_t sectionOffset;
  uint64_t fileOffset;
  char section[kSectionNameSize];
  uintptr_t words[kStackWordCount];  // 0 where a word was not read
};

// Answers nonzero to go on walking.
using FrameCallback = int (*)(const FrameInfo& info, CallStack& stack);

// 1 when an unwind was done (even with no entries), 0 when it was impossible.
// Clears the call stack first.
int UnwindCallStack(CallStack* stack, uintptr_t rip, uintptr_t rbp, uintptr_t rsp);
// The same from a signal's context: the call-frame walk first; the frame walk
// when that yields fewer than two entries; when that does too, the faulting
// frame and the stack scan.
// A fault at an address outside every module (a call through a bad pointer)
// starts from the return address on the stack top. May run in a signal
// handler once PrepareUnwinder has run.
int UnwindContext(CallStack* stack, const ucontext_t* context);
// Sets the call-frame walker up outside any fault, so that a walk inside a
// signal handler allocates nothing. Idempotent.
void PrepareUnwinder();
// The call-frame walk from context (a signal frame when signalFrame). Every
// frame counts, a call site repeated too; only the outermost frames the call
// stack holds are handed to the callback.
void WalkCallFrames(const ucontext_t& context, bool signalFrame, FrameCallback callback, CallStack& stack);
// Fills the symbols of entries built with deferSymbols. With buildTables
// false only tables built already answer (safe in a signal handler).
void ResolveStackSymbols(CallStack& stack, bool buildTables);
// The frame walk from rip and the frame at rbp. rsp (0: unknown) tells which
// thread stack the frames must lie in. When rip is 0 (a call through a null
// pointer) the caller's address is the return address on the stack top.
void WalkFrames(uintptr_t rip, uintptr_t rbp, uintptr_t rsp, FrameCallback callback, CallStack& stack);
// The scan of up to 256 stack words from rsp for return addresses: values that
// point right after a call instruction in a module's code.
void ScanStack(uintptr_t rsp, FrameCallback callback, CallStack& stack);
// Whether value points right after a call instruction (E8 with a 32-bit
// distance, or FF /2, /3 through a register or memory) in a module's code.
bool AfterCall(uintptr_t value);
// Accepts an address that lies in a loaded module (and in one of its sections
// when the module has a section table); fills info and the module path.
int LocateAddress(uintptr_t address, char* modulePath, int pathSize, FrameInfo& info);
int AddStackEntry(const FrameInfo& info, CallStack& stack);

// The call-stack section of the crash report. Each answers 1, or 0 for a null
// sink or call stack.
int PrintStackEntry(PrintfSink sink, const char* moduleFileName, const CallStack* stack, int index, bool detailed);
int PrintCallStack(PrintfSink sink, const CallStack* stack);

// The disassembler over one entry's code bytes; marks the entry's address.
class StackDisasm : public SymDisasm {
 public:
  explicit StackDisasm(const StackEntry& entry) : entry_(entry) { target = entry.address; }

  uint8_t ReadByte(bool& end) override;
  void UnreadByte() override;
  uint64_t CurrentAddress() const override;

 private:
  const StackEntry& entry_;
  uint32_t position_ = 0;
};

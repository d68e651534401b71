#pragma once
// Symbol tables of the loaded modules, the demangler, the symbol-annotating
// disassembler and the listing printer of the crash report.
//
// A module's table is built once, the first time an address in it is looked
// up, from every source the system has: the module's full symbol table, its
// MiniDebugInfo, a separate debug file (DebugInfo.h), its dynamic symbols, its
// PLT stubs (named "name@plt") and the linker map file beside it; it lives
// until the program exits. Each symbol is bounded by its size, or by the
// call-frame information of the function that holds it, or at least by the end
// of its section: an address past that bound is not in that symbol. A map file that does not match its module (an old
// map beside a rebuilt program) is left out, so that it names nothing wrong. Tables take their memory straight from mmap, never
// from malloc; only demangling goes through the C++ run time's allocator, so a
// crash handler builds the tables ahead with PreloadSymbols.
#include <cstddef>
#include <cstdint>

#include "Unassemble.h"

class ElfImage;
struct ZModuleInfo;
class SymModule;

// Symbol::kind.
enum SymbolKind : uint32_t {
  skMap = 0x10000,     // the full symbol table or the linker map file
  skImport = 0x20000,  // a symbol this module takes from another one
  skExport = 0x40000,  // a symbol this module offers
};

// The options-word bits that choose the sources of a table.
inline constexpr uint32_t kSymLoadExports = 0x0002;
inline constexpr uint32_t kSymLoadLocals = 0x0004;   // full symbol tables, PLT stubs and map file
inline constexpr uint32_t kSymLoadImports = 0x1000;

inline constexpr int kSymbolNameSize = 261;  // names keep at most 260 characters
inline constexpr int kSymbolBases = 21;

struct Symbol {
  uintptr_t address;      // absolute, in the running process
  uint32_t index;         // position in the sorted table
  uint32_t kind;          // SymbolKind
  uint32_t prefixLength;  // imports: length of "module::"; else 0
  const char* name;       // stays valid as long as the table
  SymModule* module;      // the table that holds the symbol
  uint64_t size = 0;      // the function's (or object's) extent; 0: unknown
  uintptr_t limit = 0;    // the end of the section that holds it; 0: unknown
};

// What holds an address: a symbol whose extent holds it (exact), or, where no
// extent is known, the nearest symbol below in the same section (a guess).
struct SymbolMatch {
  const Symbol* symbol = nullptr;
  bool exact = false;
};

// The name a report gives an address from a match: the symbol's name, "~name"
// for a guess, "<unknown>" for none. offset receives the distance from the
// symbol, or, for none, the distance from the module's load base.
void MatchName(const SymbolMatch& match, uintptr_t address, uintptr_t loadBase, char* name, int size,
               uint64_t& offset);

// A flat array of symbols sorted by address, searched by bisection.
class SymArray {
 public:
  SymArray() = default;
  ~SymArray();
  SymArray(const SymArray&) = delete;
  SymArray& operator=(const SymArray&) = delete;

  uintptr_t loadBase = 0;
  // [0] the address the module was linked for (its file's lowest segment page);
  // [n] the linked address of section n, for section-relative map files.
  uintptr_t bases[kSymbolBases] = {};

  int Count() const { return count_; }
  const Symbol& operator[](int i) const { return items_[i]; }
  // Copies the name (cut to 260 characters); false when out of memory.
  bool Add(uintptr_t address, uint32_t kind, const char* name, uint32_t prefixLength = 0, uint64_t size = 0);
  // Orders by address, drops repeated address-and-name pairs (keeping the
  // larger size), numbers the entries.
  void Sort();
  // The symbol at address or the nearest one below; none below the first.
  // Of several symbols at one address the first in table order answers.
  const Symbol* Find(uintptr_t address) const;
  // The symbol that holds address by its bounds (imports, which name code in
  // other modules, never do).
  SymbolMatch Match(uintptr_t address) const;
  // Sets a symbol's size and limit.
  void SetBounds(int i, uint64_t size, uintptr_t limit) {
    items_[i].size = size;
    items_[i].limit = limit;
  }

 protected:
  // Drops the entries from count on.
  void Truncate(int count);

  SymModule* owner_ = nullptr;

 private:
  Symbol* items_ = nullptr;
  int count_ = 0;
  int capacity_ = 0;
  size_t mapped_ = 0;
};

class SymModule : public SymArray {
 public:
  SymModule() { owner_ = this; }

  char path[kSymbolNameSize] = {};
  int pathLength = 0;
  char fileName[kSymbolNameSize] = {};
  int fileNameLength = 0;
  uintptr_t hModule = 0;

  // Takes path, handle, load base and bases from the module, loads the sources
  // that options ask for (imports, exports, then the full symbol table and the
  // map file) and sorts.
  void Build(const ZModuleInfo& module, uint32_t options);
  void SetModule(const ZModuleInfo& module);
  // Each answers the number of symbols added and logs it when not 0.
  int LoadImports(const ZModuleInfo& module);
  int LoadExports(const ZModuleInfo& module);
  int LoadSymbolTable(const ZModuleInfo& module);
  // The full symbol table of another file of the module (its MiniDebugInfo or
  // debug file), whose addresses are the module's linked ones; from names the
  // source in the log line.
  int LoadSymbolTable(const ZModuleInfo& module, const ElfImage& image, const char* from);
  // MiniDebugInfo and the separate debug file, for a module without a full
  // symbol table of its own.
  int LoadDebugSymbols(const ZModuleInfo& module);
  // The PLT stubs, each named after the function its GOT slot is bound to.
  int LoadPltStubs(const ZModuleInfo& module);
  // Gives each symbol its bounds: its own size; else the extent of the frame
  // description that holds its start; and the end of its section.
  void Bound(const ZModuleInfo& module);
  // The map file beside the module, when it matches the module: every
  // allocated section the map lists has the module's address and size, and
  // every symbol of the map that the module's own symbol table (the full one,
  // else the dynamic one) names lies where that table puts it. A map that
  // does not match adds nothing and is noted in the program log.
  int LoadMapFile(const ZModuleInfo& module);
  // The named map file: checked against module as above, or taken as it is
  // without one.
  int LoadMapFile(const char* mapPath, const ZModuleInfo* module = nullptr);
};

// The symbol at or below address in the module with this handle (0: the
// executable), building the module's table with options on first use.
const Symbol* SymbolAtHandle(uintptr_t hModule, uintptr_t address, uint32_t options);
// The same from tables built already; never builds one (safe in a signal handler).
const Symbol* BuiltSymbolAt(uintptr_t hModule, uintptr_t address);
// The same for the module that holds address; a table built here has no sources.
const Symbol* SymbolAt(uintptr_t address);
// The same with the bounds of the symbols applied (SymArray::Match).
SymbolMatch MatchAtHandle(uintptr_t hModule, uintptr_t address, uint32_t options);
SymbolMatch BuiltMatchAt(uintptr_t hModule, uintptr_t address);
// Whether the table of the module with this handle is built.
bool BuiltSymbolTable(uintptr_t hModule);
SymbolMatch MatchAt(uintptr_t address);
// Builds the tables of all loaded modules now; answers how many were built.
int PreloadSymbols(uint32_t options);

// Readable form of a mangled C++ name; src and dst may be the same buffer. On
// failure (not a mangled name) dst receives src unchanged, cut to capacity.
int Demangle(const char* src, char* dst, int capacity);

// A printf-style sink (the report printer in the program).
using PrintfSink = int (*)(const char* format, ...);

// The disassembler that annotates each instruction with what an operand points
// at. Derived classes supply the bytes and the address of the code.
class SymDisasm : public UnassembeInfo {
 public:
  char reference[kSymbolNameSize] = {};
  int referenceLength = 0;
  char marker = '-';    // '-', '>' or '+': the instruction lies before, at or after target
  uint64_t target = 0;  // the address to mark; 0 for none

  SymDisasm();

  void Reference(uint64_t& value, char& sign, int size) override;
  uint64_t CurrentAddress() const override = 0;
  // 1 while an instruction was decoded; 0 at the end of the bytes.
  virtual int DecodeNext();
};

// Prints every instruction the disassembler yields, with symbol headers, runs
// of one repeated byte folded into "db ... dup" lines and the references.
int PrintListing(PrintfSink sink, SymDisasm& disasm);

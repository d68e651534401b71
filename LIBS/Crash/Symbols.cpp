#include "Symbols.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

#include "DebugInfo.h"
#include "Errors.h"
#include "ForeignRead.h"
#include "Memory.h"
#include "Modules.h"
#include "PLog.h"
#include "PathUtil.h"
#include "ProcessInfo.h"
#include "SafeFormat.h"
#include "StrFuncs.h"

namespace {

constexpr size_t kPage = 4096;
constexpr int kInitialSymbols = 500;
constexpr int kSymbolGrowth = 5000;
constexpr int kMaxSymModules = 1024;
constexpr int kMapLineSize = 10000;  // lines of up to 9,999 characters
constexpr int kDemangleSize = 10000;

// UTF-8 arrows: the target lies at or above (down the listing) or below the instruction.
constexpr const char* kArrowDown = "\xE2\x86\x93";
constexpr const char* kArrowUp = "\xE2\x86\x91";

size_t PageRound(size_t n) { return (n + kPage - 1) & ~(kPage - 1); }

// Bump allocator over anonymous mappings for names and table records. Nothing
// is freed before exit, when the tables go as a whole.
class Arena {
 public:
  void* Take(size_t n) {
    n = (n + 15) & ~size_t(15);
    if (!chunk_ || used_ + n > size_) {
      size_t size = std::max(kChunk, PageRound(n + kHeader));
      void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) return nullptr;
      auto* header = static_cast<Chunk*>(p);
      header->previous = chunk_;
      header->size = size;
      chunk_ = header;
      used_ = kHeader;
      size_ = size;
    }
    void* result = reinterpret_cast<char*>(chunk_) + used_;
    used_ += n;
    return result;
  }

  char* CopyText(const char* text, size_t length) {
    auto* copy = static_cast<char*>(Take(length + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
  }

  struct Mark {
    const void* chunk;
    size_t used;
  };
  Mark Position() const { return {chunk_, used_}; }
  // Gives back everything taken since mark.
  void Rewind(const Mark& mark) {
    while (chunk_ && chunk_ != mark.chunk) {
      Chunk* previous = chunk_->previous;
      munmap(chunk_, chunk_->size);
      chunk_ = previous;
    }
    used_ = chunk_ ? mark.used : 0;
    size_ = chunk_ ? chunk_->size : 0;
  }

  void Release() {
    while (chunk_) {
      Chunk* previous = chunk_->previous;
      munmap(chunk_, chunk_->size);
      chunk_ = previous;
    }
    used_ = size_ = 0;
  }

 private:
  struct Chunk {
    Chunk* previous;
    size_t size;
  };
  static constexpr size_t kChunk = 1 << 20;
  static constexpr size_t kHeader = (sizeof(Chunk) + 15) & ~size_t(15);
  Chunk* chunk_ = nullptr;
  size_t used_ = 0;
  size_t size_ = 0;
};

Arena g_arena;

struct SymModuleList {
  SymModule* items[kMaxSymModules];
  int count = 0;
  bool exitHooked = false;
  ExitCallback previousExit = nullptr;
};

SymModuleList g_tables;

void TablesAtExit() {
  for (int i = 0; i < g_tables.count; ++i) g_tables.items[i]->~SymModule();
  g_tables.count = 0;
  g_arena.Release();
  if (g_tables.previousExit) g_tables.previousExit();
}

const char* FileNameOf(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

const char* SkipBlanks(const char* p) {
  while (IsBlank(*p)) ++p;
  return p;
}

bool StartsWith(const char* text, const char* prefix) {
  return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Up to maxDigits hexadecimal digits; answers the number read.
int ReadHex(const char*& p, int maxDigits, uint64_t& value) {
  int n = 0;
  value = 0;
  for (int d; n < maxDigits && (d = HexValue(*p)) >= 0; ++n, ++p) value = value * 16 + uint64_t(d);
  return n;
}

// Where a dynamic symbol is defined in the running process: the module that
// provides it and its address there.
struct Provider {
  const ZModuleInfo* module = nullptr;
  uintptr_t address = 0;
};

bool ModuleNamed(const ZModuleInfo& m, const char* file) {
  const char* soname = m.image.SoName();
  if (soname && std::strcmp(soname, file) == 0) return true;
  return std::strcmp(FileNameOf(m.path), file) == 0;
}

Provider DefinitionIn(const ZModuleInfo& m, const char* name, const char* version) {
  const Elf64_Sym* sym = m.image.LookupDynamic(name, version);
  if (!sym && version) sym = m.image.LookupDynamic(name, nullptr);
  if (!sym || sym->st_shndx == SHN_ABS || ELF64_ST_TYPE(sym->st_info) == STT_TLS || !sym->st_value) return {};
  return {&m, m.bias + sym->st_value};
}

// The loader's answer for an undefined symbol: a versioned one comes from the
// file its version names, an unversioned one from the first module in load
// order that defines it.
Provider ResolveImport(const ZModuleInfo& importer, const char* name, const char* version, const char* file) {
  for (int i = 0; i < ModuleCount(); ++i) {
    const ZModuleInfo* m = ModuleAt(i);
    if (m == &importer || (file && !ModuleNamed(*m, file))) continue;
    Provider p = DefinitionIn(*m, name, version);
    if (p.address || file) return p;
  }
  return {};
}

// What speaks against a map file: the first section whose address or size
// differs from the module's, or the first symbol the module puts elsewhere.
struct MapMismatch {
  const char* what = nullptr;  // "section" or "symbol"; null while none
  char name[kSymbolNameSize] = {};

  void Note(const char* kind, const char* text) {
    if (what) return;
    what = kind;
    StrCopy(name, text, sizeof name);
  }
};

class MapParser {
 public:
  // With image, the output sections a GNU ld map lists are compared with the
  // module's sections as they come.
  MapParser(SymModule& table, const ElfImage* image, MapMismatch& mismatch)
      : table_(table), image_(image), mismatch_(mismatch) {}

  // One line in a buffer of size bytes (names are demangled in place).
  void Line(char* line, int size);
  int Added() const { return added_; }

 private:
  enum State { msIgnore, msSegment, msPublics, msGnu };

  void Header(const char* p);
  void Publics(char* p, int room);
  void Gnu(char* p);
  bool OutputSection(const char* line);
  bool CompareSection(const char* name, const char* p);
  void Add(uintptr_t address, const char* name) {
    if (table_.Add(address, skMap, name)) ++added_;
  }

  SymModule& table_;
  const ElfImage* image_;
  MapMismatch& mismatch_;
  State state_ = msIgnore;
  bool absolute_ = false;
  int added_ = 0;
  char pending_[64] = {};  // an output section whose address and size follow on the next line
};

void MapParser::Line(char* line, int size) {
  size_t length = std::strlen(line);
  while (length && std::strchr("\n\r\t \b", line[length - 1])) line[--length] = 0;
  if (image_ && state_ == msGnu && OutputSection(line)) return;
  char* p = line;
  while (IsBlank(*p) || *p == '\n' || *p == '\r') ++p;
  if (std::strlen(p) <= 4) return;
  bool data = p[4] == ':' || (p[0] == '0' && p[1] == 'x');
  if (!data) return Header(p);
  if (state_ == msPublics) return Publics(p, size - int(p - line));
  if (state_ == msGnu) return Gnu(p);
}

// An output section line of a GNU ld map: the name from the line's first
// column, then its address and size; ld puts a long name alone on its line
// and the numbers on the next.
bool MapParser::OutputSection(const char* line) {
  if (line[0] == '.') {
    pending_[0] = 0;
    const char* end = line;
    while (*end && !IsBlank(*end)) ++end;
    size_t length = size_t(end - line);
    if (length >= sizeof pending_) return true;
    char name[sizeof pending_];
    std::memcpy(name, line, length);
    name[length] = 0;
    const char* rest = SkipBlanks(end);
    if (!*rest) {
      StrCopy(pending_, name, sizeof pending_);
      return true;
    }
    CompareSection(name, rest);
    return true;
  }
  if (!pending_[0]) return false;
  char name[sizeof pending_];
  StrCopy(name, pending_, sizeof name);
  pending_[0] = 0;
  return CompareSection(name, SkipBlanks(line));
}

// "0xADDRESS 0xSIZE", perhaps with a load address after it.
bool MapParser::CompareSection(const char* name, const char* p) {
  auto number = [&p](uint64_t& value) {
    if (p[0] != '0' || p[1] != 'x') return false;
    p += 2;
    if (!ReadHex(p, 16, value)) return false;
    p = SkipBlanks(p);
    return true;
  };
  uint64_t address, size;
  if (!number(address) || !number(size)) return false;
  if (*p && !StartsWith(p, "load address")) return false;
  // Sections the module lacks (empty ones) and those outside the loaded
  // image (debug information, which stripping drops) prove nothing.
  const Elf64_Shdr* s = image_->Section(image_->FindSection(name));
  if (!s || !(s->sh_flags & SHF_ALLOC)) return true;
  if (s->sh_addr != address || s->sh_size != size) mismatch_.Note("section", name);
  return true;
}

void MapParser::Header(const char* p) {
  static constexpr const char* kAbsolutePublics = "Address            Publics by Value";
  // A GNU ld map is left only for a publics list: its own headers ("START
  // GROUP" among them) say nothing about the symbol lines that follow.
  if (state_ == msGnu) {
    if (StartsWith(p, kAbsolutePublics)) {
      state_ = msPublics;
      absolute_ = true;
    } else if (StartsWith(p, "Address         Publics by Value") || StartsWith(p, "Address Publics by Value")) {
      state_ = msPublics;
    }
    return;
  }
  static constexpr const char* kGnuHeaders[] = {
      "Archive member included", "Allocating common symbols", "Discarded input sections",
      "Memory Configuration",    "Linker script and memory map", "As-needed library included",
      "Merging program properties",
  };
  if (StartsWith(p, "Detailed ") || (StartsWith(p, "Address ") && StartsWith(SkipBlanks(p + 8), "Publics by Name"))) {
    state_ = msIgnore;
  } else if (StartsWith(p, "Start ")) {
    state_ = msSegment;
  } else if (StartsWith(p, kAbsolutePublics)) {
    state_ = msPublics;
    absolute_ = true;
  } else if (std::any_of(std::begin(kGnuHeaders), std::end(kGnuHeaders),
                         [p](const char* h) { return StartsWith(p, h); })) {
    state_ = msGnu;
  } else {
    state_ = msPublics;
  }
}

void MapParser::Publics(char* p, int room) {
  uint64_t segment, offset;
  const char* q = p;
  if (!ReadHex(q, 4, segment) || *q++ != ':' || !ReadHex(q, 8, offset)) return;
  if (segment < 1 || segment >= 0x14) return;
  q = SkipBlanks(p);
  while (*q && !IsBlank(*q)) ++q;
  char* name = const_cast<char*>(SkipBlanks(q));
  if (*name == '@' || *name == '?') {
    if (char* blank = std::strchr(name, ' ')) *blank = 0;
  }
  if (!Demangle(name, name, room - int(name - p))) {
    if (name[0] == '@' || (name[0] == '?' && std::strlen(name) >= 5 && name[4] == '@')) return;
  }
  if (char* pair = std::strstr(name, "  ")) *pair = 0;
  if (!*name) return;
  uintptr_t address = absolute_ ? table_.loadBase - table_.bases[0] + offset
                                : table_.loadBase + table_.bases[segment] + offset;
  Add(address, name);
}

void MapParser::Gnu(char* p) {
  uint64_t value;
  const char* q = p + 2;
  if (p[0] != '0' || p[1] != 'x' || !ReadHex(q, 16, value)) return;
  while (HexValue(*q) >= 0) ++q;
  q = SkipBlanks(q);
  if (StartsWith(q, "vtable for ") || (q[0] == '0' && q[1] == 'x') || !*q) return;
  // The first word, with blanks inside parentheses kept, tells assignments and
  // linker directives ("name = ...", "PROVIDE (...)") from symbols.
  const char* end = q;
  for (int depth = 0; *end && (depth > 0 || !IsBlank(*end)); ++end) {
    if (*end == '(') ++depth;
    if (*end == ')' && depth > 0) --depth;
  }
  const char* after = SkipBlanks(end);
  if (*after == '=' || *after == '(') return;
  // "(size before relaxing)" and the like annotate the line above.
  if (*q == '(' && end == q + std::strlen(q) && !std::strstr(q, "::")) return;
  // ld writes demangled names, whose blanks ("operator new(unsigned long)",
  // "std::map<int, int>") belong to the name: the symbol is the rest of the line.
  char name[kSymbolNameSize];
  StrCopy(name, q, sizeof name);
  if (!Demangle(name, name, sizeof name) && name[0] == '@') return;
  Add(table_.loadBase - table_.bases[0] + value, name);
}

// FNV-1a: names are compared by a 64-bit hash.
uint64_t NameHash(const char* text) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (const auto* p = reinterpret_cast<const uint8_t*>(text); *p; ++p) hash = (hash ^ *p) * 0x100000001b3ull;
  return hash;
}

// The module's own names for its addresses, by hash of the readable name: what
// a map file's symbols are held against. From the full symbol table when the
// module has one, else from the dynamic one (a stripped module); the memory
// comes straight from mmap and goes with the object.
class OwnNames {
 public:
  explicit OwnNames(const ZModuleInfo& module) {
    const ElfImage& image = module.image;
    unsigned table = image.FindSection(SHT_SYMTAB);
    if (image.SymbolCount(table) < 2) table = image.DynamicSymbols();
    const unsigned count = image.SymbolCount(table);
    if (count < 2) return;
    const size_t bytes = PageRound(size_t(count) * sizeof(Entry));
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    items_ = static_cast<Entry*>(p);
    mapped_ = bytes;
    for (unsigned i = 1; i < count; ++i) {
      const Elf64_Sym* sym = image.Symbol(table, i);
      const unsigned type = ELF64_ST_TYPE(sym->st_info);
      // A thread-local symbol's value is an offset into the thread's block, not an address.
      if (sym->st_shndx == SHN_UNDEF || sym->st_shndx >= SHN_LORESERVE || !sym->st_value) continue;
      if (type == STT_SECTION || type == STT_FILE || type == STT_TLS) continue;
      const char* name = image.SymbolName(table, *sym);
      if (!name || !*name) continue;
      // Cut as the table's names are, so that the two compare.
      char text[kSymbolNameSize];
      Demangle(name, text, sizeof text);
      items_[count_++] = Entry{NameHash(text), module.bias + sym->st_value};
    }
    std::sort(items_, items_ + count_, [](const Entry& a, const Entry& b) {
      return a.hash != b.hash ? a.hash < b.hash : a.address < b.address;
    });
  }
  ~OwnNames() {
    if (items_) munmap(items_, mapped_);
  }
  OwnNames(const OwnNames&) = delete;
  OwnNames& operator=(const OwnNames&) = delete;

  // Whether the module names this symbol at address (1), names it only
  // elsewhere (-1) or does not name it at all (0: an import the map lists at
  // its stub, a name this table does not hold).
  int Check(uintptr_t address, const char* name) const {
    const uint64_t hash = NameHash(name);
    const Entry* end = items_ + count_;
    const Entry* e = std::lower_bound(static_cast<const Entry*>(items_), end, hash, [](const Entry& x, uint64_t h) { return x.hash < h; });
    if (e == end || e->hash != hash) return 0;
    for (; e != end && e->hash == hash; ++e)
      if (e->address == address) return 1;
    return -1;
  }

 private:
  struct Entry {
    uint64_t hash;
    uintptr_t address;
  };
  Entry* items_ = nullptr;
  int count_ = 0;
  size_t mapped_ = 0;
};

// Reads a text file line by line through a fixed buffer; a line longer than
// the line buffer arrives in pieces, as fgets hands it out.
class LineReader {
 public:
  void Reset(int fd) {
    fd_ = fd;
    pos_ = end_ = 0;
  }

  bool Next(char* line, int size) {
    int n = 0;
    while (n < size - 1) {
      if (pos_ == end_) {
        ssize_t got = read(fd_, buffer_, sizeof buffer_);
        if (got <= 0) break;
        pos_ = 0;
        end_ = size_t(got);
      }
      char c = buffer_[pos_++];
      line[n++] = c;
      if (c == '\n') break;
    }
    line[n] = 0;
    return n > 0;
  }

 private:
  int fd_ = -1;
  char buffer_[16384];
  size_t pos_ = 0;
  size_t end_ = 0;
};

void LogLoaded(const char* what, int count, const SymModule& table) {
  if (count) LogMessage("Loaded %6d %s for %016lX [%s]", count, what, table.hModule, table.fileName);
}

SymModule* FindTable(uintptr_t hModule, uintptr_t loadBase) {
  for (int i = 0; i < g_tables.count; ++i) {
    SymModule* t = g_tables.items[i];
    if (hModule ? t->hModule == hModule : t->loadBase == loadBase) return t;
  }
  return nullptr;
}

SymModule* NewTable(const ZModuleInfo* module, uint32_t options) {
  if (!module || g_tables.count >= kMaxSymModules) return nullptr;
  if (!g_tables.exitHooked) {
    g_tables.exitHooked = true;
    g_tables.previousExit = SetExitCallback(TablesAtExit);
  }
  void* memory = g_arena.Take(sizeof(SymModule));
  if (!memory) return nullptr;
  auto* table = new (memory) SymModule();
  table->Build(*module, options);
  if (!table->hModule && !table->loadBase) {
    table->~SymModule();
    return nullptr;
  }
  g_tables.items[g_tables.count++] = table;
  return table;
}

}  // namespace

// ---- SymArray

SymArray::~SymArray() {
  if (items_) munmap(items_, mapped_);
}

bool SymArray::Add(uintptr_t address, uint32_t kind, const char* name, uint32_t prefixLength, uint64_t size) {
  if (count_ == capacity_) {
    size_t bytes = PageRound(size_t(capacity_ ? capacity_ + kSymbolGrowth : kInitialSymbols) * sizeof(Symbol));
    void* p = items_ ? mremap(items_, mapped_, bytes, MREMAP_MAYMOVE)
                     : mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    items_ = static_cast<Symbol*>(p);
    mapped_ = bytes;
    capacity_ = int(bytes / sizeof(Symbol));
  }
  const char* copy = g_arena.CopyText(name, strnlen(name, kSymbolNameSize - 1));
  if (!copy) return false;
  items_[count_++] = Symbol{address, 0, kind, prefixLength, copy, owner_, size, 0};
  return true;
}

void SymArray::Truncate(int count) {
  if (count >= 0 && count < count_) count_ = count;
}

namespace {

// Of several names at one address the first answers: an exported name, then
// the full symbol table's (the C library's internal "__GI_" aliases last),
// then imports.
int Rank(const Symbol& s) {
  if (s.kind == skExport) return 0;
  if (s.kind == skImport) return 3;
  return std::strncmp(s.name, "__GI_", 5) == 0 ? 2 : 1;
}

}  // namespace

void SymArray::Sort() {
  std::sort(items_, items_ + count_, [](const Symbol& a, const Symbol& b) {
    if (a.address != b.address) return a.address < b.address;
    if (Rank(a) != Rank(b)) return Rank(a) < Rank(b);
    if (a.kind != b.kind) return a.kind < b.kind;
    return std::strcmp(a.name, b.name) < 0;
  });
  int kept = 0;
  for (int i = 0; i < count_; ++i) {
    // A name that came from several sources stays once, with the largest size.
    bool repeated = false;
    for (int k = kept - 1; k >= 0 && items_[k].address == items_[i].address; --k) {
      if (std::strcmp(items_[k].name, items_[i].name) != 0) continue;
      if (items_[i].size > items_[k].size) items_[k].size = items_[i].size;
      repeated = true;
      break;
    }
    if (repeated) continue;
    items_[kept] = items_[i];
    items_[kept].index = uint32_t(kept);
    ++kept;
  }
  count_ = kept;
}

SymbolMatch SymArray::Match(uintptr_t address) const {
  // Down from the nearest symbol: the first whose extent holds the address
  // answers. One without an extent is a guess, as long as no symbol with an
  // extent lies between it and the address and the address is in its section.
  constexpr int kSteps = 256;
  constexpr uintptr_t kReach = uintptr_t(1) << 24;
  const Symbol* begin = items_;
  const Symbol* s =
      std::upper_bound(begin, begin + count_, address, [](uintptr_t a, const Symbol& x) { return a < x.address; });
  const Symbol* guess = nullptr;
  bool passedSized = false;
  for (int steps = 0; s > begin && steps < kSteps; ++steps) {
    --s;
    if (address - s->address > kReach) break;
    if (s->kind == skImport) continue;
    if (s->size) {
      if (address - s->address < s->size) {
        // The first of the names at that address that holds it too.
        while (s > begin && (s - 1)->address == s->address && (s - 1)->kind != skImport &&
               address - (s - 1)->address < (s - 1)->size)
          --s;
        return {s, true};
      }
      passedSized = true;
      continue;
    }
    if (s->limit && address >= s->limit) continue;
    if (!passedSized && !guess) {
      guess = s;
      while (guess > begin && (guess - 1)->address == guess->address && (guess - 1)->kind != skImport) --guess;
    }
  }
  return {guess, false};
}

const Symbol* SymArray::Find(uintptr_t address) const {
  const Symbol* begin = items_;
  const Symbol* above =
      std::upper_bound(begin, begin + count_, address, [](uintptr_t a, const Symbol& s) { return a < s.address; });
  if (above == begin) return nullptr;
  const Symbol* hit = above - 1;
  while (hit > begin && (hit - 1)->address == hit->address) --hit;
  return hit;
}

// ---- SymModule

void SymModule::SetModule(const ZModuleInfo& module) {
  hModule = module.hModule;
  loadBase = module.loadBase;
  StrCopy(path, module.path, sizeof path);
  pathLength = StrLen(path);
  StrCopy(fileName, FileNameOf(path), sizeof fileName);
  fileNameLength = StrLen(fileName);
  // Map files give section-relative or linked addresses: keep the linked base
  // and each section's place relative to it.
  const ElfImage& image = module.image;
  bases[0] = image.PreferredBase();
  for (int n = 1; n < kSymbolBases; ++n) {
    const Elf64_Shdr* s = image.Section(unsigned(n));
    bases[n] = s && s->sh_addr ? s->sh_addr - bases[0] : 0;
  }
}

void SymModule::Build(const ZModuleInfo& module, uint32_t options) {
  SetModule(module);
  if (options & kSymLoadImports) LoadImports(module);
  if (options & kSymLoadExports) LoadExports(module);
  if (options & kSymLoadLocals) {
    LoadPltStubs(module);
    LoadSymbolTable(module);
    LoadDebugSymbols(module);
    LoadMapFile(module);
  }
  Sort();
  Bound(module);
}

void SymModule::Bound(const ZModuleInfo& module) {
  const ElfImage& image = module.image;
  for (int i = 0; i < Count(); ++i) {
    const Symbol& s = (*this)[i];
    if (s.kind == skImport || s.address < module.bias) continue;
    const uint64_t vaddr = s.address - module.bias;
    const Elf64_Shdr* section = image.Section(image.SectionAt(vaddr));
    uintptr_t limit = section ? module.bias + section->sh_addr + section->sh_size : 0;
    uint64_t size = s.size;
    uint64_t start, end;
    if (!size && section && (section->sh_flags & SHF_EXECINSTR) && image.FunctionExtent(vaddr, &start, &end))
      size = end - vaddr;
    if (limit && size && s.address + size > limit) size = limit - s.address;
    SetBounds(i, size, limit);
  }
}

int SymModule::LoadImports(const ZModuleInfo& module) {
  const ElfImage& image = module.image;
  unsigned dynsym = image.DynamicSymbols();
  int added = 0;
  for (unsigned i = 1, count = image.SymbolCount(dynsym); i < count; ++i) {
    const Elf64_Sym* sym = image.Symbol(dynsym, i);
    unsigned type = ELF64_ST_TYPE(sym->st_info);
    if (sym->st_shndx != SHN_UNDEF || type == STT_TLS || type == STT_SECTION || type == STT_FILE) continue;
    const char* name = image.SymbolName(dynsym, *sym);
    if (!name || !*name) continue;
    const char* file = nullptr;
    const char* version = image.NeededVersion(image.VersionIndex(i), &file);
    Provider p = ResolveImport(module, name, version, file);
    // Not loaded, or a weak reference nothing defines: nothing to name.
    if (!p.address) continue;
    char text[kSymbolNameSize];
    const char* moduleName = file ? file : p.module->image.SoName();
    if (!moduleName) moduleName = FileNameOf(p.module->path);
    int prefix = FormatTo(text, sizeof text, "%s::", moduleName);
    if (prefix >= int(sizeof text) - 1) continue;
    Demangle(name, text + prefix, int(sizeof text) - prefix);
    if (Add(p.address, skImport, text, uint32_t(prefix))) ++added;
  }
  LogLoaded("imports", added, *this);
  return added;
}

int SymModule::LoadExports(const ZModuleInfo& module) {
  const ElfImage& image = module.image;
  unsigned dynsym = image.DynamicSymbols();
  int added = 0;
  for (unsigned i = 1, count = image.SymbolCount(dynsym); i < count; ++i) {
    const Elf64_Sym* sym = image.Symbol(dynsym, i);
    unsigned type = ELF64_ST_TYPE(sym->st_info), bind = ELF64_ST_BIND(sym->st_info);
    if (sym->st_shndx == SHN_UNDEF || sym->st_shndx == SHN_ABS || !sym->st_value) continue;
    if (type == STT_TLS || type == STT_SECTION || type == STT_FILE) continue;
    if (bind != STB_GLOBAL && bind != STB_WEAK && bind != STB_GNU_UNIQUE) continue;
    const char* name = image.SymbolName(dynsym, *sym);
    if (!name || !*name) continue;
    char text[kSymbolNameSize];
    Demangle(name, text, sizeof text);
    if (Add(module.bias + sym->st_value, skExport, text, 0, sym->st_size)) ++added;
  }
  LogLoaded("exports", added, *this);
  return added;
}

int SymModule::LoadPltStubs(const ZModuleInfo& module) {
  const ElfImage& image = module.image;
  const unsigned dynsym = image.DynamicSymbols();
  if (!dynsym) return 0;
  // The GOT slots the loader binds to named functions, sorted by slot.
  struct Slot {
    uint64_t address;
    uint32_t symbol;  // dynamic symbol index; 0 for an IRELATIVE slot
    uint64_t addend;
  };
  size_t slotCount = 0;
  for (unsigned i = 1; i < image.SectionCount(); ++i) {
    const Elf64_Shdr* s = image.Section(i);
    if (s->sh_type == SHT_RELA && s->sh_link == dynsym) slotCount += s->sh_size / sizeof(Elf64_Rela);
  }
  if (!slotCount) return 0;
  const size_t bytes = PageRound(slotCount * sizeof(Slot));
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return 0;
  auto* slots = static_cast<Slot*>(memory);
  size_t n = 0;
  unsigned jumpSlots = 0;  // .rela.plt, whose order the lazy PLT entries push
  for (unsigned i = 1; i < image.SectionCount(); ++i) {
    const Elf64_Shdr* s = image.Section(i);
    if (s->sh_type != SHT_RELA || s->sh_link != dynsym) continue;
    size_t size;
    const auto* rela = reinterpret_cast<const Elf64_Rela*>(image.SectionData(i, &size));
    if (!rela) continue;
    bool jumps = false;
    for (size_t k = 0; k < size / sizeof(Elf64_Rela) && n < slotCount; ++k) {
      const uint32_t type = ELF64_R_TYPE(rela[k].r_info);
      if (type == R_X86_64_JUMP_SLOT) jumps = true;
      if (type != R_X86_64_JUMP_SLOT && type != R_X86_64_GLOB_DAT && type != R_X86_64_IRELATIVE) continue;
      slots[n++] = {rela[k].r_offset, type == R_X86_64_IRELATIVE ? 0 : uint32_t(ELF64_R_SYM(rela[k].r_info)),
                    uint64_t(rela[k].r_addend)};
    }
    if (jumps && !jumpSlots) jumpSlots = i;
  }
  std::sort(slots, slots + n, [](const Slot& a, const Slot& b) { return a.address < b.address; });
  auto nameOf = [&](const Slot& slot, char* text, size_t size) {
    if (!slot.symbol) {
      SafeFormat(text, int(size), "*ABS*+0x%lx@plt", static_cast<unsigned long>(slot.addend));
      return true;
    }
    const Elf64_Sym* sym = image.Symbol(dynsym, slot.symbol);
    const char* name = sym ? image.SymbolName(dynsym, *sym) : nullptr;
    if (!name || !*name) return false;
    Demangle(name, text, int(size) - 4);
    StrAppend(text, "@plt", int(size));
    return true;
  };

  int added = 0;
  for (const char* sectionName : {".plt", ".plt.sec", ".plt.got"}) {
    const unsigned index = image.FindSection(sectionName);
    const Elf64_Shdr* s = image.Section(index);
    size_t size;
    const uint8_t* code = image.SectionData(index, &size);
    if (!code || !(s->sh_flags & SHF_EXECINSTR)) continue;
    const uint64_t entry = s->sh_entsize >= 8 ? s->sh_entsize : 16;
    for (uint64_t at = 0; at + entry <= size; at += entry) {
      char text[kSymbolNameSize] = {};
      bool named = false;
      // jmp through the entry's GOT slot: ff 25 and a rip-relative offset.
      for (uint64_t k = at; k + 6 <= at + entry && !named; ++k) {
        if (code[k] != 0xFF || code[k + 1] != 0x25) continue;
        int32_t disp;
        std::memcpy(&disp, code + k + 2, 4);
        const uint64_t slot = s->sh_addr + k + 6 + uint64_t(int64_t(disp));
        const Slot* found = std::lower_bound(slots, slots + n, slot, [](const Slot& x, uint64_t v) { return x.address < v; });
        if (found != slots + n && found->address == slot) named = nameOf(*found, text, sizeof text);
        break;
      }
      // A lazy entry without that jump (the branch-protected PLT) pushes the
      // index of its relocation.
      for (uint64_t k = at; !named && jumpSlots && std::strcmp(sectionName, ".plt") == 0 && k + 5 <= at + entry; ++k) {
        if (code[k] != 0x68) continue;
        uint32_t which;
        std::memcpy(&which, code + k + 1, 4);
        size_t relaSize;
        const auto* rela = reinterpret_cast<const Elf64_Rela*>(image.SectionData(jumpSlots, &relaSize));
        if (rela && which < relaSize / sizeof(Elf64_Rela)) {
          Slot slot{rela[which].r_offset, uint32_t(ELF64_R_SYM(rela[which].r_info)), uint64_t(rela[which].r_addend)};
          if (ELF64_R_TYPE(rela[which].r_info) == R_X86_64_IRELATIVE) slot.symbol = 0;
          named = nameOf(slot, text, sizeof text);
        }
        break;
      }
      if (named && Add(module.bias + s->sh_addr + at, skMap, text, 0, entry)) ++added;
    }
  }
  munmap(memory, bytes);
  LogLoaded("PLT stubs", added, *this);
  return added;
}

int SymModule::LoadSymbolTable(const ZModuleInfo& module) { return LoadSymbolTable(module, module.image, nullptr); }

int SymModule::LoadDebugSymbols(const ZModuleInfo& module) {
  if (module.image.SymbolCount(module.image.FindSection(SHT_SYMTAB)) >= 2) return 0;
  int added = 0;
  HeldElf mini;
  if (LoadMiniDebugInfo(module.image, mini)) added += LoadSymbolTable(module, mini.Image(), "MiniDebugInfo");
  mini.Release();
  HeldElf debug;
  char path[kSymbolNameSize * 4];
  if (LoadDebugFile(module, debug, path, sizeof path)) added += LoadSymbolTable(module, debug.Image(), path);
  return added;
}

int SymModule::LoadSymbolTable(const ZModuleInfo& module, const ElfImage& image, const char* from) {
  unsigned symtab = image.FindSection(SHT_SYMTAB);
  int added = 0;
  for (unsigned i = 1, count = image.SymbolCount(symtab); i < count; ++i) {
    const Elf64_Sym* sym = image.Symbol(symtab, i);
    unsigned type = ELF64_ST_TYPE(sym->st_info);
    if (sym->st_shndx == SHN_UNDEF || sym->st_shndx >= SHN_LORESERVE || !sym->st_value) continue;
    bool code = type == STT_FUNC || type == STT_GNU_IFUNC || type == STT_OBJECT;
    // Untyped labels count only in code (hand-written assembly); anything in
    // a section that is not loaded (link warnings, notes) has no address.
    const Elf64_Shdr* s = image.Section(sym->st_shndx);
    if (type == STT_NOTYPE) code = s && (s->sh_flags & SHF_EXECINSTR);
    if (!code || !s || !(s->sh_flags & SHF_ALLOC)) continue;
    const char* name = image.SymbolName(symtab, *sym);
    if (!name || !*name) continue;
    char text[kSymbolNameSize];
    Demangle(name, text, sizeof text);
    if (Add(module.bias + sym->st_value, skMap, text, 0, sym->st_size)) ++added;
  }
  if (from && added)
    LogMessage("Loaded %6d symbols for %016lX [%s] from %s", added, hModule, fileName, from);
  else
    LogLoaded("symbols", added, *this);
  return added;
}

int SymModule::LoadMapFile(const ZModuleInfo& module) {
  char mapPath[kSymbolNameSize];
  StrCopy(mapPath, module.path, sizeof mapPath);
  SetExtension(mapPath, "map", '/', sizeof mapPath);
  // Installed, a stripped program's map is not beside it in PREFIX/bin but in
  // PREFIX/lib/NAME/NAME.map.
  if (access(mapPath, R_OK) != 0) {
    const char* name = FileNameOf(module.path);
    const size_t folder = size_t(name - module.path);
    if (folder >= 5 && folder < sizeof mapPath && std::strncmp(name - 5, "/bin/", 5) == 0) {
      StrCopy(mapPath, module.path, int(folder - 3));  // PREFIX/
      StrAppend(mapPath, "lib/", sizeof mapPath);
      StrAppend(mapPath, name, sizeof mapPath);
      StrAppend(mapPath, "/", sizeof mapPath);
      StrAppend(mapPath, name, sizeof mapPath);
      SetExtension(mapPath, "map", '/', sizeof mapPath);
    }
  }
  return LoadMapFile(mapPath, &module);
}

int SymModule::LoadMapFile(const char* mapPath, const ZModuleInfo* module) {
  int fd = open(mapPath, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  // One map file at a time; the buffers are too large for a signal stack.
  static LineReader reader;
  static char line[kMapLineSize];
  reader.Reset(fd);
  const int before = Count();
  const Arena::Mark mark = g_arena.Position();
  MapMismatch mismatch;
  MapParser parser(*this, module ? &module->image : nullptr, mismatch);
  while (reader.Next(line, sizeof line)) {
    if (line[0]) parser.Line(line, sizeof line);
  }
  close(fd);
  if (module && !mismatch.what) {
    // A map from another build of the module puts its symbols where the
    // module has other code: a name the module gives elsewhere betrays it.
    OwnNames own(*module);
    for (int i = before; i < Count() && !mismatch.what; ++i)
      if (own.Check((*this)[i].address, (*this)[i].name) < 0) mismatch.Note("symbol", (*this)[i].name);
  }
  if (mismatch.what) {
    LogMessage("Map file %s does not match [%s] at %s %s; its symbols are left out", mapPath, fileName,
               mismatch.what, mismatch.name);
    Truncate(before);
    g_arena.Rewind(mark);
    return 0;
  }
  LogLoaded("symbols", parser.Added(), *this);
  return parser.Added();
}

// ---- lookups

const Symbol* SymbolAtHandle(uintptr_t hModule, uintptr_t address, uint32_t options) {
  SymModule* table = hModule ? FindTable(hModule, 0) : nullptr;
  if (!table) {
    const ZModuleInfo* module = ModuleByHandle(hModule);
    if (module) table = FindTable(module->hModule, 0);
    if (!table) table = NewTable(module, options);
  }
  return table ? table->Find(address) : nullptr;
}

const Symbol* BuiltSymbolAt(uintptr_t hModule, uintptr_t address) {
  SymModule* table = hModule ? FindTable(hModule, 0) : nullptr;
  return table ? table->Find(address) : nullptr;
}

SymbolMatch MatchAtHandle(uintptr_t hModule, uintptr_t address, uint32_t options) {
  SymModule* table = hModule ? FindTable(hModule, 0) : nullptr;
  if (!table) {
    const ZModuleInfo* module = ModuleByHandle(hModule);
    if (module) table = FindTable(module->hModule, 0);
    if (!table) table = NewTable(module, options);
  }
  return table ? table->Match(address) : SymbolMatch{};
}

bool BuiltSymbolTable(uintptr_t hModule) { return hModule && FindTable(hModule, 0); }

SymbolMatch BuiltMatchAt(uintptr_t hModule, uintptr_t address) {
  SymModule* table = hModule ? FindTable(hModule, 0) : nullptr;
  return table ? table->Match(address) : SymbolMatch{};
}

SymbolMatch MatchAt(uintptr_t address) {
  const ZModuleInfo* module = ModuleOfAddress(address);
  if (!module) return {};
  SymModule* table = FindTable(0, module->loadBase);
  if (!table) table = NewTable(module, 0);
  return table ? table->Match(address) : SymbolMatch{};
}

void MatchName(const SymbolMatch& match, uintptr_t address, uintptr_t loadBase, char* name, int size,
               uint64_t& offset) {
  if (!name || size <= 0) return;
  if (!match.symbol) {
    StrCopy(name, "<unknown>", size);
    offset = address - loadBase;
    return;
  }
  name[0] = 0;
  if (!match.exact) StrCopy(name, "~", size);
  StrAppend(name, match.symbol->name, size);
  offset = address - match.symbol->address;
}

const Symbol* SymbolAt(uintptr_t address) {
  const ZModuleInfo* module = ModuleOfAddress(address);
  if (!module) return nullptr;
  SymModule* table = FindTable(0, module->loadBase);
  if (!table) table = NewTable(module, 0);
  return table ? table->Find(address) : nullptr;
}

int PreloadSymbols(uint32_t options) {
  int built = 0;
  RefreshModules();
  for (int i = 0; i < ModuleCount(); ++i) {
    const ZModuleInfo* module = ModuleAt(i);
    if (FindTable(module->hModule, 0)) continue;
    if (NewTable(module, options)) ++built;
  }
  return built;
}

int Demangle(const char* src, char* dst, int capacity) {
  if (!src || !dst || capacity <= 0) return 0;
  static char copy[kDemangleSize];
  StrCopy(copy, src, sizeof copy);
  // Only names of the C++ ABI are mangled; anything else (a plain C name, a
  // name already readable) would otherwise be read as a type code.
  if (copy[0] == '_' && copy[1] == 'Z') {
    // The mangled name ends at a symbol version ("@@GLIBCXX_3.4") or a blank
    // (further columns of a map file line); that rest is kept as it is.
    char* rest = copy + std::strcspn(copy, "@ \t");
    char saved = *rest;
    *rest = 0;
    int status = -1;
    char* readable = abi::__cxa_demangle(copy, nullptr, nullptr, &status);
    *rest = saved;
    if (readable && status == 0) {
      StrCopy(dst, readable, capacity);
      StrAppend(dst, rest, capacity);
      std::free(readable);
      return 1;
    }
    std::free(readable);
  }
  StrCopy(dst, copy, capacity);
  return 0;
}

// ---- SymDisasm

SymDisasm::SymDisasm() { options = uaoSizeKeywords | uaoHexSuffix | uaoMode64; }

int SymDisasm::DecodeNext() {
  reference[0] = 0;
  referenceLength = 0;
  length = 0;
  uint64_t here = CurrentAddress();
  marker = here < target ? '-' : here == target ? '>' : '+';
  return Decode();
}

namespace {

// Appends to a fixed text, cutting at its end.
class TextOut {
 public:
  TextOut(char* buffer, int size) : buffer_(buffer), size_(size) { buffer_[0] = 0; }
  void Put(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (length_ >= size_ - 1) return;
    va_list args;
    va_start(args, format);
    int n = SafeFormatV(buffer_ + length_, size_ - length_, format, args);
    va_end(args);
    if (n > 0) length_ = std::min(length_ + n, size_ - 1);
  }
  int Length() const { return length_; }

 private:
  char* buffer_;
  int size_;
  int length_ = 0;
};

bool IsPrintable(uint8_t c) { return c >= 0x20 && c <= 0xFE; }

}  // namespace

void SymDisasm::Reference(uint64_t& value, char& sign, int size) {
  (void)size;
  if (referenceLength || (flags & uafBaseIndex)) return;
  uint64_t here = CurrentAddress();
  uint64_t address = sign == '+' ? here + value : sign == '-' ? here - value : value;
  const char* arrow = address >= here ? kArrowDown : kArrowUp;
  TextOut out(reference, sizeof reference);

  if (flags & (uafArithmetic | uafMulDiv | uafLogic | uafCompare)) {
    // A constant of a calculation: show it in decimal and as characters too.
    auto v = uint32_t(value);
    if (sign) out.Put("%c", sign);
    out.Put("%lld \"", (long long)(int64_t(value)));
    for (int i = 0; i < 4; ++i) {
      auto c = uint8_t(v >> (8 * i));
      out.Put("%c", c < 0x20 || c >= 0x7F ? '.' : char(c));
    }
    out.Put("\"");
  } else if (flags & uafAddress) {
    const SymbolMatch match = MatchAt(uintptr_t(address));
    const Symbol* sym = match.symbol;
    out.Put("%s", arrow);
    if (flags & uafDirect) {
      out.Put("%s", NumberText(address - here, ' ', true));
      value = address;
      sign = 0;
    } else {
      out.Put("%016lX", uintptr_t(address));
    }
    if (sym) {
      out.Put(" %s::%s%s", sym->module->fileName, match.exact ? "" : "~", sym->name);
      if (sym->address != address) out.Put("%s", NumberText(address - sym->address, '+', true));
    }
  } else if (!sign && (((flags & uafDisplacement) && !(flags & uafBaseIndex)) || (flags & uafData))) {
    const Symbol* sym = SymbolAt(uintptr_t(address));
    uint8_t bytes[16];
    int readable = 0;
    if (IsReadable(reinterpret_cast<const void*>(address), 1)) {
      const auto* at = reinterpret_cast<const uint8_t*>(address);
      bool whole = platform::ProbeReadable(at, sizeof bytes);
      for (; readable < 16 && (whole || platform::ProbeReadable(at + readable, 1)); ++readable)
        CopyForeign(bytes + readable, address + uintptr_t(readable), 1);
    }
    int text = 0;
    while (text < readable && bytes[text] && (IsPrintable(bytes[text]) || bytes[text] == '\t' ||
                                               bytes[text] == '\r' || bytes[text] == '\n'))
      ++text;
    bool isText = text > 0 && (text == 16 || (text < readable && bytes[text] == 0));
    if (sym && sym->address == address) {
      out.Put("%s%s %s::%s", arrow, NumberText(address - here, ' ', true), sym->module->fileName, sym->name);
    } else if (isText) {
      out.Put("\"");
      for (int i = 0; i < text && i < 15; ++i) {
        switch (bytes[i]) {
          case '\t': out.Put("\\t"); break;
          case '\r': out.Put("\\r"); break;
          case '\n': out.Put("\\n"); break;
          case '"': out.Put("\\\""); break;
          case '\\': out.Put("\\\\"); break;
          default: out.Put("%c", char(bytes[i]));
        }
      }
      out.Put("\"");
    } else if (readable) {
      out.Put("%s", arrow);
      for (int i = 0; i < 16; ++i) i < readable ? out.Put(" %02X", bytes[i]) : out.Put("   ");
      out.Put(" ");
      for (int i = 0; i < 16; ++i)
        out.Put("%c", i < readable && bytes[i] >= 0x20 && bytes[i] < 0x7F ? char(bytes[i]) : '.');
    }
  }
  referenceLength = out.Length();
}

namespace {

// The listing's line buffer: sent to the sink at each line break or when full.
class ListingLine {
 public:
  explicit ListingLine(PrintfSink sink) : sink_(sink) {}
  void Put(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char piece[kSize];
    va_list args;
    va_start(args, format);
    SafeFormatV(piece, sizeof piece, format, args);
    va_end(args);
    for (const char* p = piece; *p; ++p) {
      if (*p == '\n') {
        Flush();
        continue;
      }
      if (length_ == kSize - 1) Flush();
      text_[length_++] = *p;
    }
  }

 private:
  static constexpr int kSize = 500;
  void Flush() {
    text_[length_] = 0;
    sink_("%s\n", text_);
    length_ = 0;
  }
  PrintfSink sink_;
  char text_[kSize];
  int length_ = 0;
};

bool SymbolStartsAt(uint64_t address) {
  const Symbol* sym = SymbolAt(uintptr_t(address));
  return sym && sym->address == address;
}

}  // namespace

int PrintListing(PrintfSink sink, SymDisasm& disasm) {
  if (!sink) return 0;
  ListingLine line(sink);
  while (disasm.DecodeNext()) {
    uint64_t address = disasm.CurrentAddress();
    const Symbol* sym = SymbolAt(uintptr_t(address));
    if (sym && sym->address == address) line.Put(";\n;; %s::%s\n;\n", sym->module->fileName, sym->name);
    line.Put("%c%016lX", disasm.marker, uintptr_t(address));

    // A run of one repeated byte (padding, filler) folds into one line.
    uint8_t first = disasm.bytes[0];
    bool uniform = disasm.length <= sizeof disasm.bytes;
    for (uint32_t i = 1; uniform && i < disasm.length; ++i) uniform = disasm.bytes[i] == first;
    if (uniform) {
      int run = int(disasm.length), extra = 0;
      for (;;) {
        if (SymbolStartsAt(address + uint64_t(run))) break;
        bool end = false;
        uint8_t b = disasm.ReadByte(end);
        if (end) break;
        if (b != first) {
          disasm.UnreadByte();
          break;
        }
        ++run;
        ++extra;
      }
      if (run > 2 || first == 0x90) {
        line.Put("%*c%-7s %02Xh dup (%d)\n", 30, ' ', "db", first, run);
        continue;
      }
      for (int i = 0; i < extra; ++i) disasm.UnreadByte();
    }

    for (uint32_t i = 0; i < 10; ++i)
      i < disasm.length && i < sizeof disasm.bytes ? line.Put(" %02X", disasm.bytes[i]) : line.Put("   ");
    char text[3 * UnassembeInfo::kTextSize + 16];
    disasm.InstructionText(text, sizeof text);
    if (disasm.referenceLength)
      line.Put("%-30s ;%s\n", text, disasm.reference);
    else
      line.Put("%s\n", text);
  }
  return 1;
}

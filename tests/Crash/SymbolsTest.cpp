#include "Symbols.h"

#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "DebugInfo.h"
#include "Modules.h"
#include "LogCapture.h"
#include "PLog.h"

extern "C" int fixture_b_value(int x);
extern "C" int fixture_a_parse(const char* text);
namespace fixture {
int Twice(int x);
}

// A function with call-frame information but no size, padded to 32 bytes.
asm(R"(
  .text
  .p2align 5
  .globl crashtest_unsized
  .type crashtest_unsized, @function
crashtest_unsized:
  .cfi_startproc
  nop
  nop
  ret
  .cfi_endproc
  .p2align 5
)");
extern "C" void crashtest_unsized();

namespace crashtest {

__attribute__((noipa)) int MapVisible(int x) { return x * 7 + 1; }
int g_counter = 3;

}  // namespace crashtest

namespace {

__attribute__((noipa)) int LocalOnly(int x) { return x - 2; }

const char* const kGreeting = "Hello, listing\n";
const uint8_t kBinary[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                             17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

constexpr uint32_t kAllSources = kSymLoadImports | kSymLoadExports | kSymLoadLocals;

// Every table of the process gets all its sources before the first lookup
// could build one without them.
class TablesEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    SetLogPath("");
    PreloadSymbols(kAllSources);
  }
};
[[maybe_unused]] testing::Environment* const g_tables = testing::AddGlobalTestEnvironment(new TablesEnvironment);

template <typename T>
uintptr_t AddressOf(T* p) {
  return reinterpret_cast<uintptr_t>(p);
}

std::string SelfName() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  buf[n > 0 ? n : 0] = 0;
  return std::strrchr(buf, '/') + 1;
}


using Entries = std::vector<std::pair<uintptr_t, std::string>>;

Entries Contents(const SymArray& table) {
  Entries entries;
  for (int i = 0; i < table.Count(); ++i) entries.emplace_back(table[i].address, table[i].name);
  return entries;
}

std::string Fixture(const char* name) { return std::string(CRASH_FIXTURE_DIR) + "/" + name; }

// ---- demangling

TEST(Demangle, TurnsMangledNamesReadableAndLeavesOthers) {
  struct Case {
    const char* source;
    int capacity;
    int result;
    const char* expected;
  } cases[] = {
      {"_ZN9crashtest10MapVisibleEi", 261, 1, "crashtest::MapVisible(int)"},
      {"_ZNSt6vectorIiSaIiEE9push_backERKi", 261, 1, "std::vector<int, std::allocator<int> >::push_back(int const&)"},
      {"_ZdlPvm@@CXXABI_1.3.9", 261, 1, "operator delete(void*, unsigned long)@@CXXABI_1.3.9"},
      {"_ZN9crashtest10MapVisibleEi", 11, 1, "crashtest:"},
      {"main", 261, 0, "main"},
      {"i", 261, 0, "i"},  // a type code, not a symbol
      {"_Zgarbage", 261, 0, "_Zgarbage"},
      {"_Zgarbage", 4, 0, "_Zg"},
      {"", 261, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    char out[300];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(Demangle(c.source, out, c.capacity), c.result);
    EXPECT_STREQ(out, c.expected);
  }
  char inPlace[261] = "_ZN3app5CountEv";
  EXPECT_EQ(Demangle(inPlace, inPlace, sizeof inPlace), 1);
  EXPECT_STREQ(inPlace, "app::Count()");
  EXPECT_EQ(Demangle(nullptr, inPlace, sizeof inPlace), 0);
}

// ---- the table itself

TEST(SymArray, SortsDropsRepeatsAndFindsTheSymbolAtOrBelow) {
  SymModule table;
  std::string longName(300, 'n');
  std::string keptName = longName.substr(0, 260);
  for (auto [address, name] : std::vector<std::pair<uintptr_t, const char*>>{
           {0x3000, "d"}, {0x2000, "c"}, {0x1000, "a"}, {0x2000, "b"}, {0x2000, "b"}, {0x4000, longName.c_str()}})
    ASSERT_TRUE(table.Add(address, skMap, name));
  table.Sort();
  ASSERT_EQ(table.Count(), 5);
  for (int i = 0; i < table.Count(); ++i) {
    EXPECT_EQ(table[i].index, uint32_t(i));
    EXPECT_EQ(table[i].module, &table);
  }
  EXPECT_EQ(std::strlen(table[4].name), 260u);

  struct Case {
    uintptr_t address;
    const char* name;  // null: none
  } cases[] = {
      {0x0FFF, nullptr}, {0x1000, "a"}, {0x1FFF, "a"}, {0x2000, "b"}, {0x2ABC, "b"}, {0x3000, "d"},
      {~uintptr_t(0), keptName.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const Symbol* s = table.Find(c.address);
    if (!c.name) {
      EXPECT_EQ(s, nullptr);
      continue;
    }
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->name, c.name);
  }
}

TEST(SymArray, GrowsPastItsFirstRoom) {
  SymModule table;
  for (int i = 0; i < 12000; ++i) ASSERT_TRUE(table.Add(uintptr_t(100000 - i * 8), skExport, "x"));
  table.Sort();
  ASSERT_EQ(table.Count(), 12000);
  EXPECT_EQ(table[0].address, uintptr_t(100000 - 11999 * 8));
  EXPECT_EQ(table.Find(100000)->index, 11999u);
}

// ---- map files

TEST(MapFile, GnuLdMapGivesItsSymbolsOnly) {
  SymModule table;
  table.loadBase = 0x7f0000000000;
  ASSERT_EQ(table.LoadMapFile(Fixture("gnu-ld.map").c_str()), 8);
  table.Sort();
  uintptr_t base = table.loadBase;
  Entries expected = {
      {base + 0x1030, "printf@@GLIBC_2.2.5"},
      {base + 0x1040, "operator new(unsigned long)@@GLIBCXX_3.4"},
      {base + 0x10a0, "main"},
      {base + 0x1120, "_start"},
      {base + 0x1220, "app::Parse(char const*, int)"},
      {base + 0x1250, "app::Count()"},
      {base + 0x1280, "std::vector<int, std::allocator<int> >::push_back(int const&)"},
      {base + 0x4010, "app::g_total"},
  };
  EXPECT_EQ(Contents(table), expected);
}

TEST(MapFile, GnuAddressesAreRelativeToTheLinkedBase) {
  SymModule table;
  table.loadBase = 0x500000;
  table.bases[0] = 0x400000;  // linked for a fixed address
  table.LoadMapFile(Fixture("gnu-ld.map").c_str());
  table.Sort();
  ASSERT_GT(table.Count(), 0);
  EXPECT_EQ(table[0].address, uintptr_t(0x100000 + 0x1030));
}

TEST(MapFile, PublicsBySegmentAndOffset) {
  SymModule table;
  table.loadBase = 0x10000000;
  table.bases[1] = 0x1000;
  table.bases[2] = 0x5000;
  table.bases[0x13] = 0x9000;
  EXPECT_EQ(table.LoadMapFile(Fixture("publics.map").c_str()), 4);
  table.Sort();
  Entries expected = {
      {0x10000000 + 0x1000 + 0x123, "Foo"},
      {0x10000000 + 0x1000 + 0x200, "_Bar@8"},
      {0x10000000 + 0x5000 + 0x10, "app::Count()"},
      {0x10000000 + 0x9000 + 0x20, "Last"},
  };
  EXPECT_EQ(Contents(table), expected);

  SymModule absolute;
  absolute.loadBase = 0x10000000;
  absolute.bases[0] = 0x400000;
  absolute.bases[1] = 0x1000;
  EXPECT_EQ(absolute.LoadMapFile(Fixture("publics-absolute.map").c_str()), 2);
  absolute.Sort();
  expected = {{0x10000000 - 0x400000 + 0x401123, "Foo"}, {0x10000000 - 0x400000 + 0x402010, "Data"}};
  EXPECT_EQ(Contents(absolute), expected);
}

TEST(MapFile, MissingFileAddsNothing) {
  SymModule table;
  EXPECT_EQ(table.LoadMapFile(Fixture("no-such.map").c_str()), 0);
  EXPECT_EQ(table.Count(), 0);
}

// ---- the sources of a real module

struct Expect {
  const char* what;
  uintptr_t address;
  const char* name;
  uint32_t kind;
  uint64_t offset;
};

void ExpectSymbols(const SymArray& table, std::initializer_list<Expect> cases) {
  for (const Expect& c : cases) {
    SCOPED_TRACE(c.what);
    const Symbol* s = table.Find(c.address);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->name, c.name);
    EXPECT_EQ(s->kind, c.kind);
    EXPECT_EQ(c.address - s->address, c.offset);
  }
}

TEST(ModuleSymbols, OwnSymbolTableNamesLocalsAndData) {
  const ZModuleInfo* exe = ModuleByHandle(0);
  ASSERT_NE(exe, nullptr);
  SymModule table;
  table.SetModule(*exe);
  EXPECT_EQ(table.hModule, exe->hModule);
  EXPECT_EQ(table.fileName, SelfName());
  ASSERT_GT(table.LoadSymbolTable(*exe), 0);
  table.Sort();
  ExpectSymbols(table, {
                           {"global function", AddressOf(&crashtest::MapVisible) + 2, "crashtest::MapVisible(int)", skMap, 2},
                           {"local function", AddressOf(&LocalOnly), "(anonymous namespace)::LocalOnly(int)", skMap, 0},
                           {"global data", AddressOf(&crashtest::g_counter), "crashtest::g_counter", skMap, 0},
                       });
}

TEST(ModuleSymbols, OwnGnuMapFileBesideTheBinary) {
  const ZModuleInfo* exe = ModuleByHandle(0);
  ASSERT_NE(exe, nullptr);
  SymModule table;
  table.SetModule(*exe);
  ASSERT_GT(table.LoadMapFile(*exe), 0);
  table.Sort();
  ExpectSymbols(table, {
                           {"function", AddressOf(&crashtest::MapVisible), "crashtest::MapVisible(int)", skMap, 0},
                           {"data", AddressOf(&crashtest::g_counter), "crashtest::g_counter", skMap, 0},
                       });
  // Local functions are not in a linker map.
  const Symbol* s = table.Find(AddressOf(&LocalOnly));
  ASSERT_NE(s, nullptr);
  EXPECT_STRNE(s->name, "(anonymous namespace)::LocalOnly(int)");
}

TEST(ModuleSymbols, SharedLibraryExports) {
  const ZModuleInfo* a = ModuleOfAddress(AddressOf(&fixture::Twice));
  ASSERT_NE(a, nullptr);
  SymModule table;
  LogCapture log;
  table.Build(*a, kSymLoadExports);
  EXPECT_TRUE(std::regex_search(LogCapture::Text(), std::regex("Loaded +[0-9]+ exports for [0-9A-F]{16} \\[libcrash_fixture_a.so\\]")))
      << LogCapture::Text();
  ExpectSymbols(table, {
                           {"C++ function", AddressOf(&fixture::Twice) + 1, "fixture::Twice(int)", skExport, 1},
                           {"C function", AddressOf(&fixture_a_parse), "fixture_a_parse", skExport, 0},
                       });
  for (int i = 0; i < table.Count(); ++i) EXPECT_EQ(table[i].kind, uint32_t(skExport));
}

// The file that provides a function in this process (the sanitizers put
// their own in front of the C library's).
std::string ProviderOf(uintptr_t address) {
  const ZModuleInfo* m = ModuleOfAddress(address);
  if (!m) return "?";
  const char* soname = m->image.SoName();
  return soname ? soname : std::strrchr(m->path, '/') + 1;
}

TEST(ModuleSymbols, SharedLibraryImportsNameTheirProvider) {
  const ZModuleInfo* a = ModuleOfAddress(AddressOf(&fixture::Twice));
  ASSERT_NE(a, nullptr);
  SymModule table;
  table.Build(*a, kSymLoadImports);
  std::string strtolName = ProviderOf(AddressOf(&std::strtol)) + "::strtol";
  std::string qsortName = ProviderOf(AddressOf(&std::qsort)) + "::qsort";
  ExpectSymbols(table, {
                           {"versioned", AddressOf(&std::strtol), strtolName.c_str(), skImport, 0},
                           {"versioned too", AddressOf(&std::qsort), qsortName.c_str(), skImport, 0},
                           {"unversioned", AddressOf(&fixture_b_value), "libcrash_fixture_b.so::fixture_b_value", skImport, 0},
                       });
  EXPECT_EQ(table.Find(AddressOf(&std::strtol))->prefixLength, strtolName.size() - std::strlen("strtol"));
  // Nothing of the library's own: its code is named only by imports below it.
  const Symbol* own = table.Find(AddressOf(&fixture::Twice));
  EXPECT_TRUE(!own || own->kind == skImport);
}

TEST(ModuleSymbols, ProcessTablesAreFoundByHandleAndByAddress) {
  const Symbol* s = SymbolAtHandle(0, AddressOf(&crashtest::MapVisible) + 4, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->name, "crashtest::MapVisible(int)");
  EXPECT_EQ(s->module->fileName, SelfName());
  EXPECT_EQ(SymbolAt(AddressOf(&crashtest::MapVisible) + 4), s);

  const ZModuleInfo* a = ModuleOfAddress(AddressOf(&fixture::Twice));
  ASSERT_NE(a, nullptr);
  s = SymbolAtHandle(a->hModule, AddressOf(&fixture::Twice), 0);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->name, "fixture::Twice(int)");
  EXPECT_STREQ(s->module->fileName, "libcrash_fixture_a.so");
  EXPECT_EQ(SymbolAt(AddressOf(&fixture::Twice)), s);

  int local = 0;
  EXPECT_EQ(SymbolAt(AddressOf(&local)), nullptr);
  EXPECT_EQ(PreloadSymbols(kAllSources), 0);  // all built already
}

// ---- bounds

int IndexOf(const SymArray& table, const char* name) {
  for (int i = 0; i < table.Count(); ++i)
    if (std::strcmp(table[i].name, name) == 0) return i;
  return -1;
}

TEST(SymArray, BoundsDecideWhatHoldsAnAddress) {
  SymModule table;
  // A code section from 0x1000 to 0x3000, a data section from 0x3000.
  struct Entry {
    uintptr_t address;
    const char* name;
    uint64_t size;
    uintptr_t limit;
    uint32_t kind;
  } entries[] = {
      {0x1000, "sized", 0x100, 0x3000, skExport},   {0x1200, "unsized", 0, 0x3000, skMap},
      {0x1400, "outer", 0x400, 0x3000, skMap},      {0x1500, "inner", 0x10, 0x3000, skMap},
      {0x2000, "last", 0, 0x3000, skMap},           {0x2800, "libc.so.6::strtol", 0, 0, skImport},
      {0x3000, "data", 8, 0x4000, skMap},
  };
  for (const Entry& e : entries) ASSERT_TRUE(table.Add(e.address, e.kind, e.name));
  table.Sort();
  for (const Entry& e : entries) table.SetBounds(IndexOf(table, e.name), e.size, e.limit);

  struct Case {
    uintptr_t address;
    const char* name;  // null: none
    bool exact;
  } cases[] = {
      {0x0FFF, nullptr, false}, {0x1000, "sized", true},    {0x10FF, "sized", true},
      // Past the end of a sized symbol, with nothing unsized in between: none.
      {0x1100, nullptr, false}, {0x1250, "unsized", false}, {0x1450, "outer", true},
      {0x1505, "inner", true},  {0x1520, "outer", true},
      // A sized symbol lies between the unsized one and the address.
      {0x1900, nullptr, false}, {0x2100, "last", false},
      // An import names code of another module, never this one's.
      {0x2900, "last", false},  {0x3004, "data", true},     {0x3010, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    SymbolMatch m = table.Match(c.address);
    if (!c.name) {
      EXPECT_EQ(m.symbol, nullptr) << m.symbol->name;
      continue;
    }
    ASSERT_NE(m.symbol, nullptr);
    EXPECT_STREQ(m.symbol->name, c.name);
    EXPECT_EQ(m.exact, c.exact);
  }

  // What a report shows for each.
  char name[kSymbolNameSize];
  uint64_t offset = 0;
  MatchName(table.Match(0x1450), 0x1450, 0x400, name, sizeof name, offset);
  EXPECT_STREQ(name, "outer");
  EXPECT_EQ(offset, 0x50u);
  MatchName(table.Match(0x2100), 0x2100, 0x400, name, sizeof name, offset);
  EXPECT_STREQ(name, "~last");
  EXPECT_EQ(offset, 0x100u);
  MatchName(table.Match(0x1900), 0x1900, 0x400, name, sizeof name, offset);
  EXPECT_STREQ(name, "<unknown>");
  EXPECT_EQ(offset, 0x1500u);
}

TEST(ModuleSymbols, SymbolsAreBoundedBySizeAndCallFrameInformation) {
  const ZModuleInfo* exe = ModuleByHandle(0);
  ASSERT_NE(exe, nullptr);
  SymModule table;
  table.Build(*exe, kAllSources);
  const uintptr_t unsized = AddressOf(&crashtest_unsized);
  // Its frame description covers its three bytes.
  uint64_t start = 0, end = 0;
  ASSERT_TRUE(exe->image.FunctionExtent(unsized - exe->bias, &start, &end));
  EXPECT_EQ(start, unsized - exe->bias);
  EXPECT_EQ(end - start, 3u);
  SymbolMatch m = table.Match(unsized + 2);
  ASSERT_NE(m.symbol, nullptr);
  EXPECT_STREQ(m.symbol->name, "crashtest_unsized");
  EXPECT_TRUE(m.exact);
  // The padding after it belongs to no function.
  m = table.Match(unsized + 8);
  EXPECT_FALSE(m.exact) << m.symbol->name;
  // A compiled function: its size, which its frame description agrees with.
  const uintptr_t visible = AddressOf(&crashtest::MapVisible);
  m = table.Match(visible + 1);
  ASSERT_NE(m.symbol, nullptr);
  EXPECT_TRUE(m.exact);
  EXPECT_STREQ(m.symbol->name, "crashtest::MapVisible(int)");
  ASSERT_TRUE(exe->image.FunctionExtent(visible - exe->bias, &start, &end));
  EXPECT_EQ(start, visible - exe->bias);
  EXPECT_EQ(end - start, m.symbol->size);
  EXPECT_FALSE(table.Match(visible + m.symbol->size).symbol == m.symbol && table.Match(visible + m.symbol->size).exact);
}

// The output of a command, or "" when it cannot run.
std::string CommandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

TEST(ModuleSymbols, PltStubsAreNamedAfterTheirTargetAndNeverTakeAnImport) {
  const ZModuleInfo* a = ModuleOfAddress(AddressOf(&fixture::Twice));
  ASSERT_NE(a, nullptr);
  const std::string listing = CommandOutput("objdump -d -C -j .plt -j .plt.sec -j .plt.got '" + std::string(a->path) + "' 2>/dev/null");
  if (listing.empty()) GTEST_SKIP() << "objdump is not installed";
  SymModule table;
  table.Build(*a, kAllSources);
  // "0000000000001030 <strtol@plt>:"
  std::regex label("\n([0-9a-f]{16}) <([^>]+@plt)>:");
  int stubs = 0;
  for (auto it = std::sregex_iterator(listing.begin(), listing.end(), label); it != std::sregex_iterator(); ++it) {
    const uintptr_t address = a->bias + std::stoull((*it)[1].str(), nullptr, 16);
    SCOPED_TRACE((*it)[2].str());
    SymbolMatch m = table.Match(address + 1);
    ASSERT_NE(m.symbol, nullptr);
    EXPECT_TRUE(m.exact);
    EXPECT_EQ(std::string(m.symbol->name), (*it)[2].str());
    ++stubs;
  }
  EXPECT_GE(stubs, 3) << listing;  // strtol, qsort, fixture_b_value at least
  EXPECT_NE(listing.find("<strtol@plt>"), std::string::npos);
  // Nothing from .init to the end of the stubs names another module's code.
  for (const char* name : {".init", ".plt", ".plt.sec", ".plt.got"}) {
    const Elf64_Shdr* s = a->image.Section(a->image.FindSection(name));
    if (!s) continue;
    for (uint64_t at = 0; at < s->sh_size; ++at) {
      SymbolMatch m = table.Match(a->bias + s->sh_addr + at);
      if (!m.symbol) continue;
      EXPECT_NE(m.symbol->kind, uint32_t(skImport)) << name << "+" << at << " " << m.symbol->name;
    }
  }
}

// The build ID of a file, as readelf shows it; "" without one.
std::string BuildIdOf(const std::string& path) {
  std::smatch m;
  const std::string notes = CommandOutput("readelf -n '" + path + "' 2>/dev/null");
  return std::regex_search(notes, m, std::regex("Build ID: ([0-9a-f]+)")) ? m[1].str() : "";
}

// A folder removed at the end.
class Folder {
 public:
  Folder() {
    char name[] = "/tmp/symbols-debug-XXXXXX";
    path_ = mkdtemp(name) ? name : "";
  }
  ~Folder() { std::filesystem::remove_all(path_); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Local functions of a stripped library, named from its MiniDebugInfo or a
// separate debug file found by its debug link or its build ID; a debug file
// of another build names nothing.
TEST(ModuleSymbols, StrippedLibrariesTakeTheirSymbolsFromMiniDebugInfoAndDebugFiles) {
  const std::string base = std::string(CRASH_FIXTURE_E).substr(0, std::strlen(CRASH_FIXTURE_E) - 3);
  const std::string bare = base + ".bare.so", linked = base + ".linked.so", mini = base + ".mini.so";
  const std::string id = BuildIdOf(bare);
  if (id.size() < 4) GTEST_SKIP() << "readelf is not installed or the fixture has no build ID";
  Folder root, wrongRoot, copies;
  // The debug folder with the library's debug file under its build ID, and
  // one with another library's file there.
  for (const auto& [folder, file] : {std::pair<std::string, std::string>{root.Path(), base + ".debug"},
                                     {wrongRoot.Path(), std::string(CRASH_FIXTURE_D)}}) {
    std::filesystem::create_directories(folder + "/.build-id/" + id.substr(0, 2));
    std::filesystem::copy_file(file, folder + "/.build-id/" + id.substr(0, 2) + "/" + id.substr(2) + ".debug");
  }
  // The linked build beside a debug file of another build under its link's name.
  const std::string wronglyLinked = copies.Path() + "/" + std::filesystem::path(linked).filename().string();
  std::filesystem::copy_file(linked, wronglyLinked);
  std::filesystem::create_directories(copies.Path() + "/.debug");
  std::filesystem::copy_file(CRASH_FIXTURE_D, copies.Path() + "/.debug/" +
                                                  std::filesystem::path(linked).filename().string() + ".debug");

  struct Case {
    const char* what;
    std::string library;
    std::string folder;
    bool named;
    const char* source;  // what the log line names
  } cases[] = {
      {"its own symbol table", CRASH_FIXTURE_E, "", true, nullptr},
      {"MiniDebugInfo", mini, "", true, "from MiniDebugInfo"},
      {"debug link to .debug beside it", linked, "/nonexistent", true, ".debug/"},
      {"build ID under the debug folder", bare, root.Path(), true, "/.build-id/"},
      {"nothing to find it by", bare, "/nonexistent", false, nullptr},
      {"build ID naming a file of another build", bare, wrongRoot.Path(), false, nullptr},
      {"debug link to a file of another build", wronglyLinked, "/nonexistent", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    void* handle = dlopen(c.library.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto localAddress = reinterpret_cast<void* (*)()>(dlsym(handle, "fixture_e_local_address"));
    ASSERT_NE(localAddress, nullptr);
    const uintptr_t local = AddressOf(localAddress());
    RefreshModules();
    const ZModuleInfo* m = ModuleOfAddress(local);
    ASSERT_NE(m, nullptr);
    SetDebugFileFolder(c.folder.c_str());
    SymModule table;
    LogCapture log;
    table.Build(*m, kAllSources);
    SetDebugFileFolder("/usr/lib/debug");
    SymbolMatch match = table.Match(local + 1);
    if (c.named) {
      ASSERT_NE(match.symbol, nullptr);
      EXPECT_STREQ(match.symbol->name, "(anonymous namespace)::LocalStep(int)");
      EXPECT_TRUE(match.exact);
      if (c.source) {
        EXPECT_NE(LogCapture::Text().find(c.source), std::string::npos) << LogCapture::Text();
      }
    } else {
      // The exported functions' sizes say the address is in none of them.
      EXPECT_FALSE(match.exact) << match.symbol->name;
    }
    // The exported entry is named in every build.
    auto entry = AddressOf(dlsym(handle, "fixture_e_entry"));
    SymbolMatch e = table.Match(entry + 1);
    ASSERT_NE(e.symbol, nullptr);
    EXPECT_STREQ(e.symbol->name, "fixture_e_entry");
    EXPECT_TRUE(e.exact);
    dlclose(handle);
  }
}

// ---- a map file beside another build of its module

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A map with one number moved by 0x10: the address of the symbol line that
// ends in lineEnd, or the size of the output section that lineEnd names.
std::string Moved(std::string map, const std::string& lineEnd, bool sectionSize) {
  // ld puts a long section name alone on its line, the numbers on the next.
  const std::regex line(sectionSize ? "(\n" + lineEnd + "(?: +|\n +)0x[0-9a-f]+ +0x)([0-9a-f]+)\n"
                                    : "(\n +0x)([0-9a-f]+)( +" + lineEnd + "\n)");
  std::smatch m;
  if (!std::regex_search(map, m, line)) return {};
  char moved[32];
  snprintf(moved, sizeof moved, "%lx", std::stoul(m[2].str(), nullptr, 16) + 0x10);
  return map.replace(size_t(m.position(2)), size_t(m.length(2)), moved);
}

// The library loaded from a folder of its own, with mapText as the map file
// beside it.
class MapBeside {
 public:
  MapBeside(const char* library, const std::string& mapText) {
    char folder[] = "/tmp/symbols-map-XXXXXX";
    dir_ = mkdtemp(folder) ? folder : "";
    std::filesystem::copy_file(library, dir_ + "/libfixd.so");
    std::ofstream(dir_ + "/libfixd.map", std::ios::binary) << mapText;
    handle_ = dlopen((dir_ + "/libfixd.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    // The list refreshes itself only on a miss, and each case's copy may be
    // loaded where the one before it was.
    RefreshModules();
  }
  ~MapBeside() {
    if (handle_) dlclose(handle_);
    std::filesystem::remove_all(dir_);
  }
  MapBeside(const MapBeside&) = delete;
  MapBeside& operator=(const MapBeside&) = delete;

  uintptr_t Address(const char* name) const { return handle_ ? AddressOf(dlsym(handle_, name)) : 0; }
  uintptr_t Hidden() const {
    auto address = reinterpret_cast<void* (*)()>(Address("fixture_d_hidden_address"));
    return address ? AddressOf(address()) : 0;
  }

 private:
  std::string dir_;
  void* handle_ = nullptr;
};

// A map left beside a rebuilt library named its code with the old build's
// addresses. A map is kept only when the sections it lists lie where the
// module has them and the module names none of its symbols elsewhere; else
// the table is what the module's own tables give.
TEST(ModuleSymbols, AMapFromAnotherBuildOfTheModuleIsLeftOut) {
  const std::string full = std::string(CRASH_FIXTURE_D) + ".map";
  const std::string older = std::string(CRASH_FIXTURE_D_OLDER) + ".map";
  const std::string stripped = std::string(CRASH_FIXTURE_D_STRIPPED) + ".map";
  struct Case {
    const char* what;
    const char* library;
    std::string map;
    const char* mismatch;  // null: the map is kept
  } cases[] = {
      {"its own map", CRASH_FIXTURE_D, ReadText(full), nullptr},
      {"stripped, its own map", CRASH_FIXTURE_D_STRIPPED, ReadText(stripped), nullptr},
      // A function more: the dynamic tables grow and every later section moves.
      {"the older build's map", CRASH_FIXTURE_D, ReadText(older), "section .gnu.hash"},
      {"stripped, the older build's map", CRASH_FIXTURE_D_STRIPPED, ReadText(older), "section .gnu.hash"},
      // Sections that agree, and a function the module's symbol table puts elsewhere.
      {"its own map with one function moved", CRASH_FIXTURE_D, Moved(ReadText(full), "fixture_d_first", false),
       "symbol fixture_d_first"},
      // Without a symbol table, the dynamic one still knows the exported functions.
      {"stripped, its own map with an exported function moved", CRASH_FIXTURE_D_STRIPPED,
       Moved(ReadText(stripped), "fixture_d_first", false), "symbol fixture_d_first"},
      {"stripped, its own map with another code size", CRASH_FIXTURE_D_STRIPPED,
       Moved(ReadText(stripped), "\\.text", true), "section .text"},
      {"stripped, its own map with another build note size", CRASH_FIXTURE_D_STRIPPED,
       Moved(ReadText(stripped), "\\.note\\.gnu\\.build-id", true), "section .note.gnu.build-id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(c.map.find("fixture_d_hidden"), std::string::npos) << "the fixture's map, as the case wants it";
    MapBeside beside(c.library, c.map);
    const uintptr_t first = beside.Address("fixture_d_first"), hidden = beside.Hidden();
    ASSERT_NE(first, 0u) << dlerror();
    ASSERT_NE(hidden, 0u);
    const ZModuleInfo* m = ModuleOfAddress(first);
    ASSERT_NE(m, nullptr);

    SymModule table;
    LogCapture log;
    table.Build(*m, kSymLoadLocals | kSymLoadExports);
    const std::string logged = LogCapture::Text();
    SymModule own;
    own.Build(*m, kSymLoadExports);
    own.LoadPltStubs(*m);
    own.LoadSymbolTable(*m);
    own.Sort();
    const Symbol* named = table.Find(hidden);
    if (!c.mismatch) {
      EXPECT_GT(table.Count(), own.Count());
      EXPECT_EQ(logged.find("does not match"), std::string::npos) << logged;
      ASSERT_NE(named, nullptr);
      EXPECT_STREQ(named->name, "fixture_d_hidden");
    } else {
      // Nothing of the map's: the table is the module's own.
      EXPECT_EQ(Contents(table), Contents(own));
      EXPECT_NE(logged.find("Map file " + std::string(m->path, std::strrchr(m->path, '/')) +
                            "/libfixd.map does not match [libfixd.so] at " + c.mismatch +
                            "; its symbols are left out"),
                std::string::npos)
          << logged;
      for (int i = 0; i < table.Count(); ++i) EXPECT_STRNE(table[i].name, "fixture_d_retired");
    }
    const Symbol* exported = table.Find(first + 1);
    ASSERT_NE(exported, nullptr);
    EXPECT_STREQ(exported->name, "fixture_d_first");
  }
}

// ---- the annotating disassembler

class BufferDisasm : public SymDisasm {
 public:
  BufferDisasm(const std::vector<uint8_t>& bytes, uint64_t address) { source.SetBuffer(bytes.data(), bytes.size(), address); }
  uint8_t ReadByte(bool& end) override { return source.Read(end); }
  void UnreadByte() override { source.Unread(); }
  uint64_t CurrentAddress() const override { return source.Address() + source.Position() - length; }
  CodeBytes source;
};

std::vector<uint8_t> WithLittleEndian(std::vector<uint8_t> bytes, uint64_t value, int size) {
  for (int i = 0; i < size; ++i) bytes.push_back(uint8_t(value >> (8 * i)));
  return bytes;
}

std::string Hex(uint64_t v) {
  char buf[32];
  snprintf(buf, sizeof buf, "%lX", v);
  return buf;
}

const char* const kDown = "\xE2\x86\x93";
const char* const kUp = "\xE2\x86\x91";

TEST(SymDisasm, ReferencesNameWhatOperandsPointAt) {
  uintptr_t fn = AddressOf(&crashtest::MapVisible);
  uintptr_t data = AddressOf(&crashtest::g_counter);
  std::string self = SelfName();
  struct Case {
    const char* what;
    uint64_t at;
    std::vector<uint8_t> bytes;
    std::string reference;
  } cases[] = {
      {"call forward", fn - 0x1000, WithLittleEndian({0xE8}, 0x1000 - 5, 4),
       kDown + std::string("+1000h ") + self + "::crashtest::MapVisible(int)"},
      {"call back into a symbol", fn + 0x20, WithLittleEndian({0xE8}, uint64_t(-0x20 + 3 - 5), 4),
       kUp + std::string("-1Dh ") + self + "::crashtest::MapVisible(int)+3"},
      {"rip-relative data", data - 0x100, WithLittleEndian({0x48, 0x8D, 0x05}, 0x100 - 7, 4),
       kDown + std::string("+100h ") + self + "::crashtest::g_counter"},
      {"pointer to text", 0x1000, WithLittleEndian({0x48, 0xBF}, AddressOf(kGreeting), 8), "\"Hello, listing\\n\""},
      {"pointer to bytes", AddressOf(kBinary) - 0x40, WithLittleEndian({0x48, 0xBF}, AddressOf(kBinary) + 1, 8),
       kDown + std::string(" 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 ................")},
      {"compare constant", 0x1000, WithLittleEndian({0x3D}, 0x41424344, 4), "1094861636 \"DCBA\""},
      {"based memory", 0x1000, {0x8B, 0x43, 0x08}, ""},
      {"small immediate", 0x1000, WithLittleEndian({0xB8}, 5, 4), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BufferDisasm d(c.bytes, c.at);
    ASSERT_EQ(d.DecodeNext(), 1);
    EXPECT_EQ(d.length, c.bytes.size());
    EXPECT_EQ(std::string(d.reference), c.reference);
    EXPECT_EQ(d.referenceLength, int(c.reference.size()));
  }

  // A direct call shows its absolute target.
  BufferDisasm call(cases[0].bytes, cases[0].at);
  ASSERT_EQ(call.DecodeNext(), 1);
  EXPECT_NE(std::string(call.operand1).find(Hex(fn)), std::string::npos) << call.operand1;
}

TEST(SymDisasm, MarkerTellsWhereTheTargetLies) {
  std::vector<uint8_t> nops(4, 0x90);
  BufferDisasm d(nops, 0x1000);
  d.target = 0x1002;
  std::string markers;
  while (d.DecodeNext()) markers += d.marker;
  EXPECT_EQ(markers, "-->+");
}


std::string InstructionOf(const std::vector<uint8_t>& bytes, uint64_t address = 0x1000) {
  BufferDisasm d(bytes, address);
  d.DecodeNext();
  char text[200];
  d.InstructionText(text, sizeof text);
  return text;
}

std::string Address(char marker, uint64_t address) {
  char buf[32];
  snprintf(buf, sizeof buf, "%c%016lX", marker, address);
  return buf;
}

TEST(PrintListing, HeadersRunsAndReferenceColumn) {
  uintptr_t base = AddressOf(&crashtest::MapVisible);
  std::vector<uint8_t> code = {0x55, 0xCC, 0xCC, 0xCC, 0xCC, 0x90, 0xCC, 0xCC};
  // call back to the start of the function
  std::vector<uint8_t> call = WithLittleEndian({0xE8}, uint64_t(-int64_t(code.size()) - 5), 4);
  code.insert(code.end(), call.begin(), call.end());
  code.push_back(0xC3);

  BufferDisasm d(code, base);
  d.target = base + 1;
  PrintCapture::Text().clear();
  ASSERT_EQ(PrintListing(PrintCapture::Print, d), 1);

  std::string blank = "   ";
  std::string self = SelfName();
  std::string callText = InstructionOf(call, base + 8);
  callText.resize(30, ' ');
  std::string expected = ";\n;; " + self + "::crashtest::MapVisible(int)\n;\n" +
                         Address('-', base) + " 55" + std::string(27, ' ') + InstructionOf({0x55}) + "\n" +
                         Address('>', base + 1) + std::string(30, ' ') + "db      CCh dup (4)\n" +
                         Address('+', base + 5) + std::string(30, ' ') + "db      90h dup (1)\n" +
                         Address('+', base + 6) + " CC" + std::string(27, ' ') + InstructionOf({0xCC}) + "\n" +
                         Address('+', base + 7) + " CC" + std::string(27, ' ') + InstructionOf({0xCC}) + "\n" +
                         Address('+', base + 8) + " E8 F3 FF FF FF" + std::string(15, ' ') + callText + " ;" + kUp +
                         "-8 " + self + "::crashtest::MapVisible(int)\n" +
                         Address('+', base + 13) + " C3" + std::string(27, ' ') + InstructionOf({0xC3}) + "\n";
  EXPECT_EQ(PrintCapture::Text(), expected);
  EXPECT_EQ(PrintListing(nullptr, d), 0);
}

}  // namespace

#include "Modules.h"

#include <dlfcn.h>
#include <gnu/libc-version.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ElfImage.h"

extern "C" int fixture_b_value(int x);
namespace fixture {
int Twice(int x);
}

namespace {

int g_moduleTestData = 17;

std::string SelfPath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  buf[n > 0 ? n : 0] = 0;
  return buf;
}

std::string FileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

template <typename T>
uintptr_t AddressOf(T* p) {
  return reinterpret_cast<uintptr_t>(p);
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), std::streamsize(size));
}

class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/qrlog-modules-XXXXXX";
    path_ = mkdtemp(name) ? name : "";
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

TEST(Modules, ExecutableHandleOnAnEmptyListEnumeratesOnceAndFindsIt) {
  ClearModules();
  unsigned before = ModuleEnumerations();
  ZModuleInfo* exe = ModuleByHandle(0);
  ASSERT_NE(exe, nullptr);
  EXPECT_EQ(ModuleEnumerations(), before + 1);
  EXPECT_EQ(exe->path, SelfPath());
  EXPECT_TRUE(exe->image.IsValid());
  EXPECT_EQ(exe->hModule, exe->loadBase);
  // The load base is where the loader put the file's ELF header.
  EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(exe->loadBase), ELFMAG, SELFMAG), 0);

  EXPECT_EQ(ModuleByHandle(0), exe);
  EXPECT_EQ(ModuleByHandle(exe->hModule), exe);
  EXPECT_EQ(ModuleByLoadBase(exe->loadBase), exe);
  EXPECT_EQ(ModuleEnumerations(), before + 1);
}

TEST(Modules, AddressesFindTheModuleWhoseSegmentsHoldThem) {
  struct Case {
    const char* what;
    uintptr_t address;
    std::string file;
  } cases[] = {
      {"own code", AddressOf(&SelfPath), FileName(SelfPath())},
      {"own data", AddressOf(&g_moduleTestData), FileName(SelfPath())},
      {"linked library", AddressOf(&fixture::Twice), "libcrash_fixture_a.so"},
      {"its dependency", AddressOf(&fixture_b_value), "libcrash_fixture_b.so"},
      {"C library", AddressOf(&gnu_get_libc_version), "libc.so.6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ZModuleInfo* m = ModuleOfAddress(c.address);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(FileName(m->path), c.file);
    EXPECT_TRUE(m->Holds(c.address));
    EXPECT_GE(c.address, m->loadBase);
    EXPECT_EQ(ModuleByHandle(m->hModule), m);
  }
}

TEST(Modules, AddressInNoModuleRefreshesOnceAndFindsNone) {
  ASSERT_NE(ModuleByHandle(0), nullptr);
  auto heap = std::make_unique<int>(5);
  int local = 0;
  unsigned before = ModuleEnumerations();
  EXPECT_EQ(ModuleOfAddress(AddressOf(heap.get())), nullptr);
  EXPECT_EQ(ModuleEnumerations(), before + 1);
  EXPECT_EQ(ModuleOfAddress(AddressOf(&local)), nullptr);
  EXPECT_EQ(ModuleEnumerations(), before + 2);

  // Lookups that cannot match do not enumerate at all.
  EXPECT_EQ(ModuleOfAddress(0), nullptr);
  EXPECT_EQ(ModuleByLoadBase(0), nullptr);
  EXPECT_EQ(ModuleByHandle(0, getpid() + 100000), nullptr);
  EXPECT_EQ(ModuleEnumerations(), before + 2);
  EXPECT_NE(ModuleByHandle(0, getpid()), nullptr);
}

TEST(Modules, LibraryLoadedLaterIsFoundUnlessItsFileIsGone) {
  TempDir dir;
  std::vector<uint8_t> bytes = ReadFile(CRASH_FIXTURE_C);
  ASSERT_FALSE(bytes.empty());

  void* kept = dlopen(CRASH_FIXTURE_C, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(kept, nullptr) << dlerror();
  uintptr_t keptCode = AddressOf(dlsym(kept, "fixture_c_value"));
  const ZModuleInfo* m = ModuleOfAddress(keptCode);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->path, std::string(CRASH_FIXTURE_C));

  // A copy whose file is deleted while it stays loaded cannot be mapped.
  std::string copy = dir / "libgone.so";
  WriteFile(copy, bytes.data(), bytes.size());
  void* gone = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(gone, nullptr) << dlerror();
  uintptr_t goneCode = AddressOf(dlsym(gone, "fixture_c_value"));
  ASSERT_NE(goneCode, keptCode);
  unlink(copy.c_str());
  EXPECT_EQ(ModuleOfAddress(goneCode), nullptr);
  ASSERT_NE(ModuleOfAddress(keptCode), nullptr);
  EXPECT_EQ(ModuleOfAddress(keptCode)->path, std::string(CRASH_FIXTURE_C));
  dlclose(gone);
  dlclose(kept);
}

TEST(Modules, RecordBuilderSkipsFilesThatAreNoX8664Image) {
  TempDir dir;
  std::vector<uint8_t> elf32 = ReadFile(SelfPath());
  elf32.resize(4096);
  elf32[EI_CLASS] = ELFCLASS32;
  WriteFile(dir / "elf32.so", elf32.data(), elf32.size());
  WriteFile(dir / "text.so", "not an image\n", 13);
  WriteFile(dir / "empty.so", "", 0);
  ASSERT_NE(ModuleByHandle(0), nullptr);

  int before = ModuleCount();
  for (const std::string& path :
       {dir / "elf32.so", dir / "text.so", dir / "empty.so", dir / "missing.so", dir / ""}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(AddModuleRecord(path.c_str(), 0x10000, 0x10000));
    EXPECT_EQ(ModuleCount(), before);
  }

  ModuleSegment segment{0x10000, 0x20000};
  ASSERT_TRUE(AddModuleRecord(SelfPath().c_str(), 0x10000, 0x10000, 0, &segment, 1));
  ASSERT_EQ(ModuleCount(), before + 1);
  const ZModuleInfo* added = ModuleAt(before);
  EXPECT_EQ(added->path, SelfPath());
  EXPECT_TRUE(added->image.IsValid());
  EXPECT_TRUE(added->Holds(0x1FFFF));
  EXPECT_FALSE(added->Holds(0x20000));
  EXPECT_EQ(ModuleOfAddress(0x18000), added);
  ClearModules();
  EXPECT_EQ(ModuleCount(), 0);
}

TEST(ModulesDeathTest, InconsistentLoaderDataEndsTheRun) {
  struct Case {
    const char* path;
    uintptr_t loadBase;
    uintptr_t handle;
    const char* message;
  } cases[] = {
      {"", 0x10000, 0x10000, "!FileName"},
      {"/lib/x.so", 0, 0x10000, "!LoadBase for \\[/lib/x.so\\]"},
      {"/lib/x.so", 0x10000, 0, "!HModule for \\[/lib/x.so\\]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EXIT(AddModuleRecord(c.path, c.loadBase, c.handle), testing::ExitedWithCode(1), c.message);
  }
}

// ---- the ELF view

TEST(ElfImage, OwnFileShowsItsSectionsAndTables) {
  std::vector<uint8_t> bytes = ReadFile(SelfPath());
  ElfImage image(bytes.data(), bytes.size());
  ASSERT_TRUE(image.IsValid());
  unsigned text = image.FindSection(".text");
  ASSERT_NE(text, 0u);
  EXPECT_STREQ(image.SectionName(text), ".text");
  EXPECT_NE(image.FindSection(SHT_SYMTAB), 0u);
  EXPECT_NE(image.DynamicSymbols(), 0u);
  EXPECT_EQ(image.PreferredBase(), 0u);  // position-independent
  EXPECT_EQ(image.Section(image.SectionCount()), nullptr);
  EXPECT_STREQ(image.SectionName(image.SectionCount()), "");
  EXPECT_EQ(image.FindSection(".no-such-section"), 0u);

  // The code of this test lies inside .text as loaded.
  const ZModuleInfo* exe = ModuleByHandle(0);
  ASSERT_NE(exe, nullptr);
  const Elf64_Shdr* s = image.Section(text);
  uintptr_t code = AddressOf(&SelfPath);
  EXPECT_GE(code, exe->bias + s->sh_addr);
  EXPECT_LT(code, exe->bias + s->sh_addr + s->sh_size);
}

TEST(ElfImage, RejectsWhatIsNoX8664ExecutableOrLibrary) {
  std::vector<uint8_t> good = ReadFile(SelfPath());
  ASSERT_TRUE(ElfImage(good.data(), good.size()).IsValid());
  struct Case {
    const char* what;
    void (*damage)(std::vector<uint8_t>&);
  } cases[] = {
      {"bad magic", [](std::vector<uint8_t>& b) { b[1] = 'X'; }},
      {"32-bit class", [](std::vector<uint8_t>& b) { b[EI_CLASS] = ELFCLASS32; }},
      {"big-endian", [](std::vector<uint8_t>& b) { b[EI_DATA] = ELFDATA2MSB; }},
      {"other machine", [](std::vector<uint8_t>& b) { reinterpret_cast<Elf64_Ehdr*>(b.data())->e_machine = EM_AARCH64; }},
      {"relocatable object", [](std::vector<uint8_t>& b) { reinterpret_cast<Elf64_Ehdr*>(b.data())->e_type = ET_REL; }},
      {"program headers past the end",
       [](std::vector<uint8_t>& b) { reinterpret_cast<Elf64_Ehdr*>(b.data())->e_phoff = b.size() - 8; }},
      {"shorter than a header", [](std::vector<uint8_t>& b) { b.resize(sizeof(Elf64_Ehdr) - 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    ElfImage image(bytes.data(), bytes.size());
    EXPECT_FALSE(image.IsValid());
    EXPECT_EQ(image.SectionCount(), 0u);
    EXPECT_EQ(image.ProgramHeaderCount(), 0u);
  }
  EXPECT_FALSE(ElfImage(nullptr, 100).IsValid());
}

TEST(ElfImage, ReadsStayInsideTheView) {
  std::vector<uint8_t> bytes = ReadFile(SelfPath());
  auto* header = reinterpret_cast<Elf64_Ehdr*>(bytes.data());

  // A section table beyond the end: still an image, without sections.
  std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + long(header->e_shoff));
  ElfImage noSections(cut.data(), cut.size());
  EXPECT_TRUE(noSections.IsValid());
  EXPECT_EQ(noSections.SectionCount(), 0u);
  EXPECT_EQ(noSections.FindSection(".text"), 0u);
  EXPECT_EQ(noSections.DynamicSymbols(), 0u);
  EXPECT_EQ(noSections.LookupDynamic("main", nullptr), nullptr);

  ElfImage image(bytes.data(), bytes.size());
  unsigned dynstr = image.FindSection(".dynstr");
  ASSERT_NE(dynstr, 0u);
  auto* strings = const_cast<Elf64_Shdr*>(image.Section(dynstr));
  size_t size = strings->sh_size;
  ASSERT_GT(size, 4u);
  // The last text of the table, then the same table cut inside that text.
  uint64_t last = size - 2;
  while (last > 0 && bytes[strings->sh_offset + last - 1]) --last;
  ASSERT_NE(image.StringAt(dynstr, last), nullptr);
  EXPECT_EQ(image.StringAt(dynstr, size), nullptr);
  strings->sh_size = size - 1;
  EXPECT_EQ(image.StringAt(dynstr, last), nullptr);
  strings->sh_offset = bytes.size() - 2;
  size_t got = 1;
  EXPECT_EQ(image.SectionData(dynstr, &got), nullptr);
  EXPECT_EQ(got, 0u);
}

TEST(ElfImage, DynamicLookupFollowsSymbolVersions) {
  const ZModuleInfo* libc = ModuleOfAddress(AddressOf(&gnu_get_libc_version));
  ASSERT_NE(libc, nullptr);
  const ElfImage& image = libc->image;
  EXPECT_STREQ(image.SoName(), "libc.so.6");

  const Elf64_Sym* version = image.LookupDynamic("gnu_get_libc_version", nullptr);
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(libc->bias + version->st_value, AddressOf(&gnu_get_libc_version));
  const Elf64_Sym* atoi = image.LookupDynamic("atoi", nullptr);
  ASSERT_NE(atoi, nullptr);
  EXPECT_NE(atoi, version);
  EXPECT_EQ(image.LookupDynamic("atoi", "GLIBC_2.2.5"), atoi);
  EXPECT_EQ(image.LookupDynamic("atoi", "GLIBC_9.9"), nullptr);
  EXPECT_EQ(image.LookupDynamic("no_such_function_here", nullptr), nullptr);

  // realpath has an old and a default version at different places.
  const Elf64_Sym* current = image.LookupDynamic("realpath", nullptr);
  const Elf64_Sym* old = image.LookupDynamic("realpath", "GLIBC_2.2.5");
  ASSERT_NE(current, nullptr);
  ASSERT_NE(old, nullptr);
  EXPECT_NE(current->st_value, old->st_value);
  EXPECT_EQ(image.LookupDynamic("realpath", "GLIBC_2.3"), current);

  // The importer's side: a versioned import names its provider's file.
  const ZModuleInfo* a = ModuleOfAddress(AddressOf(&fixture::Twice));
  ASSERT_NE(a, nullptr);
  const ElfImage& importer = a->image;
  unsigned dynsym = importer.DynamicSymbols();
  std::string finalizeFile, finalizeVersion, bVersion = "none";
  for (unsigned i = 1; i < importer.SymbolCount(dynsym); ++i) {
    const Elf64_Sym* sym = importer.Symbol(dynsym, i);
    std::string name = importer.SymbolName(dynsym, *sym);
    const char* file = nullptr;
    const char* version = importer.NeededVersion(importer.VersionIndex(i), &file);
    if (name == "__cxa_finalize") {
      finalizeVersion = version ? version : "";
      finalizeFile = file ? file : "";
    }
    if (name == "fixture_b_value") bVersion = version ? version : "";
  }
  EXPECT_EQ(finalizeFile, "libc.so.6");
  EXPECT_EQ(finalizeVersion, "GLIBC_2.2.5");
  EXPECT_EQ(bVersion, "");
}

}  // namespace

#include "Modules.h"

#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "Errors.h"

namespace {

struct ModuleList {
  ZModuleInfo records[kMaxModules];
  int count = 0;
  int executable = -1;         // index of the executable's record
  bool built = false;
  unsigned long long adds = 0;  // the loader's counters at the last rebuild
  unsigned long long subs = 0;
  unsigned enumerations = 0;
  bool exitHooked = false;
  ExitCallback previousExit = nullptr;
};

ModuleList g_list;

void ReleaseRecord(ZModuleInfo& m) {
  if (m.view) munmap(m.view, m.viewSize);
  m = ZModuleInfo();
}

void AtExit() {
  ClearModules();
  if (g_list.previousExit) g_list.previousExit();
}

void HookExit() {
  if (g_list.exitHooked) return;
  g_list.exitHooked = true;
  g_list.previousExit = SetExitCallback(AtExit);
}

bool IsCurrentProcess(pid_t pid) { return pid == 0 || pid == getpid(); }

// The executable has no name in the loader's list; the kernel knows its path.
const char* ExecutablePath() {
  static char path[kModulePathSize];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "/proc/self/exe";
  path[n] = 0;
  return path;
}

struct Enumeration {
  bool first = true;
  bool skip = false;  // nothing was loaded or unloaded since the last rebuild
};

int OnLoadedObject(dl_phdr_info* info, size_t size, void* data) {
  auto* e = static_cast<Enumeration*>(data);
  bool isExecutable = e->first;
  if (e->first) {
    e->first = false;
    bool counted = size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof info->dlpi_subs;
    if (counted && g_list.built && info->dlpi_adds == g_list.adds && info->dlpi_subs == g_list.subs) {
      e->skip = true;
      return 1;
    }
    ClearModules();
    if (counted) {
      g_list.adds = info->dlpi_adds;
      g_list.subs = info->dlpi_subs;
    }
    g_list.built = counted;
  }

  ModuleSegment segments[kMaxModuleSegments];
  int segmentCount = 0;
  uintptr_t lowest = ~uintptr_t(0);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    if (start < lowest) lowest = start;
    if (segmentCount < kMaxModuleSegments) segments[segmentCount++] = {start, start + ph.p_memsz};
  }
  uintptr_t loadBase = lowest == ~uintptr_t(0) ? 0 : lowest & ~uintptr_t(0xFFF);
  const char* path = info->dlpi_name;
  if (isExecutable && (!path || !*path)) path = ExecutablePath();
  if (AddModuleRecord(path, loadBase, loadBase, info->dlpi_addr, segments, segmentCount) && isExecutable)
    g_list.executable = g_list.count - 1;
  return 0;
}

template <typename Match>
ZModuleInfo* Find(Match match) {
  for (int i = 0; i < g_list.count; ++i)
    if (match(g_list.records[i], i)) return &g_list.records[i];
  return nullptr;
}

// Searches, and when that misses refreshes once and searches again.
template <typename Match>
ZModuleInfo* FindOrRefresh(Match match) {
  if (ZModuleInfo* m = Find(match)) return m;
  RefreshModules();
  return Find(match);
}

}  // namespace

bool ZModuleInfo::Holds(uintptr_t address) const {
  for (int i = 0; i < segmentCount; ++i)
    if (address >= segments[i].start && address < segments[i].end) return true;
  return false;
}

bool AddModuleRecord(const char* path, uintptr_t loadBase, uintptr_t handle, uintptr_t bias,
                     const ModuleSegment* segments, int segmentCount) {
  if (!path || !*path) Fatal("!FileName");
  if (!loadBase) Fatal("!LoadBase for [%s]", path);
  if (!handle) Fatal("!HModule for [%s]", path);
  if (g_list.count >= kMaxModules || std::strlen(path) >= size_t(kModulePathSize)) return false;

  // A module whose file is gone, unreadable or no ELF64 x86-64 image stays out
  // of the list, silently: addresses in it are simply not located.
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  void* view = MAP_FAILED;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= off_t(sizeof(Elf64_Ehdr)))
    view = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (view == MAP_FAILED) return false;
  ElfImage image(view, size_t(st.st_size));
  if (!image.IsValid()) {
    munmap(view, size_t(st.st_size));
    return false;
  }

  ZModuleInfo& m = g_list.records[g_list.count++];
  m = ZModuleInfo();
  std::memcpy(m.path, path, std::strlen(path) + 1);
  m.loadBase = loadBase;
  m.hModule = handle;
  m.bias = bias;
  m.image = image;
  m.view = view;
  m.viewSize = size_t(st.st_size);
  if (segmentCount > kMaxModuleSegments) segmentCount = kMaxModuleSegments;
  for (int i = 0; segments && i < segmentCount; ++i) m.segments[m.segmentCount++] = segments[i];
  return true;
}

int RefreshModules() {
  HookExit();
  ++g_list.enumerations;
  Enumeration e;
  dl_iterate_phdr(OnLoadedObject, &e);
  return g_list.count;
}

void ClearModules() {
  for (int i = 0; i < g_list.count; ++i) ReleaseRecord(g_list.records[i]);
  g_list.count = 0;
  g_list.executable = -1;
  g_list.built = false;
}

int ModuleCount() { return g_list.count; }

ZModuleInfo* ModuleAt(int index) {
  if (index < 0 || index >= g_list.count) return nullptr;
  return &g_list.records[index];
}

unsigned ModuleEnumerations() { return g_list.enumerations; }

ZModuleInfo* ModuleByHandle(uintptr_t handle, pid_t pid) {
  if (!IsCurrentProcess(pid)) return nullptr;
  return FindOrRefresh([handle](const ZModuleInfo& m, int i) {
    return handle ? m.hModule == handle : i == g_list.executable;
  });
}

ZModuleInfo* ModuleByLoadBase(uintptr_t loadBase, pid_t pid) {
  if (!loadBase || !IsCurrentProcess(pid)) return nullptr;
  return FindOrRefresh([loadBase](const ZModuleInfo& m, int) { return m.loadBase == loadBase; });
}

ZModuleInfo* ModuleOfAddress(uintptr_t address) {
  if (!address) return nullptr;
  return FindOrRefresh([address](const ZModuleInfo& m, int) { return m.Holds(address); });
}

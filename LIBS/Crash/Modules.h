#pragma once
// The loaded modules of the process: for any code address the module that holds
// it, with its file path, handle and load base, and a read-only view of its
// file (ELF headers and section table). The list is filled from the dynamic
// loader and refreshed when a lookup misses.
//
// Records live in fixed storage and file views come straight from mmap, so a
// lookup never calls malloc and may run on the crash handler's signal stack.
// A refresh reuses the storage: a record pointer stays valid only until the
// next lookup that misses.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "ElfImage.h"

inline constexpr int kModulePathSize = 261;
inline constexpr int kMaxModuleSegments = 16;
inline constexpr int kMaxModules = 512;

struct ModuleSegment {
  uintptr_t start;  // first byte in memory
  uintptr_t end;    // one past the last byte
};

struct ZModuleInfo {
  char path[kModulePathSize];  // full path of the module file
  uintptr_t loadBase;          // the module's lowest loaded page, where its ELF header lies
  uintptr_t hModule;           // the module handle; equal to loadBase
  uintptr_t bias;              // what the loader added to the file's virtual addresses
  ElfImage image;              // the read-only view of the module file
  void* view;
  size_t viewSize;
  int segmentCount;
  ModuleSegment segments[kMaxModuleSegments];  // the loaded segments

  bool Holds(uintptr_t address) const;
};

// Handle 0 means the executable; process id 0 means the current process. Only
// the current process can be enumerated: another id answers none.
ZModuleInfo* ModuleByHandle(uintptr_t handle, pid_t pid = 0);
// A null load base answers none.
ZModuleInfo* ModuleByLoadBase(uintptr_t loadBase, pid_t pid = 0);
// The module whose loaded segments hold address; none for a null address.
ZModuleInfo* ModuleOfAddress(uintptr_t address);

// Rebuilds the list of the current process; answers the number of modules.
// The rebuild is skipped while the loader reports no load or unload since the
// last one.
int RefreshModules();
// Empties the list and unmaps every file view.
void ClearModules();

int ModuleCount();
ZModuleInfo* ModuleAt(int index);
// How many times the loader's list was enumerated.
unsigned ModuleEnumerations();

// The record builder of the enumeration: maps the file and appends a record
// when it is an ELF64 x86-64 image. An empty path, a zero load base or a null
// handle is inconsistent data and ends the run through Fatal. Answers whether a
// record was added.
bool AddModuleRecord(const char* path, uintptr_t loadBase, uintptr_t handle, uintptr_t bias = 0,
                     const ModuleSegment* segments = nullptr, int segmentCount = 0);

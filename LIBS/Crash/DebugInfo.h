#pragma once
// The symbol sources a module may have beside its own symbol tables: its
// MiniDebugInfo (an xz-compressed ELF file in .gnu_debugdata that keeps the
// symbols stripping took out) and a separate debug file, found by the
// module's build ID under the debug folder (.build-id/xx/yyyy.debug) or by
// the name its .gnu_debuglink gives (beside the module, in .debug beside it,
// or under the debug folder), checked against the CRC-32 the link carries.
//
// Used while a symbol table is built, in normal context.
#include <cstddef>
#include <cstdint>

#include "ElfImage.h"

struct ZModuleInfo;

// An ELF file held in memory: a read-only view of a file or the decompressed
// MiniDebugInfo. Releases its memory when destroyed.
class HeldElf {
 public:
  HeldElf() = default;
  ~HeldElf() { Release(); }
  HeldElf(const HeldElf&) = delete;
  HeldElf& operator=(const HeldElf&) = delete;

  const ElfImage& Image() const { return image_; }
  bool IsValid() const { return image_.IsValid(); }
  // Maps a file read-only; false (and nothing held) when it is no ELF64 x86-64 image.
  bool Map(const char* path);
  // Takes an anonymous mapping of size bytes (mapped bytes long) as its own.
  bool Adopt(void* data, size_t size, size_t mapped);
  void Release();

 private:
  void* data_ = nullptr;
  size_t mapped_ = 0;
  ElfImage image_;
};

// The folder of separate debug files; "/usr/lib/debug" until set. A null or
// empty folder turns the search for separate debug files off (the files
// beside the module too).
void SetDebugFileFolder(const char* folder);
const char* DebugFileFolder();

// Decompresses the module's .gnu_debugdata; false when it has none or it
// does not decompress into an ELF image.
bool LoadMiniDebugInfo(const ElfImage& module, HeldElf& out);
// Maps the module's separate debug file and writes its path; false when none
// is found or the one found does not belong to the module.
bool LoadDebugFile(const ZModuleInfo& module, HeldElf& out, char* path, size_t pathSize);

// CRC-32 as .gnu_debuglink computes it (the polynomial of zlib and PNG).
uint32_t DebugLinkCrc(const uint8_t* data, size_t size, uint32_t crc = 0);

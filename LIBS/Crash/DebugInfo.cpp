#include "DebugInfo.h"

#include <fcntl.h>
#include <lzma.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "Modules.h"
#include "SafeFormat.h"

namespace {

constexpr size_t kPage = 4096;
constexpr size_t kPathSize = 4096;
// A MiniDebugInfo is a few megabytes at most; more is a damaged stream.
constexpr size_t kMaxMiniDebugInfo = size_t(256) << 20;

char g_folder[kPathSize] = "/usr/lib/debug";

size_t PageRound(size_t n) { return (n + kPage - 1) & ~(kPage - 1); }

bool SameBuildId(const ElfImage& a, const ElfImage& b) {
  size_t na, nb;
  const uint8_t* ia = a.BuildId(&na);
  const uint8_t* ib = b.BuildId(&nb);
  return ia && ib && na == nb && std::memcmp(ia, ib, na) == 0;
}

// The folder part of path, with its final slash; "" for a bare name.
void FolderOf(const char* path, char* folder, size_t size) {
  const char* slash = std::strrchr(path, '/');
  size_t n = slash ? size_t(slash - path + 1) : 0;
  if (n >= size) n = 0;
  std::memcpy(folder, path, n);
  folder[n] = 0;
}

}  // namespace

bool HeldElf::Map(const char* path) {
  Release();
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  void* view = MAP_FAILED;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= off_t(sizeof(Elf64_Ehdr)))
    view = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (view == MAP_FAILED) return false;
  data_ = view;
  mapped_ = size_t(st.st_size);
  image_.Assign(view, size_t(st.st_size));
  if (!image_.IsValid()) {
    Release();
    return false;
  }
  return true;
}

bool HeldElf::Adopt(void* data, size_t size, size_t mapped) {
  Release();
  data_ = data;
  mapped_ = mapped;
  image_.Assign(data, size);
  if (!image_.IsValid()) {
    Release();
    return false;
  }
  return true;
}

void HeldElf::Release() {
  if (data_) munmap(data_, mapped_);
  data_ = nullptr;
  mapped_ = 0;
  image_.Reset();
}

void SetDebugFileFolder(const char* folder) {
  size_t n = folder ? std::strlen(folder) : 0;
  if (n >= sizeof g_folder) n = 0;
  std::memcpy(g_folder, folder ? folder : "", n);
  g_folder[n] = 0;
}

const char* DebugFileFolder() { return g_folder; }

uint32_t DebugLinkCrc(const uint8_t* data, size_t size, uint32_t crc) {
  static uint32_t table[256];
  static bool ready = false;
  if (!ready) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    ready = true;
  }
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

bool LoadMiniDebugInfo(const ElfImage& module, HeldElf& out) {
  size_t size;
  const uint8_t* packed = module.SectionData(module.FindSection(".gnu_debugdata"), &size);
  if (!packed || !size) return false;
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_stream_decoder(&s, UINT64_MAX, 0) != LZMA_OK) return false;
  size_t mapped = PageRound(size * 4 + kPage);
  void* buffer = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (buffer == MAP_FAILED) {
    lzma_end(&s);
    return false;
  }
  s.next_in = packed;
  s.avail_in = size;
  s.next_out = static_cast<uint8_t*>(buffer);
  s.avail_out = mapped;
  bool done = false;
  for (;;) {
    lzma_ret r = lzma_code(&s, LZMA_FINISH);
    if (r == LZMA_STREAM_END) {
      done = true;
      break;
    }
    if (r != LZMA_OK && r != LZMA_BUF_ERROR) break;
    if (s.avail_out) break;  // no progress without more output room: a truncated stream
    // Out of room: twice the room, where the decoder goes on.
    const size_t used = mapped;
    const size_t grown = mapped * 2;
    if (grown > kMaxMiniDebugInfo) break;
    void* moved = mremap(buffer, mapped, grown, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) break;
    buffer = moved;
    mapped = grown;
    s.next_out = static_cast<uint8_t*>(buffer) + used;
    s.avail_out = grown - used;
  }
  const size_t produced = mapped - s.avail_out;
  lzma_end(&s);
  if (!done) {
    munmap(buffer, mapped);
    return false;
  }
  mprotect(buffer, mapped, PROT_READ);
  return out.Adopt(buffer, produced, mapped);
}

bool LoadDebugFile(const ZModuleInfo& module, HeldElf& out, char* path, size_t pathSize) {
  if (!g_folder[0]) return false;
  const ElfImage& image = module.image;
  char candidate[kPathSize];
  // By build ID: the first byte names the folder, the rest the file.
  size_t idSize;
  if (const uint8_t* id = image.BuildId(&idSize); id && idSize >= 2) {
    int n = SafeFormat(candidate, sizeof candidate, "%s/.build-id/%02x/", g_folder, id[0]);
    for (size_t i = 1; i < idSize && n + 3 < int(sizeof candidate); ++i)
      n += SafeFormat(candidate + n, int(sizeof candidate) - n, "%02x", id[i]);
    SafeFormat(candidate + n, int(sizeof candidate) - n, ".debug");
    if (out.Map(candidate)) {
      if (SameBuildId(image, out.Image())) {
        SafeFormat(path, int(pathSize), "%s", candidate);
        return true;
      }
      out.Release();
    }
  }
  // By the debug link's name, where the file's CRC must match the link's.
  uint32_t crc = 0;
  const char* link = image.DebugLink(&crc);
  if (!link || std::strchr(link, '/')) return false;
  char folder[kPathSize];
  FolderOf(module.path, folder, sizeof folder);
  const char* const patterns[] = {"%s%s", "%s.debug/%s", nullptr};
  for (int i = 0; i < 3; ++i) {
    if (patterns[i])
      SafeFormat(candidate, sizeof candidate, patterns[i], folder, link);
    else
      SafeFormat(candidate, sizeof candidate, "%s%s%s", g_folder, folder[0] == '/' ? folder : "/", link);
    // The module itself carries the link to another file.
    if (std::strcmp(candidate, module.path) == 0 || !out.Map(candidate)) continue;
    const ElfImage& debug = out.Image();
    size_t idSize2;
    const bool ids = image.BuildId(&idSize2) && debug.BuildId(nullptr);
    if ((ids && SameBuildId(image, debug)) || (!ids && DebugLinkCrc(debug.Data(), debug.Size()) == crc)) {
      SafeFormat(path, int(pathSize), "%s", candidate);
      return true;
    }
    out.Release();
  }
  return false;
}

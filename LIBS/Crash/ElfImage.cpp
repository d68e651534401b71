#include "ElfImage.h"

#include <cstring>

namespace {

// Bounds a walk over linked records (version tables) in a damaged file.
constexpr unsigned kMaxLinks = 4096;

bool SameText(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

template <typename T>
const T* RecordAt(const ElfImage& image, uint64_t offset) {
  if (!image.Contains(offset, sizeof(T))) return nullptr;
  return reinterpret_cast<const T*>(image.Data() + offset);
}

}  // namespace

void ElfImage::Assign(const void* data, size_t size) {
  *this = ElfImage();
  data_ = static_cast<const uint8_t*>(data);
  size_ = data_ ? size : 0;
  if (size_ < sizeof(Elf64_Ehdr)) return;
  const Elf64_Ehdr& h = Header();
  if (std::memcmp(h.e_ident, ELFMAG, SELFMAG) != 0) return;
  if (h.e_ident[EI_CLASS] != ELFCLASS64 || h.e_ident[EI_DATA] != ELFDATA2LSB) return;
  if (h.e_machine != EM_X86_64 || (h.e_type != ET_EXEC && h.e_type != ET_DYN)) return;
  if (h.e_phnum && (h.e_phentsize != sizeof(Elf64_Phdr) ||
                    !Contains(h.e_phoff, uint64_t(h.e_phnum) * sizeof(Elf64_Phdr))))
    return;
  valid_ = true;

  // A file without a usable section table is still an image; it only has no sections.
  if (!h.e_shoff || h.e_shentsize != sizeof(Elf64_Shdr)) return;
  uint64_t count = h.e_shnum;
  if (count == 0) {  // extended numbering keeps the count in section 0
    const auto* first = RecordAt<Elf64_Shdr>(*this, h.e_shoff);
    count = first ? first->sh_size : 0;
  }
  if (count >= 0x10000 || !Contains(h.e_shoff, count * sizeof(Elf64_Shdr))) return;
  sectionCount_ = unsigned(count);
  dynsym_ = FindSection(SHT_DYNSYM);
  versym_ = FindSection(SHT_GNU_versym);
  verneed_ = FindSection(SHT_GNU_verneed);
  verdef_ = FindSection(SHT_GNU_verdef);
  gnuHash_ = FindSection(SHT_GNU_HASH);
}

const Elf64_Phdr* ElfImage::ProgramHeader(unsigned i) const {
  if (i >= ProgramHeaderCount()) return nullptr;
  return reinterpret_cast<const Elf64_Phdr*>(data_ + Header().e_phoff) + i;
}

uint64_t ElfImage::PreferredBase() const {
  uint64_t lowest = ~uint64_t(0);
  for (unsigned i = 0; i < ProgramHeaderCount(); ++i) {
    const Elf64_Phdr* ph = ProgramHeader(i);
    if (ph->p_type == PT_LOAD && ph->p_vaddr < lowest) lowest = ph->p_vaddr;
  }
  if (lowest == ~uint64_t(0)) return 0;
  return lowest & ~uint64_t(0xFFF);
}

const Elf64_Shdr* ElfImage::Section(unsigned i) const {
  if (i >= sectionCount_) return nullptr;
  return reinterpret_cast<const Elf64_Shdr*>(data_ + Header().e_shoff) + i;
}

const char* ElfImage::SectionName(unsigned i) const {
  const Elf64_Shdr* s = Section(i);
  if (!s) return "";
  unsigned names = Header().e_shstrndx;
  if (names == SHN_XINDEX) names = Section(0)->sh_link;
  const char* name = StringAt(names, s->sh_name);
  return name ? name : "";
}

unsigned ElfImage::FindSection(uint32_t type) const {
  for (unsigned i = 1; i < sectionCount_; ++i)
    if (Section(i)->sh_type == type) return i;
  return 0;
}

unsigned ElfImage::FindSection(const char* name) const {
  for (unsigned i = 1; i < sectionCount_; ++i)
    if (SameText(SectionName(i), name)) return i;
  return 0;
}

const uint8_t* ElfImage::SectionData(unsigned i, size_t* size) const {
  const Elf64_Shdr* s = Section(i);
  if (!s || s->sh_type == SHT_NOBITS || !Contains(s->sh_offset, s->sh_size)) {
    if (size) *size = 0;
    return nullptr;
  }
  if (size) *size = size_t(s->sh_size);
  return data_ + s->sh_offset;
}

const char* ElfImage::StringAt(unsigned strtab, uint64_t offset) const {
  size_t size;
  const uint8_t* text = SectionData(strtab, &size);
  if (!text || offset >= size) return nullptr;
  if (!std::memchr(text + offset, 0, size - size_t(offset))) return nullptr;
  return reinterpret_cast<const char*>(text + offset);
}

unsigned ElfImage::SymbolCount(unsigned symtab) const {
  const Elf64_Shdr* s = Section(symtab);
  if (!s || (s->sh_type != SHT_SYMTAB && s->sh_type != SHT_DYNSYM)) return 0;
  size_t size;
  if (!SectionData(symtab, &size)) return 0;
  return unsigned(size / sizeof(Elf64_Sym));
}

const Elf64_Sym* ElfImage::Symbol(unsigned symtab, unsigned i) const {
  if (i >= SymbolCount(symtab)) return nullptr;
  return reinterpret_cast<const Elf64_Sym*>(SectionData(symtab, nullptr)) + i;
}

const char* ElfImage::SymbolName(unsigned symtab, const Elf64_Sym& sym) const {
  const Elf64_Shdr* s = Section(symtab);
  if (!s) return nullptr;
  return StringAt(s->sh_link, sym.st_name);
}

const char* ElfImage::SoName() const {
  unsigned dynamic = FindSection(SHT_DYNAMIC);
  size_t size;
  const uint8_t* data = SectionData(dynamic, &size);
  if (!data) return nullptr;
  const auto* entries = reinterpret_cast<const Elf64_Dyn*>(data);
  for (size_t i = 0; i < size / sizeof(Elf64_Dyn) && entries[i].d_tag != DT_NULL; ++i)
    if (entries[i].d_tag == DT_SONAME) return StringAt(Section(dynamic)->sh_link, entries[i].d_un.d_val);
  return nullptr;
}

uint16_t ElfImage::VersionIndex(unsigned i) const {
  size_t size;
  const uint8_t* data = SectionData(versym_, &size);
  if (!data || size / 2 <= i) return VER_NDX_GLOBAL;
  return reinterpret_cast<const uint16_t*>(data)[i] & 0x7FFF;
}

bool ElfImage::VersionHidden(unsigned i) const {
  size_t size;
  const uint8_t* data = SectionData(versym_, &size);
  if (!data || size / 2 <= i) return false;
  return (reinterpret_cast<const uint16_t*>(data)[i] & 0x8000) != 0;
}

const char* ElfImage::NeededVersion(uint16_t index, const char** file) const {
  if (file) *file = nullptr;
  const Elf64_Shdr* s = Section(verneed_);
  if (!s || index <= VER_NDX_GLOBAL || !Contains(s->sh_offset, s->sh_size)) return nullptr;
  uint64_t end = s->sh_offset + s->sh_size;
  uint64_t at = s->sh_offset;
  for (unsigned n = 0; n < kMaxLinks; ++n) {
    const auto* need = at + sizeof(Elf64_Verneed) <= end ? RecordAt<Elf64_Verneed>(*this, at) : nullptr;
    if (!need) return nullptr;
    uint64_t auxAt = at + need->vn_aux;
    for (unsigned k = 0; k < need->vn_cnt && k < kMaxLinks; ++k) {
      const auto* aux = auxAt + sizeof(Elf64_Vernaux) <= end ? RecordAt<Elf64_Vernaux>(*this, auxAt) : nullptr;
      if (!aux) break;
      if (aux->vna_other == index) {
        if (file) *file = StringAt(s->sh_link, need->vn_file);
        return StringAt(s->sh_link, aux->vna_name);
      }
      if (!aux->vna_next) break;
      auxAt += aux->vna_next;
    }
    if (!need->vn_next) return nullptr;
    at += need->vn_next;
  }
  return nullptr;
}

const char* ElfImage::DefinedVersion(uint16_t index) const {
  const Elf64_Shdr* s = Section(verdef_);
  if (!s || !Contains(s->sh_offset, s->sh_size)) return nullptr;
  uint64_t end = s->sh_offset + s->sh_size;
  uint64_t at = s->sh_offset;
  for (unsigned n = 0; n < kMaxLinks; ++n) {
    const auto* def = at + sizeof(Elf64_Verdef) <= end ? RecordAt<Elf64_Verdef>(*this, at) : nullptr;
    if (!def) return nullptr;
    if (def->vd_ndx == index) {
      uint64_t auxAt = at + def->vd_aux;
      const auto* aux = auxAt + sizeof(Elf64_Verdaux) <= end ? RecordAt<Elf64_Verdaux>(*this, auxAt) : nullptr;
      return aux ? StringAt(s->sh_link, aux->vda_name) : nullptr;
    }
    if (!def->vd_next) return nullptr;
    at += def->vd_next;
  }
  return nullptr;
}

bool ElfImage::DefinedMatch(unsigned i, const char* name, const char* version) const {
  const Elf64_Sym* sym = Symbol(dynsym_, i);
  if (!sym || sym->st_shndx == SHN_UNDEF) return false;
  unsigned bind = ELF64_ST_BIND(sym->st_info);
  if (bind != STB_GLOBAL && bind != STB_WEAK && bind != STB_GNU_UNIQUE) return false;
  if (!SameText(SymbolName(dynsym_, *sym), name)) return false;
  if (!versym_) return true;
  if (!version) return !VersionHidden(i);
  return SameText(DefinedVersion(VersionIndex(i)), version);
}

const Elf64_Sym* ElfImage::LookupGnuHash(const char* name, const char* version) const {
  size_t size;
  const uint8_t* data = SectionData(gnuHash_, &size);
  if (!data || size < 16) return nullptr;
  const auto* words = reinterpret_cast<const uint32_t*>(data);
  uint32_t buckets = words[0], symOffset = words[1], bloomWords = words[2];
  uint64_t bucketAt = 16 + uint64_t(bloomWords) * 8;
  uint64_t chainAt = bucketAt + uint64_t(buckets) * 4;
  if (!buckets || chainAt > size) return nullptr;
  uint32_t hash = 5381;
  for (const char* c = name; *c; ++c) hash = hash * 33 + uint8_t(*c);
  uint32_t index = reinterpret_cast<const uint32_t*>(data + bucketAt)[hash % buckets];
  if (index < symOffset) return nullptr;
  for (unsigned count = SymbolCount(dynsym_); index < count; ++index) {
    uint64_t at = chainAt + uint64_t(index - symOffset) * 4;
    if (at + 4 > size) return nullptr;
    uint32_t chain = *reinterpret_cast<const uint32_t*>(data + at);
    if ((chain | 1) == (hash | 1) && DefinedMatch(index, name, version)) return Symbol(dynsym_, index);
    if (chain & 1) return nullptr;
  }
  return nullptr;
}

const Elf64_Sym* ElfImage::LookupDynamic(const char* name, const char* version) const {
  if (!name || !*name || !dynsym_) return nullptr;
  if (gnuHash_) return LookupGnuHash(name, version);
  for (unsigned i = 1, count = SymbolCount(dynsym_); i < count; ++i)
    if (DefinedMatch(i, name, version)) return Symbol(dynsym_, i);
  return nullptr;
}

// ---- notes, debug links, call-frame tables

const uint8_t* ElfImage::BuildId(size_t* size) const {
  for (unsigned i = 1; i < sectionCount_; ++i) {
    if (Section(i)->sh_type != SHT_NOTE) continue;
    size_t n;
    const uint8_t* data = SectionData(i, &n);
    for (size_t at = 0; data && at + 12 <= n;) {
      uint32_t nameSize, descSize, type;
      std::memcpy(&nameSize, data + at, 4);
      std::memcpy(&descSize, data + at + 4, 4);
      std::memcpy(&type, data + at + 8, 4);
      const size_t name = at + 12;
      const size_t desc = name + ((size_t(nameSize) + 3) & ~size_t(3));
      const size_t next = desc + ((size_t(descSize) + 3) & ~size_t(3));
      if (next > n || desc + descSize > n) break;
      if (type == NT_GNU_BUILD_ID && nameSize == 4 && std::memcmp(data + name, "GNU", 4) == 0 && descSize) {
        if (size) *size = descSize;
        return data + desc;
      }
      at = next;
    }
  }
  if (size) *size = 0;
  return nullptr;
}

const char* ElfImage::DebugLink(uint32_t* crc) const {
  size_t n;
  const uint8_t* data = SectionData(FindSection(".gnu_debuglink"), &n);
  if (!data) return nullptr;
  const void* nul = std::memchr(data, 0, n);
  if (!nul) return nullptr;
  const size_t length = size_t(static_cast<const uint8_t*>(nul) - data);
  const size_t at = (length + 4) & ~size_t(3);
  if (!length || at + 4 > n) return nullptr;
  if (crc) std::memcpy(crc, data + at, 4);
  return reinterpret_cast<const char*>(data);
}

unsigned ElfImage::SectionAt(uint64_t vaddr) const {
  for (unsigned i = 1; i < sectionCount_; ++i) {
    const Elf64_Shdr* s = Section(i);
    // Thread-local templates overlap the sections after them.
    if (!(s->sh_flags & SHF_ALLOC) || (s->sh_flags & SHF_TLS) || !s->sh_addr) continue;
    if (vaddr >= s->sh_addr && vaddr - s->sh_addr < s->sh_size) return i;
  }
  return 0;
}

const uint8_t* ElfImage::BytesAt(uint64_t vaddr, uint64_t count) const {
  const Elf64_Shdr* s = Section(SectionAt(vaddr));
  if (!s || s->sh_type == SHT_NOBITS || vaddr - s->sh_addr + count > s->sh_size) return nullptr;
  const uint64_t offset = s->sh_offset + (vaddr - s->sh_addr);
  return Contains(offset, count) ? data_ + offset : nullptr;
}

namespace {

bool ReadLeb(const uint8_t*& p, const uint8_t* end, bool isSigned, uint64_t& value) {
  value = 0;
  unsigned shift = 0;
  for (; p < end && shift < 64; shift += 7) {
    const uint8_t b = *p++;
    value |= uint64_t(b & 0x7F) << shift;
    if (!(b & 0x80)) {
      if (isSigned && shift + 7 < 64 && (b & 0x40)) value |= ~uint64_t(0) << (shift + 7);
      return true;
    }
  }
  return false;
}

template <typename T>
bool ReadFixed(const uint8_t*& p, const uint8_t* end, T& value) {
  if (size_t(end - p) < sizeof(T)) return false;
  std::memcpy(&value, p, sizeof(T));
  p += sizeof(T);
  return true;
}

}  // namespace

// A pointer of the call-frame tables: its format (the low four bits) and what
// it is relative to (pc-relative: the field's own address; data-relative: the
// table's start).
bool ElfImage::ReadEncoded(uint8_t encoding, uint64_t fieldAddress, const uint8_t*& p, const uint8_t* end,
                           uint64_t dataBase, uint64_t& value) const {
  if (encoding == 0xFF) return false;
  uint64_t v = 0;
  switch (encoding & 0x0F) {
    case 0x00: { uint64_t x; if (!ReadFixed(p, end, x)) return false; v = x; break; }
    case 0x01: if (!ReadLeb(p, end, false, v)) return false; break;
    case 0x02: { uint16_t x; if (!ReadFixed(p, end, x)) return false; v = x; break; }
    case 0x03: { uint32_t x; if (!ReadFixed(p, end, x)) return false; v = x; break; }
    case 0x04: { uint64_t x; if (!ReadFixed(p, end, x)) return false; v = x; break; }
    case 0x09: if (!ReadLeb(p, end, true, v)) return false; break;
    case 0x0A: { int16_t x; if (!ReadFixed(p, end, x)) return false; v = uint64_t(int64_t(x)); break; }
    case 0x0B: { int32_t x; if (!ReadFixed(p, end, x)) return false; v = uint64_t(int64_t(x)); break; }
    case 0x0C: { int64_t x; if (!ReadFixed(p, end, x)) return false; v = uint64_t(x); break; }
    default: return false;
  }
  switch (encoding & 0x70) {
    case 0x00: break;
    case 0x10: v += fieldAddress; break;
    case 0x30: v += dataBase; break;
    default: return false;
  }
  value = v;
  return true;
}

bool ElfImage::FunctionExtent(uint64_t vaddr, uint64_t* start, uint64_t* end) const {
  const unsigned hdr = FindSection(".eh_frame_hdr");
  const Elf64_Shdr* hs = Section(hdr);
  size_t size;
  const uint8_t* data = SectionData(hdr, &size);
  if (!data || size < 12 || data[0] != 1) return false;
  const uint64_t hdrAddress = hs->sh_addr;
  const uint8_t* p = data + 4;
  const uint8_t* dataEnd = data + size;
  uint64_t frames, count;
  if (!ReadEncoded(data[1], hdrAddress + 4, p, dataEnd, hdrAddress, frames)) return false;
  if (!ReadEncoded(data[2], hdrAddress + uint64_t(p - data), p, dataEnd, hdrAddress, count)) return false;
  // The binary search table: pairs of 32-bit offsets from the table's start.
  if (data[3] != 0x3B || count > uint64_t(dataEnd - p) / 8) return false;
  const uint8_t* table = p;
  uint64_t lo = 0, hi = count;
  while (lo < hi) {
    const uint64_t mid = (lo + hi) / 2;
    int32_t initial;
    std::memcpy(&initial, table + mid * 8, 4);
    if (hdrAddress + uint64_t(int64_t(initial)) <= vaddr)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo == 0) return false;
  int32_t fdeOffset;
  std::memcpy(&fdeOffset, table + (lo - 1) * 8 + 4, 4);
  const uint64_t fde = hdrAddress + uint64_t(int64_t(fdeOffset));

  // The frame description entry: length, the distance back to its common
  // entry, then the range it covers in the common entry's pointer encoding.
  const uint8_t* f = BytesAt(fde, 8);
  if (!f) return false;
  uint32_t length, cieDistance;
  std::memcpy(&length, f, 4);
  std::memcpy(&cieDistance, f + 4, 4);
  if (length < 8 || length == 0xFFFFFFFF || !cieDistance) return false;
  const uint8_t* fdeEnd = BytesAt(fde, 4 + uint64_t(length));
  if (!fdeEnd) return false;
  fdeEnd += 4 + length;
  const uint64_t cie = fde + 4 - cieDistance;
  const uint8_t* c = BytesAt(cie, 9);
  if (!c) return false;
  uint32_t cieLength;
  std::memcpy(&cieLength, c, 4);
  const uint8_t* cieEnd = BytesAt(cie, 4 + uint64_t(cieLength));
  if (cieLength < 5 || cieLength == 0xFFFFFFFF || !cieEnd) return false;
  cieEnd += 4 + cieLength;
  const uint8_t* q = c + 8;  // past the length and the zero identifier
  const uint8_t version = c[8];
  ++q;
  const char* augmentation = reinterpret_cast<const char*>(q);
  const void* nul = std::memchr(q, 0, size_t(cieEnd - q));
  if (!nul) return false;
  q = static_cast<const uint8_t*>(nul) + 1;
  uint64_t skip;
  if (!ReadLeb(q, cieEnd, false, skip) || !ReadLeb(q, cieEnd, true, skip)) return false;  // alignments
  if (version == 1) {
    ++q;
  } else if (!ReadLeb(q, cieEnd, false, skip)) {
    return false;
  }
  uint8_t encoding = 0;  // an absolute 64-bit pointer unless 'R' says otherwise
  if (augmentation[0] == 'z') {
    uint64_t augmentationLength;
    if (!ReadLeb(q, cieEnd, false, augmentationLength)) return false;
    for (const char* a = augmentation + 1; *a && q < cieEnd; ++a) {
      if (*a == 'R') {
        encoding = *q++;
      } else if (*a == 'L') {
        ++q;
      } else if (*a == 'P') {
        const uint8_t personality = *q++;
        uint64_t ignored;
        const uint64_t fieldAddress = cie + uint64_t(q - c);
        if (!ReadEncoded(personality & 0x7F, fieldAddress, q, cieEnd, hdrAddress, ignored)) return false;
      } else if (*a != 'S' && *a != 'B') {
        return false;
      }
    }
  } else if (augmentation[0]) {
    return false;
  }
  const uint8_t* r = f + 8;
  uint64_t begin, range;
  if (!ReadEncoded(encoding, fde + 8, r, fdeEnd, hdrAddress, begin)) return false;
  if (!ReadEncoded(encoding & 0x0F, 0, r, fdeEnd, hdrAddress, range)) return false;
  if (vaddr < begin || vaddr - begin >= range) return false;
  if (start) *start = begin;
  if (end) *end = begin + range;
  return true;
}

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

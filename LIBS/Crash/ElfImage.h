#pragma once
// A non-owning view of an ELF64 x86-64 image held in memory (a module file
// mapped read-only). Every accessor checks its offsets against the view, so a
// damaged or truncated file answers "none" and is never read past its end.
// Nothing here allocates: the crash handler uses it on a signal stack.
#include <elf.h>

#include <cstddef>
#include <cstdint>

class ElfImage {
 public:
  ElfImage() = default;
  ElfImage(const void* data, size_t size) { Assign(data, size); }

  // Views data; IsValid tells whether it is an ELF64 little-endian x86-64
  // executable or shared object whose header tables lie inside the view.
  void Assign(const void* data, size_t size);
  void Reset() { *this = ElfImage(); }

  bool IsValid() const { return valid_; }
  const uint8_t* Data() const { return data_; }
  size_t Size() const { return size_; }
  const Elf64_Ehdr& Header() const { return *reinterpret_cast<const Elf64_Ehdr*>(data_); }

  // count bytes at offset lie inside the view.
  bool Contains(uint64_t offset, uint64_t count) const {
    return offset <= size_ && count <= size_ - offset;
  }

  unsigned ProgramHeaderCount() const { return valid_ ? Header().e_phnum : 0; }
  const Elf64_Phdr* ProgramHeader(unsigned i) const;
  // Lowest virtual address of a loadable segment, rounded down to its page: the
  // address the file was linked to be loaded at (0 for position-independent code).
  uint64_t PreferredBase() const;

  // Section headers; index 0 is the null section. No section table: count 0.
  unsigned SectionCount() const { return sectionCount_; }
  const Elf64_Shdr* Section(unsigned i) const;
  // Name from the section-name string table; "" when it has none.
  const char* SectionName(unsigned i) const;
  // Index of the first section of a type or with a name; 0 when there is none.
  unsigned FindSection(uint32_t type) const;
  unsigned FindSection(const char* name) const;
  // The file bytes of a section; null for SHT_NOBITS or one that leaves the view.
  const uint8_t* SectionData(unsigned i, size_t* size) const;
  // The NUL-terminated text at offset of string-table section i; null when the
  // offset or the text leaves the section.
  const char* StringAt(unsigned strtab, uint64_t offset) const;

  // Entries of a SHT_SYMTAB or SHT_DYNSYM section.
  unsigned SymbolCount(unsigned symtab) const;
  const Elf64_Sym* Symbol(unsigned symtab, unsigned i) const;
  // Name through the table's linked string section; null when out of range.
  const char* SymbolName(unsigned symtab, const Elf64_Sym& sym) const;

  // The dynamic symbol table (SHT_DYNSYM); 0 when there is none.
  unsigned DynamicSymbols() const { return dynsym_; }
  // DT_SONAME of the dynamic section; null when there is none.
  const char* SoName() const;
  // Version index of dynamic symbol i (hidden bit cleared); 1 (global) when the
  // file has no version table.
  uint16_t VersionIndex(unsigned i) const;
  bool VersionHidden(unsigned i) const;
  // For the version index of an undefined dynamic symbol: the version name and
  // the file (DT_NEEDED name) that is required to provide it; null when unknown.
  const char* NeededVersion(uint16_t index, const char** file) const;
  // Name of a version this file defines; null when unknown.
  const char* DefinedVersion(uint16_t index) const;
  // The defined dynamic symbol with this name, through the GNU hash table when
  // there is one, else by a linear search. With a version name the symbol must
  // carry that version; without one the default (not hidden) version is taken.
  const Elf64_Sym* LookupDynamic(const char* name, const char* version) const;

  // The GNU build ID note; null when there is none.
  const uint8_t* BuildId(size_t* size) const;
  // The file name and CRC-32 of .gnu_debuglink; null when there is none.
  const char* DebugLink(uint32_t* crc) const;
  // The allocated section that holds a linked (virtual) address; 0 for none.
  unsigned SectionAt(uint64_t vaddr) const;
  // The function that holds a linked address by the call-frame information:
  // the frame description entry found through .eh_frame_hdr whose range
  // holds vaddr. False when there is none (or no usable table).
  bool FunctionExtent(uint64_t vaddr, uint64_t* start, uint64_t* end) const;

 private:
  bool DefinedMatch(unsigned i, const char* name, const char* version) const;
  // The file bytes of a linked address range inside one section; null when
  // they are not in the file.
  const uint8_t* BytesAt(uint64_t vaddr, uint64_t count) const;
  bool ReadEncoded(uint8_t encoding, uint64_t fieldAddress, const uint8_t*& p, const uint8_t* end, uint64_t dataBase,
                   uint64_t& value) const;
  const Elf64_Sym* LookupGnuHash(const char* name, const char* version) const;

  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  bool valid_ = false;
  unsigned sectionCount_ = 0;
  unsigned dynsym_ = 0;
  unsigned versym_ = 0;
  unsigned verneed_ = 0;
  unsigned verdef_ = 0;
  unsigned gnuHash_ = 0;
};

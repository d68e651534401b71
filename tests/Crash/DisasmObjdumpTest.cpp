// Instruction lengths checked against GNU objdump: every opcode the 32-bit
// tables cover in a spread of ModRM forms and prefixes, and the 64-bit mode over
// real code (this test binary and system binaries), lengths and texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ObjdumpText.h"
#include "Unassemble.h"
#include "UnassembleTables.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct ObjdumpInstruction {
  int length = 0;
  std::string text;
};

bool HaveObjdump() { return std::system("objdump --version >/dev/null 2>&1") == 0; }

std::string TempFile(const char* name) {
  return ::testing::TempDir() + "qrlog-disasm-" + std::to_string(getpid()) + "-" + name;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// One objdump run over a file of raw bytes; instructions by offset.
std::map<uint64_t, ObjdumpInstruction> Objdump(const Bytes& bytes, const char* machine) {
  std::string path = TempFile(machine);
  WriteFile(path, bytes);
  std::string command =
      std::string("objdump -D -z -b binary -M intel -m ") + machine + " '" + path + "'";
  std::map<uint64_t, ObjdumpInstruction> result;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  char line[1024];
  ObjdumpInstruction* last = nullptr;
  while (std::fgets(line, sizeof line, pipe)) {
    // "   1a:\tc0 90 90 \trcl ..." or a continuation "   21:\tc0 "
    char* colon = std::strchr(line, ':');
    if (!colon || colon[1] != '\t') continue;
    char* end = nullptr;
    uint64_t offset = std::strtoull(line, &end, 16);
    if (end != colon) continue;
    char* hex = colon + 2;
    char* tab = std::strchr(hex, '\t');
    if (tab) *tab = 0;
    int count = 0;
    for (char* p = hex; *p; ++p)
      if (std::isxdigit(uint8_t(p[0])) && std::isxdigit(uint8_t(p[1]))) ++count, ++p;
    if (tab) {
      std::string text = tab + 1;
      while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
      last = &result[offset];
      last->length = count;
      last->text = text;
    } else if (last) {
      last->length += count;
    }
  }
  pclose(pipe);
  std::remove(path.c_str());
  return result;
}

std::string Hex(const uint8_t* p, int n) {
  std::string s;
  char b[4];
  for (int i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02X ", p[i]);
    s += b;
  }
  return s;
}

struct Decoded {
  int ok = 0;
  uint32_t length = 0;
  uint32_t flags = 0;
  char text[128] = {};
};

Decoded DecodeAt(const Bytes& code, size_t offset, size_t size, uint32_t options, uint64_t base) {
  BytesUnassembler u;
  u.options = options;
  u.source.SetBuffer(code.data() + offset, size, base + offset);
  Decoded d;
  d.ok = u.Decode();
  d.length = u.length;
  d.flags = u.flags;
  u.InstructionText(d.text, sizeof d.text);
  return d;
}

bool Claims(const Decoded& d) { return d.ok && !(d.flags & uafUndecoded); }

bool ObjdumpBad(const ObjdumpInstruction& o) {
  return o.text.find("(bad)") != std::string::npos || o.text.rfind(".byte", 0) == 0;
}

// ---- synthetic corpus ----

constexpr size_t kSlot = 32;  // room for any instruction plus whatever follows a misreading

bool UsesModRM(const char* f) {
  for (const char* p = f; *p; ++p)
    if (p[0] == '%' && p[1] && std::strchr("EGMRSCDTgVWUf", p[1])) return true;
  return false;
}

bool MemoryOnly(const char* f) { return std::strstr(f, "%M") != nullptr; }

// ModRM (with the reg field left 0), SIB and whether a displacement follows.
struct Form {
  std::vector<uint8_t> bytes;
  bool displacement;
  bool memory;
};

const std::vector<Form>& Forms() {
  static const std::vector<Form> forms = {
      {{0xC1}, false, false},        // register
      {{0x00}, false, true},         // [eax]
      {{0x05}, true, true},          // [disp32]; rip-relative in 64-bit code
      {{0x04, 0x88}, false, true},   // [eax+ecx*4]
      {{0x04, 0x8D}, true, true},    // [disp32+ecx*4]
      {{0x04, 0x24}, false, true},   // [esp]
      {{0x43}, true, true},          // [ebx+disp8]
      {{0x44, 0x24}, true, true},    // [esp+disp8]
      {{0x86}, true, true},          // [esi+disp32]
      {{0x84, 0x88}, true, true},    // [eax+ecx*4+disp32]
  };
  return forms;
}

struct Candidate {
  Bytes bytes;  // prefixes, opcode bytes, ModRM and SIB; the rest of the slot is 90
  bool displacement = false;
};

void AddCandidates(std::vector<Candidate>& out, const Bytes& prefix, const Bytes& opcode,
                   const char* format, bool group, const std::vector<Bytes>& prefixes) {
  for (const Bytes& p : prefixes) {
    Bytes head = prefix;
    head.insert(head.begin(), p.begin(), p.end());
    head.insert(head.end(), opcode.begin(), opcode.end());
    if (!UsesModRM(format)) {
      out.push_back({head, false});
      continue;
    }
    for (int reg = 0; reg < (group ? 8 : 1); ++reg) {
      for (const Form& form : Forms()) {
        if (!form.memory && MemoryOnly(format)) continue;
        Candidate c{head, form.displacement};
        c.bytes.push_back(uint8_t(form.bytes[0] | (reg << 3)));
        c.bytes.insert(c.bytes.end(), form.bytes.begin() + 1, form.bytes.end());
        out.push_back(c);
      }
    }
  }
}

bool IsGroupFormat(const char* f) { return std::strstr(f, "%g") != nullptr; }

struct Mismatch {
  std::string bytes;
  uint32_t ours = 0;
  int theirs = 0;
  std::string ourText;
  std::string theirText;
};

struct Comparison {
  int compared = 0;
  std::vector<Mismatch> mismatches;
};

Comparison CompareSlots(const std::vector<Candidate>& candidates, uint32_t options,
                        const char* machine) {
  Bytes code;
  for (const Candidate& c : candidates) {
    Bytes slot = c.bytes;
    slot.resize(kSlot, 0x90);
    code.insert(code.end(), slot.begin(), slot.end());
  }
  auto theirs = Objdump(code, machine);
  Comparison result;
  for (size_t i = 0; i < candidates.size(); ++i) {
    size_t offset = i * kSlot;
    Decoded ours = DecodeAt(code, offset, kSlot, options, 0);
    if (!Claims(ours)) continue;
    auto it = theirs.find(offset);
    if (it == theirs.end()) {
      result.mismatches.push_back({Hex(&code[offset], 8), ours.length, -1, ours.text, "?"});
      continue;
    }
    if (ObjdumpBad(it->second)) continue;
    ++result.compared;
    if (int(ours.length) != it->second.length)
      result.mismatches.push_back({Hex(&code[offset], std::max<int>(ours.length, 8)),
                                   ours.length, it->second.length, ours.text, it->second.text});
  }
  return result;
}

std::string Describe(const std::vector<Mismatch>& mismatches) {
  std::string s;
  size_t shown = 0;
  for (const Mismatch& m : mismatches) {
    if (++shown > 40) break;
    s += m.bytes + " ours " + std::to_string(m.ours) + " '" + m.ourText + "' objdump " +
         std::to_string(m.theirs) + " '" + m.theirText + "'\n";
  }
  return s;
}

class ObjdumpOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveObjdump()) GTEST_SKIP() << "objdump is not installed";
  }
};

// ---- 32-bit tables ----

bool IsPrefix32(int op) {
  switch (op) {
    case 0x26: case 0x2E: case 0x36: case 0x3E: case 0x64: case 0x65: case 0x66: case 0x67:
    case 0xF0: case 0xF2: case 0xF3:
      return true;
    default:
      return false;
  }
}

std::vector<Candidate> Corpus32(bool escapes) {
  using unassemble::kOneByte;
  using unassemble::kTwoByte;
  const std::vector<Bytes> prefixes = {{}, {0x66}, {0x67}, {0x26}, {0x66, 0x67}};
  std::vector<Candidate> out;
  for (int op = 0; op < 256; ++op) {
    const char* f = kOneByte[op];
    if (!f || IsPrefix32(op) || op == 0x0F) continue;
    bool escape = op >= 0xD8 && op <= 0xDF;
    if (escape != escapes) continue;
    AddCandidates(out, {}, {uint8_t(op)}, escape ? "%Eb" : f, IsGroupFormat(f), prefixes);
  }
  if (escapes) return out;
  for (int op = 0; op < 256; ++op) {
    const char* f = kTwoByte[op];
    if (!f) continue;
    AddCandidates(out, {}, {0x0F, uint8_t(op)}, f, IsGroupFormat(f), prefixes);
  }
  return out;
}

TEST_F(ObjdumpOracle, Tables32EveryCoveredOpcodeHasObjdumpsLength) {
  auto candidates = Corpus32(false);
  Comparison c = CompareSlots(candidates, uaoHexSuffix, "i386");
  EXPECT_GT(c.compared, 3000) << "the corpus lost its instructions";
  EXPECT_TRUE(c.mismatches.empty()) << c.mismatches.size() << " mismatches\n"
                                    << Describe(c.mismatches);
}

TEST_F(ObjdumpOracle, Tables16BitDefaultsHaveObjdumpsLength) {
  auto candidates = Corpus32(false);
  Comparison c = CompareSlots(candidates, uaoHexSuffix | uaoSize16, "i8086");
  EXPECT_GT(c.compared, 3000) << "the corpus lost its instructions";
  EXPECT_TRUE(c.mismatches.empty()) << c.mismatches.size() << " mismatches\n"
                                    << Describe(c.mismatches);
}

TEST_F(ObjdumpOracle, Tables32FloatingPointEscapesShowOnlyTheNextByte) {
  // The escapes take the byte after them as an immediate: without a
  // displacement that is the whole instruction, with one the displacement bytes
  // are left for the next instruction.
  auto candidates = Corpus32(true);
  Bytes code;
  for (const Candidate& cand : candidates) {
    Bytes slot = cand.bytes;
    slot.resize(kSlot, 0x90);
    code.insert(code.end(), slot.begin(), slot.end());
  }
  auto theirs = Objdump(code, "i386");
  int agreed = 0, shorter = 0;
  for (size_t i = 0; i < candidates.size(); ++i) {
    size_t offset = i * kSlot;
    SCOPED_TRACE(Hex(&code[offset], 8));
    Decoded ours = DecodeAt(code, offset, kSlot, uaoHexSuffix, 0);
    ASSERT_TRUE(Claims(ours));
    // Prefixes before the escape count too.
    uint32_t prefixBytes = 0;
    while (IsPrefix32(code[offset + prefixBytes])) ++prefixBytes;
    EXPECT_EQ(ours.length, prefixBytes + 2);
    auto it = theirs.find(offset);
    ASSERT_NE(it, theirs.end());
    if (ObjdumpBad(it->second)) continue;
    if (int(ours.length) == it->second.length) {
      ++agreed;
    } else {
      EXPECT_LT(int(ours.length), it->second.length) << it->second.text;
      ++shorter;
    }
  }
  EXPECT_GT(agreed, 50);
  EXPECT_GT(shorter, 50);
}

TEST_F(ObjdumpOracle, Tables32LockAndRepeatAreInstructionsOfTheirOwn) {
  for (uint8_t prefix : {0xF0, 0xF2, 0xF3}) {
    SCOPED_TRACE(int(prefix));
    Bytes code = {prefix, 0xA5, 0x90, 0x90};
    Decoded d = DecodeAt(code, 0, code.size(), uaoHexSuffix, 0);
    EXPECT_EQ(d.length, 1u);
    Decoded next = DecodeAt(code, 1, code.size() - 1, uaoHexSuffix, 0);
    EXPECT_EQ(next.length, 1u);
  }
}

// ---- 64-bit mode ----

std::vector<Candidate> Corpus64() {
  using unassemble::kOneByte64;
  using unassemble::kTwoByte64;
  using unassemble::kTwoByte64Op;
  using unassemble::kTwoByte64Rep;
  using unassemble::kTwoByte64Repne;
  const std::vector<Bytes> prefixes = {{}, {0x48}, {0x41}, {0x66}, {0x67}, {0x66, 0x45}};
  std::vector<Candidate> out;
  for (int op = 0; op < 256; ++op) {
    const char* f = kOneByte64[op];
    if (!f || op == 0x0F || (op >= 0x40 && op <= 0x4F) || IsPrefix32(op) || op == 0x62 ||
        op == 0xC4 || op == 0xC5)
      continue;
    AddCandidates(out, {}, {uint8_t(op)}, f, IsGroupFormat(f), prefixes);
  }
  for (int op = 0; op < 256; ++op) {
    const char* f = kTwoByte64[op];
    if (f) AddCandidates(out, {}, {0x0F, uint8_t(op)}, f, IsGroupFormat(f), prefixes);
    if ((f = kTwoByte64Op[op])) AddCandidates(out, {0x66}, {0x0F, uint8_t(op)}, f, IsGroupFormat(f), {{}, {0x48}});
    if ((f = kTwoByte64Rep[op])) AddCandidates(out, {0xF3}, {0x0F, uint8_t(op)}, f, IsGroupFormat(f), {{}, {0x48}});
    if ((f = kTwoByte64Repne[op])) AddCandidates(out, {0xF2}, {0x0F, uint8_t(op)}, f, IsGroupFormat(f), {{}, {0x48}});
  }
  // The REX byte must come last among the prefixes.
  for (Candidate& c : out) {
    for (size_t i = 0; i + 1 < c.bytes.size(); ++i) {
      if ((c.bytes[i] & 0xF0) == 0x40 && (c.bytes[i + 1] == 0x66 || c.bytes[i + 1] == 0xF2 ||
                                           c.bytes[i + 1] == 0xF3))
        std::swap(c.bytes[i], c.bytes[i + 1]);
    }
  }
  return out;
}

TEST_F(ObjdumpOracle, Mode64TableOpcodesHaveObjdumpsLength) {
  auto candidates = Corpus64();
  Comparison c = CompareSlots(candidates, uaoHexSuffix | uaoMode64, "i386:x86-64");
  EXPECT_GT(c.compared, 5000);
  EXPECT_TRUE(c.mismatches.empty()) << c.mismatches.size() << " mismatches\n"
                                    << Describe(c.mismatches);
}

struct TextSection {
  Bytes bytes;
  uint64_t address = 0;
};

// The .text section of an ELF64 file, read through its section header table.
bool ReadTextSection(const std::string& path, TextSection& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto u16 = [&](size_t at) { uint16_t v; std::memcpy(&v, &file[at], 2); return v; };
  auto u32 = [&](size_t at) { uint32_t v; std::memcpy(&v, &file[at], 4); return v; };
  auto u64 = [&](size_t at) { uint64_t v; std::memcpy(&v, &file[at], 8); return v; };
  if (file.size() < 64 || std::memcmp(file.data(), "\x7F" "ELF", 4) != 0 || file[4] != 2)
    return false;
  uint64_t shoff = u64(0x28);
  uint16_t shentsize = u16(0x3A), shnum = u16(0x3C), shstrndx = u16(0x3E);
  if (shoff == 0 || shstrndx >= shnum || shoff + uint64_t(shnum) * shentsize > file.size())
    return false;
  uint64_t names = u64(shoff + uint64_t(shstrndx) * shentsize + 0x18);
  for (uint16_t i = 0; i < shnum; ++i) {
    size_t h = shoff + size_t(i) * shentsize;
    uint64_t name = names + u32(h);
    if (name >= file.size() || std::strcmp(reinterpret_cast<const char*>(&file[name]), ".text"))
      continue;
    uint64_t offset = u64(h + 0x18), size = u64(h + 0x20);
    if (offset + size > file.size()) return false;
    text.address = u64(h + 0x10);
    text.bytes.assign(file.begin() + long(offset), file.begin() + long(offset + size));
    return true;
  }
  return false;
}

// Relative targets as the addresses objdump shows.
class AbsoluteTargets : public BytesUnassembler {
 public:
  void Reference(uint64_t& value, char& sign, int) override {
    if (!(flags & uafRelative)) return;
    uint64_t here = CurrentAddress();
    value = sign == '-' ? here - value : here + value;
    sign = 0;
  }
};

// Every instruction objdump finds that the 64-bit mode claims must have the same
// length and text (at most a share wrongTexts of the texts may differ, for code
// sections that hold data); also the share of instructions the mode claims.
void CompareText(const std::string& path, double minimumClaimed, double wrongTexts = 0) {
  TextSection text;
  if (!ReadTextSection(path, text)) GTEST_SKIP() << "no .text section in " << path;
  auto theirs = objdumptext::Run(text.bytes, text.address, TempFile("text"));
  ASSERT_FALSE(theirs.empty());
  int total = 0, claimed = 0;
  std::vector<Mismatch> mismatches, texts;
  for (const auto& [offset, o] : theirs) {
    if (objdumptext::IsBad(o) || offset >= text.bytes.size()) continue;
    // objdump folds an fwait into any x87 instruction after it; the decoder
    // only into the stores that have a waiting form.
    if (text.bytes[offset] == 0x9B && o.length > 1) continue;
    ++total;
    AbsoluteTargets u;
    u.options = uaoSizeKeywords | uaoHexSuffix | uaoMode64;
    u.source.SetBuffer(text.bytes.data() + offset, text.bytes.size() - offset, text.address + offset);
    Decoded ours;
    ours.ok = u.Decode();
    ours.length = u.length;
    ours.flags = u.flags;
    u.InstructionText(ours.text, sizeof ours.text);
    if (!Claims(ours)) continue;
    ++claimed;
    const std::string bytes = Hex(&text.bytes[offset], std::max<int>(o.length, int(ours.length)));
    if (int(ours.length) != o.length)
      mismatches.push_back({bytes, ours.length, o.length, ours.text, o.text});
    else if (!objdumptext::SameText(ours.text, o.text))
      texts.push_back({bytes, ours.length, o.length, ours.text, o.text});
  }
  ::testing::Test::RecordProperty(path + " claimed", std::to_string(claimed) + " of " + std::to_string(total));
  EXPECT_TRUE(mismatches.empty()) << path << ": " << mismatches.size() << " of " << claimed
                                  << " differ in length\n" << Describe(mismatches);
  EXPECT_LE(double(texts.size()), wrongTexts * claimed)
      << path << ": " << texts.size() << " of " << claimed << " differ in text\n" << Describe(texts);
  EXPECT_GE(double(claimed), minimumClaimed * total)
      << path << ": claimed " << claimed << " of " << total;
}

std::string FirstExisting(std::initializer_list<const char*> paths) {
  for (const char* p : paths)
    if (access(p, R_OK) == 0) return p;
  return "";
}

TEST_F(ObjdumpOracle, Mode64TestBinaryText) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  CompareText(self, 0.999);
}

TEST_F(ObjdumpOracle, Mode64SystemBinariesText) {
  int compared = 0;
  for (auto paths : {std::initializer_list<const char*>{"/bin/ls", "/usr/bin/ls"},
                     {"/lib/x86_64-linux-gnu/libc.so.6", "/usr/lib/x86_64-linux-gnu/libc.so.6"},
                     {"/lib/x86_64-linux-gnu/libm.so.6", "/usr/lib/x86_64-linux-gnu/libm.so.6"},
                     // Vector code, the padded thread-local calls, C++ at large.
                     {"/usr/lib/x86_64-linux-gnu/libicuuc.so.72", "/lib/x86_64-linux-gnu/libicuuc.so.72"},
                     {"/usr/lib/x86_64-linux-gnu/libQt6Core.so.6", "/lib/x86_64-linux-gnu/libQt6Core.so.6"}}) {
    std::string path = FirstExisting(paths);
    if (path.empty()) continue;
    SCOPED_TRACE(path);
    CompareText(path, 0.99);
    ++compared;
  }
  if (!compared) GTEST_SKIP() << "no system binaries found";
}

// AVX-512, AMD XOP, SHA and carry-less multiply code; some data in its code
// section decodes as anything.
TEST_F(ObjdumpOracle, Mode64CryptoLibraryText) {
  std::string path = FirstExisting({"/usr/lib/x86_64-linux-gnu/libcrypto.so.3", "/lib/x86_64-linux-gnu/libcrypto.so.3"});
  if (path.empty()) GTEST_SKIP() << "libcrypto.so.3 is not installed";
  CompareText(path, 0.99, 1e-4);
}

}  // namespace

// The x86 decoder: texts, flags, operand values handed to the reference
// operation, the byte source's bounds, and the 64-bit mode.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Unassemble.h"

// Counts allocations while armed: the decoder must not allocate, as it runs in
// a signal handler.
namespace {
std::atomic<bool> gCountAllocations{false};
std::atomic<int> gAllocations{0};
}  // namespace

void* operator new(std::size_t n) {
  if (gCountAllocations) ++gAllocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
// The pairs match: this operator new takes its blocks from malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
#pragma GCC diagnostic pop
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Parse(const char* hex) {
  Bytes out;
  std::istringstream in(hex);
  std::string b;
  while (in >> b) out.push_back(uint8_t(std::stoul(b, nullptr, 16)));
  return out;
}

struct Instruction {
  std::string mnemonic, operand1, operand2;
  uint32_t length = 0;
  uint32_t flags = 0;
};

// Every instruction of the bytes, as long as the decoder goes on.
std::vector<Instruction> DecodeAll(const Bytes& code, uint32_t options, uint64_t address = 0) {
  BytesUnassembler u;
  u.options = options;
  u.source.SetBuffer(code.data(), code.size(), address);
  std::vector<Instruction> out;
  while (u.Decode()) out.push_back({u.mnemonic, u.operand1, u.operand2, u.length, u.flags});
  return out;
}

Instruction DecodeFirst(const char* hex, uint32_t options) {
  auto all = DecodeAll(Parse(hex), options);
  return all.empty() ? Instruction{} : all.front();
}

// ---- texts ----

struct TextCase {
  const char* bytes;
  uint32_t options;
  const char* mnemonic;
  const char* operand1;
  const char* operand2;
  uint32_t length;
};

void CheckTexts(const std::vector<TextCase>& cases) {
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.bytes);
    Instruction i = DecodeFirst(c.bytes, c.options);
    EXPECT_EQ(i.mnemonic, c.mnemonic);
    EXPECT_EQ(i.operand1, c.operand1);
    EXPECT_EQ(i.operand2, c.operand2);
    EXPECT_EQ(i.length, c.length);
  }
}

TEST(DisasmText, DocumentedExamples) {
  CheckTexts({
      {"66 B8 34 12", 0x08, "mov", "ax", "1234h", 4},
      {"8B 44 24 08", 0x08, "mov", "eax", "[esp+8]", 4},
      {"C7 05 78 56 34 12 01 00 00 00", 0x0C, "mov", "dword ptr [12345678h]", "1", 10},
      {"EB FE", 0x08, "jmp", "+0", "", 2},
      {"DD 45 F8", 0x08, "esc", "5", "45h", 2},
  });
  EXPECT_EQ(DecodeFirst("0F B6 C0", 0x08).operand1, "eax");
}

TEST(DisasmText, RepeatPrefixIsAnInstructionOfItsOwn) {
  auto all = DecodeAll(Parse("F3 A4"), 0x08);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].mnemonic, "repe");
  EXPECT_EQ(all[0].length, 1u);
  EXPECT_EQ(all[1].mnemonic, " movsb");
  EXPECT_EQ(all[1].length, 1u);
}

TEST(DisasmText, EscapeLeavesTheRestToTheNextInstruction) {
  auto all = DecodeAll(Parse("DD 45 F8"), 0x08);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].mnemonic, "clc");
  EXPECT_EQ(all[1].length, 1u);
}

TEST(DisasmText, Forms32) {
  CheckTexts({
      // Group rows, registers and immediates.
      {"83 E8 08", 0x08, "sub", "eax", "8", 3},
      {"83 C4 F8", 0x08, "add", "esp", "-8", 3},
      {"81 C1 00 10 00 00", 0x08, "add", "ecx", "1000h", 6},
      {"C1 E0 04", 0x08, "shl", "eax", "4", 3},
      {"D1 F8", 0x08, "sar", "eax", "1", 2},
      {"D3 E2", 0x08, "shl", "edx", "cl", 2},
      {"F7 D8", 0x08, "neg", "eax", "", 2},
      {"F6 C1 80", 0x08, "test", "cl", "-80h", 3},
      {"FE C8", 0x08, "dec", "al", "", 2},
      {"88 E0", 0x08, "mov", "al", "ah", 2},
      {"66 89 C8", 0x08, "mov", "ax", "cx", 3},
      {"8E D8", 0x08, "mov", "ds", "ax", 2},
      {"69 C0 E8 03 00 00", 0x08, "imul", "eax", "eax,3E8h", 6},
      {"C2 08 00", 0x08, "ret", "8", "", 3},
      {"CD 21", 0x08, "int", "21h", "", 2},
      {"C8 10 00 00", 0x08, "enter", "10h", "0", 4},
      // Memory forms: SIB, displacements, overrides, direct offsets.
      {"8B 04 88", 0x08, "mov", "eax", "[eax+ecx*4]", 3},
      {"8B 04 8D 00 10 00 00", 0x08, "mov", "eax", "[00001000h+ecx*4]", 7},
      {"8B 4C 24 FC", 0x08, "mov", "ecx", "[esp-4]", 4},
      {"8B 84 24 00 01 00 00", 0x08, "mov", "eax", "[esp+100h]", 7},
      {"89 5D 08", 0x08, "mov", "[ebp+8]", "ebx", 3},
      {"26 8B 00", 0x08, "mov", "eax", "es:[eax]", 3},
      {"64 A1 18 00 00 00", 0x08, "mov", "eax", "fs:[00000018h]", 6},
      {"8D 44 24 04", 0x08, "lea", "eax", "[esp+4]", 4},
      {"67 8B 47 02", 0x08, "mov", "eax", "[bx+2]", 4},
      {"67 A1 34 12", 0x08, "mov", "eax", "[00001234h]", 4},
      // Size and distance keywords.
      {"80 00 05", 0x0C, "add", "byte ptr [eax]", "5", 3},
      // The keyword follows the opcode's byte bit and the sizes together: with a
      // 32-bit address size a word store still shows as dword.
      {"66 C7 00 34 12", 0x0C, "mov", "dword ptr [eax]", "1234h", 5},
      {"67 66 C7 00 34 12", 0x0C, "mov", "word ptr [bx+si]", "1234h", 6},
      {"FF 10", 0x1C, "call", "near dword ptr [eax]", "", 2},
      {"EB 00", 0x18, "jmp", "short +2", "", 2},
      // Special registers, segment registers, far addresses.
      {"0F 20 C0", 0x08, "mov", "eax", "C0", 3},
      {"8C F0", 0x08, "mov", "ax", "s", 2},
      {"9A 78 56 34 12 10 00", 0x08, "call", "0010:12345678h", "", 7},
      {"66 EA 34 12 08 00", 0x08, "jmp", "0008:00001234h", "", 6},
      // Size letters.
      {"60", 0x08, "pushad", "", "", 1},
      {"66 9C", 0x08, "pushf", "", "", 2},
      {"6D", 0x08, "insd", "", "", 1},
      {"A5", 0x08, " movsd", "", "", 1},
      {"66 A5", 0x08, " movsw", "", "", 2},
      {"2E A5", 0x08, "cs: movsd", "", "", 2},
      {"E3 05", 0x08, "jecxz +7", "", "", 2},
      // The group 7 row lands in the mnemonic field.
      {"0F BA E0 05", 0x08, "bt eax,5", "", "", 4},
      // Two-byte forms.
      {"0F 84 00 01 00 00", 0x08, "jz", "+106h", "", 6},
      {"0F 94 C0", 0x08, "setz", "al", "", 3},
      {"0F AF C1", 0x08, "imul", "eax", "ecx", 3},
      {"0F BF C0", 0x08, "movsx", "eax", "ax", 3},
      {"0F C9", 0x08, "bswap", "ecx", "", 2},
      {"0F A5 D0", 0x08, "shld", "eax", "edx,cl", 3},
  });
}

TEST(DisasmText, SixteenBitDefaults) {
  CheckTexts({
      {"B8 34 12", 0x0A, "mov", "ax", "1234h", 3},
      {"66 B8 78 56 34 12", 0x0A, "mov", "eax", "12345678h", 6},
      {"8B 47 02", 0x0A, "mov", "ax", "[bx+2]", 3},
      {"8B 02", 0x0A, "mov", "ax", "[bp+si]", 2},
      {"A1 34 12", 0x0A, "mov", "ax", "[00001234h]", 3},
      {"E8 00 01", 0x0A, "call", "+103h", "", 3},
      {"E3 00", 0x0A, "jcxz +2", "", "", 2},
  });
}

TEST(DisasmText, RepeatedSizePrefixesKeepTheSize) {
  // Each 66 selects the other size; it does not toggle back.
  CheckTexts({{"66 66 B8 34 12", 0x08, "mov", "ax", "1234h", 5},
              {"67 67 8B 47 02", 0x08, "mov", "eax", "[bx+2]", 5}});
}

TEST(DisasmText, UndecodableBytes) {
  Instruction db = DecodeFirst("F1 90", 0x08);
  EXPECT_EQ(db.mnemonic, "db");
  EXPECT_EQ(db.operand1, "000000F1h");
  EXPECT_EQ(db.length, 1u);
  EXPECT_EQ(db.flags & (uafNop | uafUndecoded), uint32_t(uafNop | uafUndecoded));

  for (const char* hex : {"FE D0", "FF FF", "0F FF", "0F 00 F0", "0F BA C0 01"}) {
    SCOPED_TRACE(hex);
    Instruction bad = DecodeFirst(hex, 0x08);
    EXPECT_NE(bad.mnemonic.find("<invalid>"), std::string::npos);
    EXPECT_TRUE(bad.flags & uafUndecoded);
    EXPECT_EQ(bad.length, Parse(hex).size());
  }
}

TEST(DisasmText, InstructionText) {
  BytesUnassembler u;
  Bytes code = Parse("89 C8 55 90");
  u.source.SetBuffer(code.data(), code.size(), 0);
  char text[64];
  ASSERT_EQ(u.Decode(), 1);
  u.InstructionText(text, sizeof text);
  EXPECT_STREQ(text, "mov     eax, ecx");
  ASSERT_EQ(u.Decode(), 1);
  u.InstructionText(text, sizeof text);
  EXPECT_STREQ(text, "push    ebp");
  ASSERT_EQ(u.Decode(), 1);
  EXPECT_EQ(u.InstructionText(text, 6), 5);
  EXPECT_STREQ(text, "nop  ");
}

// ---- NumberText ----

TEST(DisasmNumberText, Forms) {
  struct Case {
    uint64_t value;
    char sign;
    bool shortForm;
    uint32_t options;
    const char* text;
  };
  const Case cases[] = {
      {0xFF, 0, true, 0x08, "0FFh"},
      {5, 0, true, 0x08, "5"},
      {0x12345678, 0, false, 0x08, "12345678h"},
      {5, 0, false, 0x08, "00000005"},
      {0xFF, 0, false, 0x08, "000000FFh"},
      {0xA, 0, true, 0x08, "0Ah"},
      {9, 0, true, 0x08, "9"},
      {0xFF, 0, true, 0x00, "0FF"},
      {uint64_t(-16), ' ', true, 0x08, "-10h"},
      {16, ' ', false, 0x08, "+10h"},
      {0, ' ', false, 0x08, "+0"},
      {0xB, '+', false, 0x08, "+0Bh"},
      {0xC, '-', true, 0x08, "-0Ch"},
      {0x401000, 0, false, 0x48, "0000000000401000h"},
      {0x7FFF12345678, 0, true, 0x48, "7FFF12345678h"},
      {0xFFFFFFFFFFFFFFFF, 0, true, 0x48, "0FFFFFFFFFFFFFFFFh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    BytesUnassembler u;
    u.options = c.options;
    EXPECT_STREQ(u.NumberText(c.value, c.sign, c.shortForm), c.text);
  }
}

// ---- flags ----

TEST(DisasmFlags, KindBitsFromTheTables) {
  struct Case {
    const char* bytes;
    uint32_t flags;  // without the field bits
  };
  const Case cases[] = {
      {"E8 00 00 00 00", uafCall | uafDirect | uafAddress},
      {"9A 00 00 00 00 08 00", uafCall | uafDirect | uafAddress},
      {"E9 00 00 00 00", uafJump | uafDirect | uafAddress},
      {"EB 00", uafJump | uafDirect | uafAddress},
      {"74 00", uafJump | uafAddress},
      {"E2 00", uafCall | uafAddress},
      {"FF D0", uafCall | uafDirect | uafAddress},
      {"FF 18", uafCall | uafDirect | uafAddress},
      {"FF E0", uafJump | uafDirect | uafAddress},
      {"C3", uafReturn | uafAddress},
      {"CF", uafReturn | uafAddress},
      {"CD 03", uafInterrupt | uafAddress},
      {"01 C8", uafArithmetic | uafAluRow | uafData},
      {"40", uafArithmetic | uafAluRow | uafData},
      {"31 C0", uafLogic | uafAluRow | uafData},
      {"9E", uafLogic | uafAluRow | uafData},
      {"39 C8", uafCompare | uafData},
      {"A8 01", uafCompare | uafData},
      {"6B C0 03", uafMulDiv | uafAluRow | uafData},
      {"F7 E1", uafMulDiv | uafAluRow | uafData},
      {"F7 D0", uafLogic | uafAluRow | uafData},
      {"D1 E0", uafAluRow},
      {"83 F8 01", uafCompare | uafData},
      {"8D 00", uafMove},
      {"A4", uafMove},
      {"0F 01 10", uafMove},
      {"0F 00 D8", uafMove},
      {"55", uafPush},
      {"FF 30", uafPush},
      {"5D", uafPop},
      {"8F 00", uafPop},
      {"EC", uafPort},
      {"90", uafNop},
      {"9B", uafWait},
      {"FC", uafFlagOp},
      // The two-byte rows carry no flag words.
      {"0F 84 00 00 00 00", 0},
      {"0F B6 C0", 0},
      // Prefixes pass the flags of the instruction they introduce.
      {"66 01 C8", uafArithmetic | uafAluRow | uafData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    Instruction i = DecodeFirst(c.bytes, 0x08);
    EXPECT_EQ(i.flags & ~uint32_t(uafFieldMask), c.flags) << std::hex << i.flags;
  }
}

TEST(DisasmFlags, FieldBitsTellWhereOutputEnded) {
  EXPECT_EQ(DecodeFirst("90", 0x08).flags & uafFieldMask, uint32_t(uafFieldMnemonic));
  EXPECT_EQ(DecodeFirst("55", 0x08).flags & uafFieldMask, uint32_t(uafFieldOperand1));
  EXPECT_EQ(DecodeFirst("89 C8", 0x08).flags & uafFieldMask, uint32_t(uafFieldOperand2));
}

// ---- the reference operation ----

struct Seen {
  uint64_t value;
  char sign;
  int size;
  uint32_t flags;
};

// Records every operand value; can turn relative targets into absolute ones as
// the symbol printer does.
class Recorder : public BytesUnassembler {
 public:
  std::vector<Seen> seen;
  bool absolute = false;

  void Reference(uint64_t& value, char& sign, int size) override {
    seen.push_back({value, sign, size, flags});
    if (absolute && (flags & uafRelative)) {
      value = CurrentAddress() + value;
      sign = 0;
    }
  }
};

struct ReferenceCase {
  const char* bytes;
  uint32_t options;
  uint64_t address;
  uint64_t value;
  char sign;
  int size;
  uint32_t set;    // flags the reference must see
  uint32_t clear;  // flags it must not see
  const char* operand;  // the operand field holding the value
};

TEST(DisasmReference, SeesEachOperandValue) {
  const ReferenceCase cases[] = {
      {"E8 10 00 00 00", 0x08, 0x1000, 0x15, '+', 4, uafRelative | uafAddress | uafDirect, 0,
       "+15h"},
      {"EB F0", 0x08, 0x1000, 0x0E, '-', 1, uafRelative | uafAddress, 0, "-0Eh"},
      {"A1 78 56 34 12", 0x08, 0, 0x12345678, 0, 4, uafDisplacement, uafBaseIndex,
       "[12345678h]"},
      {"8B 0D 00 20 40 00", 0x08, 0, 0x402000, 0, 4, uafDisplacement, uafBaseIndex,
       "[00402000h]"},
      {"8B 43 08", 0x08, 0, 8, '+', 1, uafDisplacement | uafBaseIndex, 0, "[ebx+8]"},
      {"8B 83 00 FF FF FF", 0x08, 0, 0x100, '-', 4, uafDisplacement | uafBaseIndex, 0,
       "[ebx-100h]"},
      {"83 E8 F8", 0x08, 0, 8, '-', 1, uafData, uafAddress, "-8"},
      {"68 00 30 40 00", 0x08, 0, 0x403000, 0, 4, uafData, uafDisplacement, "403000h"},
      {"C2 10 00", 0x08, 0, 0x10, 0, 2, uafData | uafAddress, 0, "10h"},
      {"EA 00 10 00 00 08 00", 0x08, 0, 0x1000, 0, 4, uafAddress, 0, "0008:00001000h"},
      // 64-bit code: rip-relative operands reach the reference as their target,
      // counted from the end of the instruction (after any immediate).
      {"48 8B 05 10 00 00 00", 0x48, 0x400000, 0x400017, 0, 8, uafDisplacement, uafBaseIndex,
       "[0000000000400017h]"},
      {"C7 05 10 00 00 00 01 00 00 00", 0x48, 0x400000, 0x40001A, 0, 8, uafDisplacement,
       uafBaseIndex, "[000000000040001Ah]"},
      {"80 3D F0 FF FF FF 00", 0x48, 0x400000, 0x3FFFF7, 0, 8, uafDisplacement, uafBaseIndex,
       "[00000000003FFFF7h]"},
      {"48 B8 88 77 66 55 44 33 22 11", 0x48, 0, 0x1122334455667788, 0, 8, uafData, 0,
       "1122334455667788h"},
  };
  for (const ReferenceCase& c : cases) {
    SCOPED_TRACE(c.bytes);
    Recorder r;
    r.options = c.options;
    Bytes code = Parse(c.bytes);
    r.source.SetBuffer(code.data(), code.size(), c.address);
    ASSERT_EQ(r.Decode(), 1);
    auto it = std::find_if(r.seen.begin(), r.seen.end(), [&](const Seen& s) {
      return s.value == c.value && s.sign == c.sign;
    });
    ASSERT_NE(it, r.seen.end()) << "value " << std::hex << c.value << " not seen";
    const Seen& s = *it;
    EXPECT_EQ(s.size, c.size);
    EXPECT_EQ(s.flags & c.set, c.set);
    EXPECT_EQ(s.flags & c.clear, 0u);
    std::string fields = std::string(r.operand1) + "|" + r.operand2;
    EXPECT_NE(fields.find(c.operand), std::string::npos) << fields;
    // Flags that describe one operand do not outlive it.
    EXPECT_EQ(r.flags & (uafDisplacement | uafBaseIndex | uafRelative), 0u);
  }
}

TEST(DisasmReference, MayReplaceTheValue) {
  Recorder r;
  r.absolute = true;
  Bytes code = Parse("90 E8 10 00 00 00 EB FE");
  r.source.SetBuffer(code.data(), code.size(), 0x401000);
  ASSERT_EQ(r.Decode(), 1);
  ASSERT_EQ(r.Decode(), 1);
  EXPECT_STREQ(r.operand1, "00401016h");
  ASSERT_EQ(r.Decode(), 1);
  EXPECT_STREQ(r.operand1, "00401006h");
}

TEST(DisasmReference, EveryValueOfAnInstruction) {
  Recorder r;
  Bytes code = Parse("C7 44 24 08 2A 00 00 00");
  r.source.SetBuffer(code.data(), code.size(), 0);
  ASSERT_EQ(r.Decode(), 1);
  ASSERT_EQ(r.seen.size(), 2u);
  EXPECT_EQ(r.seen[0].value, 8u);
  EXPECT_TRUE(r.seen[0].flags & uafBaseIndex);
  EXPECT_EQ(r.seen[1].value, 42u);
  EXPECT_TRUE(r.seen[1].flags & uafData);
  EXPECT_FALSE(r.seen[1].flags & uafBaseIndex);
}

// ---- the byte source ----

// Counts reads, and reads asked for after the end.
class CountingSource : public UnassembeInfo {
 public:
  Bytes code;
  size_t position = 0;
  int readsPastEnd = 0;

  uint8_t ReadByte(bool& end) override {
    if (position >= code.size()) {
      ++readsPastEnd;
      end = true;
      return 0;
    }
    return code[position++];
  }
  void UnreadByte() override {
    if (position) --position;
  }
};

TEST(DisasmSource, CutInstructionIsDropped) {
  const Bytes whole = Parse("66 C7 84 88 78 56 34 12 01 00");  // mov word [eax+ecx*4+disp32], imm16
  for (size_t cut = 1; cut <= whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    CountingSource s;
    s.code.assign(whole.begin(), whole.begin() + long(cut));
    int decoded = s.Decode();
    if (cut < whole.size()) {
      EXPECT_EQ(decoded, 0);
      EXPECT_EQ(s.readsPastEnd, 1) << "the first missing byte ends the instruction";
      EXPECT_EQ(s.position, cut);
    } else {
      EXPECT_EQ(decoded, 1);
      EXPECT_EQ(s.length, whole.size());
      EXPECT_EQ(s.readsPastEnd, 0);
    }
  }
  CountingSource empty;
  EXPECT_EQ(empty.Decode(), 0);
  CountingSource lone;
  lone.code = Parse("90 0F");
  EXPECT_EQ(lone.Decode(), 1);
  EXPECT_EQ(lone.Decode(), 0);
}

TEST(DisasmSource, BytesAreKeptAndTheRestMarked) {
  BytesUnassembler u;
  Bytes code = Parse("8B 44 24 08");
  u.source.SetBuffer(code.data(), code.size(), 0);
  ASSERT_EQ(u.Decode(), 1);
  EXPECT_EQ(Bytes(u.bytes, u.bytes + 4), code);
  for (size_t i = 4; i < sizeof u.bytes; ++i) EXPECT_EQ(u.bytes[i], 0xF1);
}

TEST(DisasmSource, NeverMoreThanFifteenBytes) {
  // Sixteen size prefixes before a nop: no instruction may be that long, so the
  // first byte stands alone and decoding goes on right after it.
  Bytes code(16, 0x66);
  code.push_back(0x90);
  for (uint32_t options : {0x08u, 0x48u}) {
    SCOPED_TRACE(options);
    CountingSource s;
    s.options = options;
    s.code = code;
    ASSERT_EQ(s.Decode(), 1);
    EXPECT_STREQ(s.mnemonic, "db");
    EXPECT_EQ(s.length, 1u);
    EXPECT_EQ(s.position, 1u);
    ASSERT_EQ(s.Decode(), 1);
    EXPECT_EQ(s.length, 1u);
    ASSERT_EQ(s.Decode(), 1);
    EXPECT_EQ(s.length, 15u);
    EXPECT_EQ(s.position, code.size());
  }
}

TEST(DisasmSource, LiveMemoryStopsAtAnUnreadablePage) {
  long page = sysconf(_SC_PAGESIZE);
  auto* base = static_cast<uint8_t*>(
      mmap(nullptr, size_t(page) * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(base, MAP_FAILED);
  // A nop, then a ten-byte mov whose last bytes would lie on the second page.
  uint8_t* at = base + page - 6;
  const Bytes code = Parse("90 C7 05 78 56 34 12 01 00 00 00");
  std::memcpy(at, code.data(), 6);
  ASSERT_EQ(mprotect(base + page, size_t(page), PROT_NONE), 0);

  BytesUnassembler u;
  u.source.SetMemory(uint64_t(uintptr_t(at)), 64);
  ASSERT_EQ(u.Decode(), 1);
  EXPECT_STREQ(u.mnemonic, "nop");
  EXPECT_EQ(u.CurrentAddress(), uint64_t(uintptr_t(at)));
  EXPECT_EQ(u.Decode(), 0);
  EXPECT_EQ(u.Decode(), 0);

  BytesUnassembler unmapped;
  unmapped.source.SetMemory(uint64_t(uintptr_t(base + page)), 16);
  EXPECT_EQ(unmapped.Decode(), 0);
  munmap(base, size_t(page) * 2);
}

__attribute__((noinline)) int AddForDecoding(int a, int b) { return a * 3 + b; }

TEST(DisasmSource, LiveMemoryOfOwnCode) {
  BytesUnassembler u;
  u.options |= uaoMode64;
  auto start = uint64_t(reinterpret_cast<uintptr_t>(&AddForDecoding));
  u.source.SetMemory(start, 256);
  bool sawReturn = false;
  for (int i = 0; i < 64 && !sawReturn; ++i) {
    ASSERT_EQ(u.Decode(), 1);
    EXPECT_FALSE(u.flags & uafUndecoded) << u.mnemonic;
    sawReturn = (u.flags & uafReturn) != 0;
  }
  EXPECT_TRUE(sawReturn);
}

TEST(DisasmText, CodeListKeepsInstructions) {
  OPCodeArray list;
  BytesUnassembler u;
  Bytes code = Parse("55 89 E5 C3");
  u.source.SetBuffer(code.data(), code.size(), 0x401000);
  while (u.Decode()) {
    OPCodeInfo info;
    info.address = u.CurrentAddress();
    info.offset = int32_t(info.address - 0x401001);
    u.InstructionText(info.text, sizeof info.text);
    list.Add(info);
  }
  ASSERT_EQ(list.Count(), 3);
  EXPECT_STREQ(list.Get(1)->text, "mov     ebp, esp");
  EXPECT_EQ(list.Get(1)->address, 0x401001u);
  EXPECT_EQ(list.Get(2)->offset, 2);
}

// ---- 64-bit mode ----

TEST(Disasm64, Forms) {
  CheckTexts({
      {"49 89 C7", 0x48, "mov", "r15", "rax", 3},
      {"44 88 C0", 0x48, "mov", "al", "r8b", 3},
      {"40 88 F0", 0x48, "mov", "al", "sil", 3},
      {"88 F0", 0x48, "mov", "al", "dh", 2},
      {"66 41 89 C1", 0x48, "mov", "r9w", "ax", 4},
      {"45 31 C0", 0x48, "xor", "r8d", "r8d", 3},
      {"55", 0x48, "push", "rbp", "", 1},
      {"41 54", 0x48, "push", "r12", "", 2},
      {"66 50", 0x48, "push", "ax", "", 2},
      {"41 5F", 0x48, "pop", "r15", "", 2},
      {"FF 74 24 08", 0x48, "push", "[rsp+8]", "", 4},
      {"FF D0", 0x48, "call", "rax", "", 2},
      {"41 FF E3", 0x48, "jmp", "r11", "", 3},
      {"48 B8 88 77 66 55 44 33 22 11", 0x48, "mov", "rax", "1122334455667788h", 10},
      {"41 B8 01 00 00 00", 0x48, "mov", "r8d", "1", 6},
      {"48 C7 C0 FF FF FF FF", 0x48, "mov", "rax", "-1", 7},
      {"48 63 C7", 0x48, "movsxd", "rax", "edi", 3},
      {"4C 8D 04 C5 00 00 00 00", 0x48, "lea", "r8", "[rax*8+0]", 8},
      {"42 8B 04 A8", 0x48, "mov", "eax", "[rax+r13*4]", 4},
      {"41 8B 04 24", 0x48, "mov", "eax", "[r12]", 4},
      {"41 8B 45 00", 0x48, "mov", "eax", "[r13+0]", 4},
      {"67 8B 00", 0x48, "mov", "eax", "[eax]", 3},
      {"64 48 8B 04 25 28 00 00 00", 0x48, "mov", "rax", "fs:[0000000000000028h]", 9},
      {"48 98", 0x48, "cdqe", "", "", 2},
      {"48 99", 0x48, "cqo", "", "", 2},
      {"99", 0x48, "cdq", "", "", 1},
      {"0F 05", 0x48, "syscall", "", "", 2},
      {"0F 0B", 0x48, "ud2", "", "", 2},
      {"F3 0F 1E FA", 0x48, "endbr64", "", "", 4},
      {"F3 C3", 0x48, "rep ret", "", "", 2},
      {"F3 48 AB", 0x48, "rep stosq", "", "", 3},
      {"F3 90", 0x48, "pause", "", "", 2},
      {"41 90", 0x48, "xchg", "r8d", "eax", 2},
      {"F0 0F B1 0A", 0x48, "lock cmpxchg", "[rdx]", "ecx", 4},
      {"F0 48 0F C1 07", 0x48, "lock xadd", "[rdi]", "rax", 5},
      {"0F 1F 00", 0x48, "nop", "[rax]", "", 3},
      {"0F 1F 44 00 00", 0x48, "nop", "[rax+rax+0]", "", 5},
      {"66 0F 1F 44 00 00", 0x48, "nop", "[rax+rax+0]", "", 6},
      {"66 2E 0F 1F 84 00 00 00 00 00", 0x48, "nop", "cs:[rax+rax+0]", "", 10},
      {"0F 44 C1", 0x48, "cmove", "eax", "ecx", 3},
      {"48 0F 4F C2", 0x48, "cmovg", "rax", "rdx", 4},
      {"4C 0F 42 C8", 0x48, "cmovb", "r9", "rax", 4},
      {"0F 28 C1", 0x48, "movaps", "xmm0", "xmm1", 3},
      {"0F 29 44 24 10", 0x48, "movaps", "[rsp+10h]", "xmm0", 5},
      {"0F 11 07", 0x48, "movups", "[rdi]", "xmm0", 3},
      {"66 0F 6F C1", 0x48, "movdqa", "xmm0", "xmm1", 4},
      {"F3 0F 6F 06", 0x48, "movdqu", "xmm0", "[rsi]", 4},
      {"F3 44 0F 7F 07", 0x48, "movdqu", "[rdi]", "xmm8", 5},
      {"66 0F EF C0", 0x48, "pxor", "xmm0", "xmm0", 4},
      {"0F 57 C0", 0x48, "xorps", "xmm0", "xmm0", 3},
      {"66 0F 57 C9", 0x48, "xorpd", "xmm1", "xmm1", 4},
      {"66 0F 6E C0", 0x48, "movd", "xmm0", "eax", 4},
      {"66 48 0F 7E C0", 0x48, "movq", "rax", "xmm0", 5},
      {"66 48 0F 6E C7", 0x48, "movq", "xmm0", "rdi", 5},
      {"F3 0F 7E 07", 0x48, "movq", "xmm0", "[rdi]", 4},
      {"66 0F D6 07", 0x48, "movq", "[rdi]", "xmm0", 4},
      {"F2 0F 10 45 F8", 0x48, "movsd", "xmm0", "[rbp-8]", 5},
      {"F3 0F 11 45 FC", 0x48, "movss", "[rbp-4]", "xmm0", 5},
      {"F2 0F 2A C0", 0x48, "cvtsi2sd", "xmm0", "eax", 4},
      {"66 0F 2E C1", 0x48, "ucomisd", "xmm0", "xmm1", 4},
      {"66 0F 70 C0 1B", 0x48, "pshufd", "xmm0", "xmm0,1Bh", 5},
      {"66 0F 73 D8 08", 0x48, "psrldq", "xmm0", "8", 5},
      {"66 0F 38 00 C1", 0x48, "pshufb", "xmm0", "xmm1", 5},
      {"66 0F 3A 0F C1 08", 0x48, "palignr", "xmm0", "xmm1,8", 6},
      {"F3 0F B8 C1", 0x48, "popcnt", "eax", "ecx", 4},
      {"0F AE E8", 0x48, "lfence", "", "", 3},
      {"0F 01 D0", 0x48, "xgetbv", "", "", 3},
      {"0F A2", 0x48, "cpuid", "", "", 2},
      {"9B DD 38", 0x48, "fstsw", "[rax]", "", 3},
      {"DD 45 F8", 0x48, "fld", "[rbp-8]", "", 3},
      {"DD 45 F8", 0x4C, "fld", "qword ptr [rbp-8]", "", 3},
      {"DB 6C 24 08", 0x4C, "fld", "tbyte ptr [rsp+8]", "", 4},
      {"D9 C9", 0x48, "fxch", "st(1)", "", 2},
      {"DE C1", 0x48, "faddp", "st(1)", "st", 2},
      {"D9 EE", 0x48, "fldz", "", "", 2},
      {"C5 FD 6F 06", 0x48, "vmovdqa", "ymm0", "[rsi]", 4},
      {"C5 F9 EF C9", 0x48, "vpxor", "xmm1", "xmm0,xmm1", 4},
      {"C5 F8 28 C1", 0x48, "vmovaps", "xmm0", "xmm1", 4},
      {"C5 FA 10 C1", 0x48, "vmovss", "xmm0", "xmm0,xmm1", 4},
      {"C5 FA 10 06", 0x48, "vmovss", "xmm0", "[rsi]", 4},
      {"C4 E3 79 21 C1 00", 0x48, "vinsertps", "xmm0", "xmm0,xmm1,0", 6},
      {"C4 E3 7D 18 C1 01", 0x48, "vinsertf128", "ymm0", "ymm0,xmm1,1", 6},
      {"C5 F9 6F C1", 0x48, "vmovdqa", "xmm0", "xmm1", 4},
      {"0F 12 C1", 0x48, "movhlps", "xmm0", "xmm1", 3},
      {"0F 12 07", 0x48, "movlps", "xmm0", "[rdi]", 3},
      {"0F 16 C1", 0x48, "movlhps", "xmm0", "xmm1", 3},
      {"F6 D0", 0x48, "not", "al", "", 2},
      {"F6 D8", 0x48, "neg", "al", "", 2},
      {"40 F6 DE", 0x48, "neg", "sil", "", 3},
      {"41 F6 D0", 0x48, "not", "r8b", "", 3},
      {"66 66 48 E8 00 00 00 00", 0x48, "call", "+8", "", 8},
      {"C5 F1 EF C2", 0x48, "vpxor", "xmm0", "xmm1,xmm2", 4},
      {"C4 E2 7D 58 C0", 0x48, "vpbroadcastd", "ymm0", "xmm0", 5},
      {"C5 F8 77", 0x48, "vzeroupper", "", "", 3},
      {"C4 E2 7D 45 C1", 0x48, "vpsrlvd", "ymm0", "ymm0,ymm1", 5},
      {"C4 E2 FD 45 C1", 0x48, "vpsrlvq", "ymm0", "ymm0,ymm1", 5},
      {"C4 E2 70 F2 C2", 0x48, "andn", "eax", "ecx,edx", 5},
      {"C4 E3 7D 39 C1 01", 0x48, "vextracti128", "xmm1", "ymm0,1", 6},
      {"62 F1 FD 48 6F 06", 0x4C, "vmovdqa64", "zmm0", "zmmword ptr [rsi]", 6},
      {"48 8B 05 00 00 00 00", 0x48, "mov", "rax", "[0000000000000007]", 7},
      {"FF 25 F0 FF FF FF", 0x4C, "jmp", "qword ptr [0FFFFFFFFFFFFFFF6h]", "", 6},
      {"FF 25 00 01 00 00", 0x5C, "jmp", "near qword ptr [0000000000000106h]", "", 6},
      {"E8 00 00 00 00", 0x48, "call", "+5", "", 5},
      {"E3 00", 0x48, "jrcxz +2", "", "", 2},
      {"66 E8 00 00", 0x48, "callw", "+4", "", 4},
      {"0F 85 00 01 00 00", 0x48, "jnz", "+106h", "", 6},
      {"48 A1 88 77 66 55 44 33 22 11", 0x48, "mov", "rax", "[1122334455667788h]", 10},
  });
}

// The register order objdump and the processor manuals give: the VEX shifts by
// an immediate write the register VEX.vvvv names; the BMI forms put vvvv last
// (bzhi, sarx) or second (andn, mulx) or first (blsr); the variable blends
// take their fourth register from the immediate.
TEST(Disasm64, VexOperandOrder) {
  CheckTexts({
      {"C5 B9 72 D4 1F", 0x48, "vpsrld", "xmm8", "xmm4,1Fh", 5},
      {"C4 C1 31 72 F1 02", 0x48, "vpslld", "xmm9", "xmm9,2", 6},
      {"C5 C1 73 D7 11", 0x48, "vpsrlq", "xmm7", "xmm7,11h", 5},
      {"C5 F5 72 D1 04", 0x48, "vpsrld", "ymm1", "ymm1,4", 5},
      {"C5 B9 73 DB 04", 0x48, "vpsrldq", "xmm8", "xmm3,4", 5},
      {"66 0F 72 D0 04", 0x48, "psrld", "xmm0", "4", 5},
      {"C4 E2 A0 F5 DA", 0x48, "bzhi", "rbx", "rdx,r11", 5},
      {"C4 E2 42 F7 C0", 0x48, "sarx", "eax", "eax,edi", 5},
      {"C4 E2 39 F7 C9", 0x48, "shlx", "ecx", "ecx,r8d", 5},
      {"C4 E2 43 F7 C9", 0x48, "shrx", "ecx", "ecx,edi", 5},
      {"C4 E2 A0 F3 D2", 0x48, "blsmsk", "r11", "rdx", 5},
      {"C4 C2 A0 F3 CB", 0x48, "blsr", "r11", "r11", 5},
      {"C4 42 93 F6 E5", 0x48, "mulx", "r12", "r13,r13", 5},
      {"C4 42 38 F2 E2", 0x48, "andn", "r12d", "r8d,r10d", 5},
      {"C4 E3 6D 4A C1 80", 0x48, "vblendvps", "ymm0", "ymm2,ymm1,ymm8", 6},
      {"C4 E3 F9 6B 51 18 70", 0x4C, "vfmaddsd", "xmm2", "xmm0,xmm7,qword ptr [rcx+18h]", 7},
      {"C4 E2 F1 A9 C2", 0x48, "vfmadd213sd", "xmm0", "xmm1,xmm2", 5},
      {"C7 F8 00 00 00 00", 0x48, "xbegin", "+6", "", 6},
      {"C6 F8 FF", 0x48, "xabort", "-1", "", 3},
      {"C6 C0 FF", 0x48, "mov", "al", "-1", 3},
  });
}

// EVEX: the one-byte displacement scaled by what the operand reads, the
// opmask and zeroing after the first operand, broadcasts, registers 16 to 31,
// the element size in the name; the opmask instructions of VEX; XOP with its
// length; 66 with REX.W keeps a 32-bit immediate.
TEST(Disasm64, EvexXopAndOperandSize) {
  CheckTexts({
      {"62 F1 7F C9 6F 0F", 0x4C, "vmovdqu8", "zmm1{k1}{z}", "zmmword ptr [rdi]", 6},
      {"62 E2 E5 28 B4 46 01", 0x4C, "vpmadd52luq", "ymm16", "ymm3,ymmword ptr [rsi+20h]", 7},
      {"62 F1 FE 48 6F 46 02", 0x4C, "vmovdqu64", "zmm0", "zmmword ptr [rsi+80h]", 7},
      {"62 F1 7C 48 10 4E FF", 0x4C, "vmovups", "zmm1", "zmmword ptr [rsi-40h]", 7},
      {"62 F1 75 58 FE 46 01", 0x4C, "vpaddd", "zmm0", "zmm1,dword ptr [rsi+4]{1to16}", 7},
      {"62 F1 ED 58 D4 4E 01", 0x4C, "vpaddq", "zmm1", "zmm2,qword ptr [rsi+8]{1to8}", 7},
      {"62 F3 7D 49 3F EB 00", 0x48, "vpcmpb", "k5{k1}", "zmm0,zmm3,0", 7},
      {"62 D3 FD 48 3B DE 01", 0x48, "vextracti64x4", "ymm14", "zmm3,1", 7},
      {"62 01 75 20 EF C8", 0x48, "vpxord", "ymm25", "ymm17,ymm24", 6},
      {"62 F3 65 28 25 E2 FE", 0x48, "vpternlogd", "ymm4", "ymm3,ymm2,-2", 7},
      {"C4 E1 F8 98 C0", 0x48, "kortestq", "k0", "k0", 5},
      {"C4 E1 FB 92 CB", 0x48, "kmovq", "k1", "rbx", 5},
      {"C5 FB 93 C0", 0x48, "kmovd", "eax", "k0", 4},
      {"C4 E1 EC 46 D2", 0x48, "kxnorq", "k2", "k2,k2", 5},
      {"8F E8 78 C2 EC 0E", 0x48, "vprotd", "xmm5", "xmm4,0Eh", 6},
      {"8F 48 78 C3 C8 38", 0x48, "vprotq", "xmm9", "xmm8,38h", 6},
      {"8F C0", 0x48, "pop", "rax", "", 2},
      {"66 48 81 C0 78 56 34 12", 0x48, "add", "rax", "12345678h", 8},
      {"66 48 C7 C0 01 00 00 00", 0x48, "mov", "rax", "1", 8},
      {"66 81 C0 34 12", 0x48, "add", "ax", "1234h", 5},
  });
}

// What the decoder does not name is marked unknown, with every byte of it
// taken: gathers, EVEX rounding, opcodes that have no VEX form, XOP maps.
TEST(Disasm64, UnnamedVectorFormsKeepTheirLength) {
  struct Case {
    const char* bytes;
    uint32_t length;
    const char* mnemonic;
  };
  for (const Case& c : {Case{"62 F2 7D 49 90 04 88", 7, "evex.0F38.90"}, Case{"62 F1 74 18 58 C2", 6, "evex.0F.58"},
                        Case{"62 F1 7C 48 58 84 24 00 01 00 00", 11, "vaddps"}, Case{"C4 E2 CD 90 2C 81", 6, "vex.0F38.90"},
                        Case{"C4 E1 F8 18 00", 5, "vex.0F.18"}, Case{"C4 E1 79 98 C0", 5, "kortestb"},
                        Case{"8F EA 78 10 C0 01 02 03 04", 9, "xop.A.10"}, Case{"8F E9 78 01 C8", 5, "xop.9.01"},
                        Case{"66 0F 38 F6 C1", 5, "adcx"}, Case{"66 0F 38 CF C1", 5, "0F38.CF"},
                        Case{"66 0F 3A CE C1 01", 6, "0F3A.CE"}, Case{"0F 0F C1 B4", 4, "pfmul"}}) {
    SCOPED_TRACE(c.bytes);
    Instruction i = DecodeFirst(c.bytes, 0x48);
    EXPECT_EQ(i.length, c.length);
    EXPECT_EQ(i.mnemonic, c.mnemonic);
    const bool named = std::strchr(c.mnemonic, '.') == nullptr;
    EXPECT_EQ((i.flags & uafUndecoded) == 0, named);
    if (!named) {
      EXPECT_EQ(i.operand1, "");
    }
  }
}

// An instruction cut short: decode answers 0 and has taken every byte, also
// where the register in the last byte is named before the operand ahead of it.
TEST(Disasm64, CutShortInstructionsTakeEveryByte) {
  for (const char* hex : {"8F C8 E2 A2 0D 2E A2 75", "8F C8 E2 A2 0D 2E A2 75 65", "62 F1 7C 48 10 4E",
                          "C4 E3 F9 6B 51", "C4 E3 F9 6B 51 18", "66 48 81 C0 78 56 34"}) {
    SCOPED_TRACE(hex);
    Bytes code = Parse(hex);
    BytesUnassembler u;
    u.options = 0x48;
    u.source.SetBuffer(code.data(), code.size(), 0x1000);
    EXPECT_EQ(u.Decode(), 0);
    EXPECT_EQ(u.source.Position(), code.size());
  }
}

TEST(Disasm64, PrefixesBeforeRexStandAlone) {
  auto all = DecodeAll(Parse("48 66 90 48 48 01 C0"), 0x48);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].mnemonic, "rex.W");
  EXPECT_EQ(all[0].length, 1u);
  EXPECT_EQ(all[1].length, 2u);
  EXPECT_EQ(all[2].mnemonic, "rex.W");
  EXPECT_EQ(all[3].operand1, "rax");
}

TEST(Disasm64, OpcodesLongModeDropped) {
  for (const char* hex : {"06", "1F", "27", "60", "9A 00 00 00 00 00 00", "D4 0A", "EA"}) {
    SCOPED_TRACE(hex);
    Instruction i = DecodeFirst(hex, 0x48);
    EXPECT_TRUE(i.flags & uafUndecoded);
    EXPECT_EQ(i.length, 1u);
  }
}

// ---- robustness ----

TEST(DisasmRandom, AnyBytesDecodeWithinBounds) {
  std::mt19937 random(20240611);
  Bytes code(1 << 16);
  for (uint32_t options : {0x08u, 0x0Au, 0x1Cu, 0x48u, 0x5Cu}) {
    SCOPED_TRACE(options);
    for (int round = 0; round < 8; ++round) {
      for (auto& b : code) b = uint8_t(random());
      CountingSource s;
      s.options = options;
      s.code = code;
      size_t position = 0;
      while (s.Decode()) {
        ASSERT_GE(s.length, 1u);
        ASSERT_LE(s.length, uint32_t(kMaxInstructionLength));
        ASSERT_EQ(s.position, position + s.length);
        ASSERT_LT(std::strlen(s.mnemonic), size_t(UnassembeInfo::kTextSize));
        ASSERT_LT(std::strlen(s.operand1), size_t(UnassembeInfo::kTextSize));
        ASSERT_LT(std::strlen(s.operand2), size_t(UnassembeInfo::kTextSize));
        position = s.position;
      }
      EXPECT_EQ(s.position, code.size());
      EXPECT_LE(s.readsPastEnd, 1);
      EXPECT_GT(position + kMaxInstructionLength, code.size());
    }
  }
}

TEST(DisasmRandom, DecodingDoesNotAllocate) {
  std::mt19937 random(7);
  Bytes code(1 << 14);
  for (auto& b : code) b = uint8_t(random());
  Recorder r;  // the recorder's own vector is reserved before counting
  r.seen.reserve(1 << 16);
  int decoded = 0;
  gAllocations = 0;
  gCountAllocations = true;
  for (uint32_t options : {0x0Cu, 0x4Cu}) {
    r.options = options;
    r.source.SetBuffer(code.data(), code.size(), 0x10000);
    while (r.Decode()) {
      ++decoded;
      if (r.seen.size() > (1 << 15)) r.seen.clear();
    }
  }
  gCountAllocations = false;
  EXPECT_EQ(gAllocations.load(), 0);
  EXPECT_GT(decoded, 1000);
}

}  // namespace

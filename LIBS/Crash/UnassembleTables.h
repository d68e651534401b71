#pragma once
// Opcode tables of the x86 decoder (private to the decoder).
//
// Each entry is a format string: plain characters are printed, '%' starts a code
// letter followed by one argument character (except %P, %X, %Y, %i and %y,
// which take none). A tab ends the mnemonic field, the first comma after it ends the first
// operand. A null entry is an opcode without a meaning.
//
// Codes of the 32-bit tables: %2 two-byte escape; %Ap far address; %Cd %Dd %Td
// special registers; %Ex ModRM operand; %Gx ModRM reg register; %Ix immediate;
// %Jx relative target; %Kf %Kn %Ks distance keyword; %Mx memory operand; %Ox
// direct offset; %P segment override text; %Rx ModRM reg register; %Sw segment
// register; %X %Y string operands; %d %e %j %w size letters; %gN group N; %pX
// segment/other prefix; %sa %so address/operand size selection (a prefix picks
// the other size; repeating it keeps that size).
//
// Codes added for 64-bit code: %r REX prefix; %lX lock (l), repne (n), repe (e)
// prefix; %Zx register from the opcode's low bits; %Vx %Wx %Hx xmm register from
// ModRM reg, xmm register or memory from ModRM rm, xmm register from VEX.vvvv;
// %Ux a general register from ModRM rm (memory form allowed); %f x87 escape;
// %k ModRM-exact forms (the rest of the format is the fallback); %3X three-byte
// escape 0F 38 (X '8') or 0F 3A (X 'A') or 3DNow! 0F 0F (X 'N'); %vX VEX (X
// '2' or '3'), EVEX ('e') or XOP ('x': 8F, pop unless an XOP map follows)
// prefix; %zN opcode name by operand size; %i st(i) in x87 register forms;
// %y fwait, or the waiting form of the x87 store that follows it; %Bx general
// register from VEX.vvvv; %hx VEX.vvvv vector register and a comma, only under
// VEX (the shifts by an immediate); %Lx vector register from the high four bits
// of the byte after the ModRM operand; %Nr %Nv opmask register from ModRM reg or
// VEX.vvvv; %nx opmask register from ModRM rm, or memory; %qx general register
// from ModRM rm whatever the mod bits say.
//
// Size letters: b byte; w word; d dword; v word/dword (qword in 64-bit code) by
// operand size; c, q byte or operand size by the byte-operation bit; x byte
// sign-extended; p far pointer; s descriptor-table register; a bound pair;
// 64-bit code also: y default-64 operand size (push, pop, near branches);
// Q qword; V immediate of the full operand size (movabs); z word or dword
// immediate; o vector (xmm, or ymm/zmm by VEX.L); x with %V/%W/%M always xmm;
// u mmx, or xmm behind 66; l like u with 32-bit memory for mmx; m mmx
// register or qword memory; t tbyte; r register of the operand size or word
// memory; h, 4, 8 half, quarter, eighth of the vector (xmm, or ymm for the half
// of a zmm); Y ymm.
#include <array>
#include <cstdint>

namespace unassemble {

using FormatTable = std::array<const char*, 256>;
using FlagTable = std::array<uint32_t, 256>;
using FormatRow = std::array<const char*, 8>;
using FlagRow = std::array<uint32_t, 8>;
using GroupTable = std::array<FormatRow, 8>;
using GroupFlagTable = std::array<FlagRow, 8>;

extern const FormatTable kOneByte;
extern const FlagTable kOneByteFlags;
extern const FormatTable kTwoByte;
extern const GroupTable kGroups;
extern const GroupFlagTable kGroupFlags;

extern const FormatTable kOneByte64;
extern const FlagTable kOneByteFlags64;
extern const FormatTable kTwoByte64;
extern const FormatTable kTwoByte64Op;     // 66 0F xx
extern const FormatTable kTwoByte64Rep;    // F3 0F xx
extern const FormatTable kTwoByte64Repne;  // F2 0F xx
extern const FlagTable kTwoByteFlags64;
extern const FormatTable kThreeByte38;     // 0F 38 xx without a mandatory prefix
extern const FormatTable kThreeByte38Op;   // 66 0F 38 xx
extern const FormatTable kThreeByte3A;     // 0F 3A xx (all take an imm8)
extern const FormatTable kThreeByte3AOp;   // 66 0F 3A xx

inline constexpr int kGroupCount64 = 17;
using GroupTable64 = std::array<FormatRow, kGroupCount64>;
using GroupFlagTable64 = std::array<FlagRow, kGroupCount64>;
extern const GroupTable64 kGroups64;
extern const GroupFlagTable64 kGroupFlags64;
// Group index of a %g argument character: '0'..'9', then 'a'...
constexpr int GroupIndex(char c) {
  return c >= '0' && c <= '9' ? c - '0' : (c >= 'a' && c <= 'z' ? c - 'a' + 10 : -1);
}

// x87: memory forms by escape (D8..DF) and ModRM reg; register forms by escape
// and reg ("%i" standing for st(i)); single forms by escape and ModRM byte.
extern const FormatRow kFpuMemory[8];
extern const FormatRow kFpuRegister[8];
struct FpuSingle {
  uint8_t escape;
  uint8_t modrm;
  const char* text;
};
extern const FpuSingle kFpuSingles[];
extern const int kFpuSingleCount;

// ModRM-exact forms reached through %k.
struct ExactForm {
  uint8_t prefix;   // 0 or the mandatory F3
  uint8_t opcode;   // the byte after 0F
  uint8_t modrm;
  const char* text;
};
extern const ExactForm kExactForms[];
extern const int kExactFormCount;

// VEX forms without a legacy counterpart, by map (1 0F, 2 0F38,
// 3 0F3A), implied prefix and opcode.
struct VexForm {
  uint8_t map;
  uint8_t pp;  // 0 none, 1 66, 2 F3, 3 F2
  uint8_t opcode;
  const char* format;
};
extern const VexForm kVexForms[];
extern const int kVexFormCount;

// How the one-byte displacement of an EVEX memory operand scales (disp8*N):
// by the whole vector or the element (with a broadcast), by a fraction of the
// vector, or by a number of elements.
enum EvexTuple : uint8_t {
  etFull,         // vector, or element with {1toN}
  etFullMem,      // vector
  etHalf,         // half vector, or element with {1toN}
  etHalfMem,
  etQuarterMem,
  etEighthMem,
  etScalar,       // one element
  etTuple2,       // two elements
  etTuple4,
  etTuple8,
  etMem128,       // 16 bytes
  etNoMemory,     // register forms only
};

// EVEX forms by map, implied prefix, opcode and EVEX.W (-1: either); reg is
// the ModRM reg field of a group (-1: none); element is the element size in
// bytes, 0 for 4 or 8 by EVEX.W. Only these are named: any other EVEX
// instruction shows as unknown with its length.
struct EvexFormEntry {
  uint8_t map;
  uint8_t pp;
  uint8_t opcode;
  int8_t w;
  int8_t reg;
  EvexTuple tuple;
  uint8_t element;
  const char* format;
};
extern const EvexFormEntry kEvexForms[];
extern const int kEvexFormCount;

// AMD XOP forms by map (8, 9) and opcode, with the operand order for XOP.W 0
// and 1.
struct XopFormEntry {
  uint8_t map;
  uint8_t opcode;
  const char* format0;
  const char* format1;
};
extern const XopFormEntry kXopForms[];
extern const int kXopFormCount;

struct Now3DForm {
  uint8_t suffix;
  const char* name;
};
extern const Now3DForm k3DNowForms[];
extern const int k3DNowFormCount;

// x87 stores that an fwait before them turns into their waiting forms.
struct WaitedForm {
  uint8_t escape;
  int8_t reg;  // memory forms: the ModRM reg field; -1: the exact ModRM byte below
  uint8_t modrm;
  const char* format;
};
extern const WaitedForm kWaitedForms[];
extern const int kWaitedFormCount;

// Names picked by operand size 16, 32, 64 (%zN).
extern const char* const kSizedNames[][3];
extern const int kSizedNameCount;

}  // namespace unassemble

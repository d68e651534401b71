#include "Unassemble.h"

#include <cstring>

#include "Memory.h"
#include "UnassembleTables.h"

using namespace unassemble;

namespace {

constexpr uint32_t kWhileFlags = uafDisplacement | uafBaseIndex | uafRelative;

constexpr const char* kByteRegs[8] = {"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"};
constexpr const char* kByteRegsRex[16] = {"al",  "cl",  "dl",   "bl",   "spl",  "bpl",
                                          "sil", "dil", "r8b",  "r9b",  "r10b", "r11b",
                                          "r12b", "r13b", "r14b", "r15b"};
constexpr const char* kWordRegs[16] = {"ax", "cx", "dx",  "bx",  "sp",  "bp",  "si",  "di",
                                       "r8w", "r9w", "r10w", "r11w", "r12w", "r13w", "r14w",
                                       "r15w"};
constexpr const char* kDwordRegs[16] = {"eax", "ecx", "edx",  "ebx",  "esp",  "ebp",
                                        "esi", "edi", "r8d",  "r9d",  "r10d", "r11d",
                                        "r12d", "r13d", "r14d", "r15d"};
constexpr const char* kQwordRegs[16] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                                        "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};
constexpr const char* kBase16[8] = {"bx+si", "bx+di", "bp+si", "bp+di", "si", "di", "bp", "bx"};

constexpr const char* kSizeKeywords[] = {"dword ptr", "word ptr",  "byte ptr",  "near",
                                         "far",       "short",     "qword ptr", "xmmword ptr",
                                         "tbyte ptr", "fword ptr", "ymmword ptr",
                                         "zmmword ptr"};

// Value kinds of OperandValue.
enum ValueKind { vkImmediate, vkDisplacement, vkRelative, vkAbsolute };

int64_t SignExtend(uint64_t raw, int bytes) {
  if (bytes >= 8) return int64_t(raw);
  int shift = 64 - 8 * bytes;
  return int64_t(raw << shift) >> shift;
}

// Formats that serve both the MMX form and, behind 66, the xmm form.
bool IsDualForm(const char* f) {
  return f && (std::strstr(f, "%Vu") || std::strstr(f, "%Wu"));
}

bool IsPrefixByte(int b) {
  switch (b) {
    case 0x26: case 0x2E: case 0x36: case 0x3E: case 0x64: case 0x65: case 0x66: case 0x67:
    case 0x9B: case 0xF0: case 0xF2: case 0xF3:
      return true;
    default:
      return (b & 0xF0) == 0x40;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Public operations

const char* UnassembeInfo::SizeKeyword(int type) {
  if (type < 0 || type >= int(sizeof(kSizeKeywords) / sizeof(kSizeKeywords[0]))) return "";
  return kSizeKeywords[type];
}

void UnassembeInfo::Reference(uint64_t&, char&, int) {}

const char* UnassembeInfo::NumberText(uint64_t value, char sign, bool shortForm) {
  return NumberWidth(value, sign, (sign || shortForm) ? 1 : (Is64() ? 16 : 8));
}

const char* UnassembeInfo::NumberWidth(uint64_t value, char sign, int width) {
  if (sign == ' ') {
    if (int64_t(value) >= 0) {
      sign = '+';
    } else {
      sign = '-';
      value = uint64_t(0) - value;
    }
  }
  char digits[17];
  int count = 0;
  uint64_t v = value;
  do {
    digits[count++] = "0123456789ABCDEF"[v & 15];
    v >>= 4;
  } while (v);
  if (sign) width = 1;
  while (count < width) digits[count++] = '0';

  char* out = number_;
  if (sign) *out++ = sign;
  if (digits[count - 1] >= 'A') *out++ = '0';
  while (count) *out++ = digits[--count];
  if ((options & uaoHexSuffix) && value > 9) *out++ = 'h';
  *out = 0;
  return number_;
}

int UnassembeInfo::InstructionText(char* buffer, int size) const {
  if (!buffer || size <= 0) return 0;
  int n = 0;
  auto add = [&](const char* s) {
    for (; *s && n < size - 1; ++s) buffer[n++] = *s;
  };
  add(mnemonic);
  while (n < 7 && n < size - 1) buffer[n++] = ' ';
  add(" ");
  add(operand1);
  if (operand2[0]) {
    add(", ");
    add(operand2);
  }
  buffer[n] = 0;
  return n;
}

int UnassembeInfo::Decode() {
  Reset();
  uint8_t first = Fetch();
  if (Failed()) return 0;
  const char* format = Is64() ? kOneByte64[first] : kOneByte[first];
  if (!format) {
    Undecoded(first);
    return 1;
  }
  DecodeOneByte(first);
  if (is4Pending_ && !Failed()) Fetch();
  is4Pending_ = false;
  if (fail_ == failEnd) return 0;
  if (fail_ == failTooLong) {
    // Longer than any instruction can be: show the first byte alone and go on
    // with the next one.
    for (uint32_t i = 1; i < length; ++i) UnreadByte();
    Reset();
    length = 1;
    bytes[0] = first;
    Undecoded(first);
    return 1;
  }
  if (maskPending_ && field_ == operand1) InsertMask();
  if (Is64()) PrefixText();
  flags &= ~kWhileFlags;
  return 1;
}

// ---------------------------------------------------------------------------
// Reading and output

void UnassembeInfo::Reset() {
  length = 0;
  flags = 0;
  mnemonic[0] = operand1[0] = operand2[0] = 0;
  std::memset(bytes, 0xF1, sizeof(bytes));
  field_ = nullptr;
  fieldLength_ = 0;
  int size = (!Is64() && (options & uaoSize16)) ? 16 : 32;
  opSize_ = size;
  addrSize_ = Is64() ? 64 : size;
  byteOp_ = false;
  segment_ = 0;
  opcode_ = 0;
  modrm_ = -1;
  sib_ = -1;
  sizeKeyword_ = (options & uaoSizeKeywords) != 0;
  distance_ = (options & uaoDistance) != 0;
  rex_ = 0;
  repeat_ = 0;
  mandatory_ = 0;
  opPrefix_ = false;
  sse66_ = false;
  lock_ = false;
  notrack_ = false;
  escaped_ = false;
  vexLength_ = 0;
  vexReg_ = 0;
  vexInsert_ = 0;
  evexHigh_ = 0;
  evex_ = false;
  evexZero_ = false;
  evexBroadcast_ = false;
  maskPending_ = false;
  evexMask_ = 0;
  evexTuple_ = 0;
  evexElement_ = 0;
  vexW_ = 0;
  is4Pending_ = false;
  fail_ = failNone;
}

uint8_t UnassembeInfo::Fetch() {
  if (fail_ != failNone) return 0;
  if (length >= uint32_t(kMaxInstructionLength)) {
    fail_ = failTooLong;
    return 0;
  }
  bool end = false;
  uint8_t b = ReadByte(end);
  if (end) {
    fail_ = failEnd;
    return 0;
  }
  if (length < sizeof(bytes)) bytes[length] = b;
  ++length;
  return b;
}

uint64_t UnassembeInfo::FetchValue(int count) {
  uint64_t value = 0;
  for (int i = 0; i < count; ++i) value |= uint64_t(Fetch()) << (8 * i);
  return value;
}

int UnassembeInfo::ModRM() {
  if (modrm_ < 0) modrm_ = Fetch();
  return modrm_;
}

int UnassembeInfo::Sib() {
  if (sib_ < 0) sib_ = Fetch();
  return sib_;
}

void UnassembeInfo::SetField(char* field, uint32_t flag) {
  field_ = field;
  fieldLength_ = 0;
  flags = (flags & ~uint32_t(uafFieldMask)) | flag;
}

void UnassembeInfo::Put(char c) {
  if (!field_) SetField(mnemonic, uafFieldMnemonic);
  if (c == '\t' && field_ == mnemonic) {
    SetField(operand1, uafFieldOperand1);
    return;
  }
  if (c == ',' && field_ == operand1) {
    if (maskPending_) InsertMask();
    SetField(operand2, uafFieldOperand2);
    if (vexInsert_) InsertVexRegister();
    return;
  }
  if (fieldLength_ >= kTextSize - 1) return;
  field_[fieldLength_++] = c;
  field_[fieldLength_] = 0;
}

void UnassembeInfo::PutText(const char* s) {
  while (*s) Put(*s++);
}

void UnassembeInfo::AddFlags(uint32_t word) {
  flags |= word;
  if (word & 0x1007) flags |= uafAddress;
  if (word & 0x78) flags |= uafData;
}

void UnassembeInfo::Undecoded(uint8_t first) {
  mnemonic[0] = operand1[0] = operand2[0] = 0;
  field_ = nullptr;
  PutText("db\t");
  PutText(NumberWidth(first, 0, 8));
  flags = uafNop | uafUndecoded | uafFieldOperand1;
}

// ---------------------------------------------------------------------------
// The format interpreter

void UnassembeInfo::Interpret(const char* format) {
  if (!format) {
    PutText("<invalid>");
    flags |= uafUndecoded;
    return;
  }
  // Register operands make the size plain.
  if (std::strpbrk(format, "CDFGRST")) sizeKeyword_ = false;
  const char* f = format;
  while (*f && !Failed()) {
    char c = *f++;
    if (c != '%') {
      Put(c);
      continue;
    }
    char code = *f;
    if (!code) return;
    ++f;
    bool takesArgument = code != 'P' && code != 'X' && code != 'Y' && code != 'i' && code != 'y';
    char arg = 0;
    if (takesArgument) {
      arg = *f;
      if (arg) ++f;
    }
    if (!Code(code, arg, f)) return;
    if (takesArgument && !arg) return;
  }
}

void UnassembeInfo::DecodeOneByte(uint8_t opcode) {
  byteOp_ = opcode & 1;
  opcode_ = opcode;
  const char* format;
  if (Is64()) {
    format = kOneByte64[opcode];
    AddFlags(kOneByteFlags64[opcode]);
    if (opcode == 0x90) {
      if (rex_ & 1) {
        format = "xchg\t%Zv,%eax";
      } else if (repeat_ == 0xF3) {
        repeat_ = 0;
        format = "pause";
      } else if (opPrefix_ && !(rex_ & 8)) {
        // 66 90, the two-byte nop, is an exchange of ax with itself.
        format = "xchg\tax,ax";
      }
    } else if ((opcode == 0xC6 || opcode == 0xC7) && Peek(1) == 0xF8) {
      // The transaction instructions take the ModRM byte F8, which is no
      // operand of the move.
      ModRM();
      format = opcode == 0xC6 ? "xabort\t%Ib" : "xbegin\t%Jv";
    }
  } else {
    format = kOneByte[opcode];
    AddFlags(kOneByteFlags[opcode]);
  }
  Interpret(format);
}

void UnassembeInfo::NextOneByte() {
  uint8_t b = Fetch();
  if (Failed()) return;
  DecodeOneByte(b);
}

bool UnassembeInfo::Code(char code, char arg, const char* rest) {
  switch (code) {
    case '2':
      DecodeTwoByte();
      break;
    case '3':
      DecodeThreeByte(arg);
      break;
    case 'A':
      FarAddress();
      break;
    case 'C':
    case 'D':
    case 'T': {
      sizeKeyword_ = false;
      int reg = RegField();
      if (Is64())
        PutText(code == 'C' ? "cr" : code == 'D' ? "dr" : "tr");
      else
        PutText(code == 'C' ? "C" : code == 'D' ? "D" : "tr");
      if (reg >= 10) Put(char('0' + reg / 10));
      Put(char('0' + reg % 10));
      break;
    }
    case 'E':
    case 'M':
    case 'U':
      ModRMOperand(arg, rest);
      break;
    case 'G':
    case 'R':
      sizeKeyword_ = false;
      RegisterName(RegField(), arg);
      break;
    case 'H':
      XmmRegister(vexReg_, arg);
      break;
    case 'h':
      // The destination of a VEX shift by an immediate; nothing otherwise.
      if (vexLength_) {
        XmmRegister(vexReg_, arg);
        Put(',');
      }
      break;
    case 'B':
      GeneralRegister(vexReg_ & 15, RegisterBits(arg));
      break;
    case 'L': {
      // A register in the high four bits of the last byte, which follows the
      // ModRM operand even where the text names the register first.
      int is4;
      if (std::strstr(rest, "%W") || std::strstr(rest, "%E") || std::strstr(rest, "%M")) {
        // At the end of the bytes the operand's own read runs out, as the
        // byte after it would.
        is4 = Peek(ModRMTailLength() + 1);
        if (is4 < 0) is4 = 0;
        is4Pending_ = true;
      } else {
        is4 = Fetch();
      }
      if (Failed()) break;
      XmmRegister(is4 >> 4, arg);
      break;
    }
    case 'N':
      MaskRegister(arg == 'v' ? vexReg_ : RegField());
      break;
    case 'n':
      if ((ModRM() >> 6) == 3)
        MaskRegister(RmField());
      else
        ModRMOperand(arg, rest);
      break;
    case 'q':
      // A general register in ModRM rm whatever the mod bits say.
      sizeKeyword_ = false;
      RegisterName(RmField(), arg);
      break;
    case 'I':
      Immediate(arg);
      break;
    case 'J':
      RelativeTarget(arg);
      break;
    case 'K':
      if (distance_) {
        PutText(SizeKeyword(arg == 'f' ? uskFar : arg == 'n' ? uskNear : uskShort));
        Put(' ');
      }
      break;
    case 'O':
      DirectOffset();
      break;
    case 'P':
      SegmentText();
      break;
    case 'S': {
      sizeKeyword_ = false;
      int reg = (ModRM() >> 3) & 7;
      // Only six segment registers exist.
      if (Is64() && reg >= 6) {
        PutText("?");
        flags |= uafUndecoded;
        break;
      }
      if (reg < 6) Put("ecsdfg"[reg]);
      Put('s');
      break;
    }
    case 'V':
      XmmRegister(RegField() + ((evexHigh_ & 1) ? 16 : 0), arg);
      break;
    case 'W':
      if ((ModRM() >> 6) == 3)
        XmmRegister(RmField() + ((evexHigh_ & 2) ? 16 : 0), arg);
      else
        ModRMOperand(arg, rest);
      break;
    case 'X':
    case 'Y':
      PutText(code == 'X' ? "ds:[" : "es:[");
      if (addrSize_ == 32) Put('e');
      if (addrSize_ == 64) Put('r');
      PutText(code == 'X' ? "si]" : "di]");
      break;
    case 'Z':
      RegisterName((opcode_ & 7) | ((rex_ & 1) << 3), arg);
      break;
    case 'd':
      if (EffectiveOpSize() == 32) Put('d');
      if (EffectiveOpSize() == 64) Put('q');
      break;
    case 'e':
      if (EffectiveOpSize() == 16) {
        Put(arg);
      } else if (arg == 'w') {
        Put('d');
      } else {
        Put(EffectiveOpSize() == 64 ? 'r' : 'e');
        Put(arg);
      }
      break;
    case 'f':
      DecodeEscape();
      break;
    case 'g':
      Group(arg);
      break;
    case 'i':
      PutText("st(");
      Put(char('0' + (ModRM() & 7)));
      Put(')');
      break;
    case 'j':
      if (Is64()) {
        Put(addrSize_ == 64 ? 'r' : 'e');
      } else if (addrSize_ == 32 || opSize_ == 32) {
        Put('e');
      }
      break;
    case 'k':
      return !ExactForm();
    case 'l':
      // Lock and repeat prefixes of 64-bit code belong to the next instruction.
      if (arg == 'l') lock_ = true;
      if (arg == 'n') repeat_ = 0xF2;
      if (arg == 'e') repeat_ = 0xF3;
      rex_ = 0;
      NextOneByte();
      break;
    case 'p':
      Prefix(arg);
      break;
    case 'r':
      Rex();
      break;
    case 'y':
      Wait();
      break;
    case 's':
      if (arg == 'a') {
        if (Is64())
          addrSize_ = 32;
        else
          addrSize_ = (options & uaoSize16) ? 32 : 16;
      } else if (arg == 'o') {
        opPrefix_ = true;
        opSize_ = (!Is64() && (options & uaoSize16)) ? 32 : 16;
      } else {
        break;
      }
      rex_ = 0;
      NextOneByte();
      break;
    case 'v':
      DecodeVex(arg);
      break;
    case 'w':
      Put(EffectiveOpSize() == 64 ? 'q' : EffectiveOpSize() == 32 ? 'd' : 'w');
      break;
    case 'z': {
      int row = GroupIndex(arg);
      if (row < 0 || row >= kSizedNameCount) break;
      int size = EffectiveOpSize();
      PutText(kSizedNames[row][size == 16 ? 0 : size == 32 ? 1 : 2]);
      break;
    }
    default:
      break;
  }
  return true;
}

int UnassembeInfo::Peek(int ahead) {
  if (int(length) + ahead > kMaxInstructionLength) return -1;
  int taken = 0, result = -1;
  for (int i = 0; i < ahead; ++i) {
    bool end = false;
    uint8_t b = ReadByte(end);
    if (end) break;
    ++taken;
    result = b;
  }
  for (int i = 0; i < taken; ++i) UnreadByte();
  return taken == ahead ? result : -1;
}

void UnassembeInfo::Rex() {
  // A REX byte only counts right before the opcode; before another prefix it
  // stands alone.
  int next = Peek(1);
  if (next >= 0 && IsPrefixByte(next)) {
    PutText("rex");
    if (opcode_ & 15) Put('.');
    if (opcode_ & 8) Put('W');
    if (opcode_ & 4) Put('R');
    if (opcode_ & 2) Put('X');
    if (opcode_ & 1) Put('B');
    return;
  }
  rex_ = opcode_;
  NextOneByte();
}

void UnassembeInfo::Wait() {
  // fwait before a control or status store is part of that instruction.
  int escape = Peek(1);
  int modrm = Peek(2);
  if (escape >= 0 && modrm >= 0) {
    for (int i = 0; i < kWaitedFormCount; ++i) {
      const WaitedForm& w = kWaitedForms[i];
      bool match = w.escape == escape &&
                   (w.reg < 0 ? w.modrm == modrm : (modrm < 0xC0 && ((modrm >> 3) & 7) == w.reg));
      if (!match) continue;
      opcode_ = Fetch();
      byteOp_ = opcode_ & 1;
      ModRM();
      return Interpret(w.format);
    }
  }
  PutText("fwait");
}

void UnassembeInfo::Prefix(char arg) {
  switch (arg) {
    case 'c':
    case 'd':
    case 'e':
    case 'f':
    case 'g':
    case 's':
      // 64-bit code ignores the cs, ds, es and ss overrides: they do not
      // replace an fs or gs one.
      if (!(Is64() && (segment_ == 'f' || segment_ == 'g') && arg != 'f' && arg != 'g')) segment_ = arg;
      rex_ = 0;
      NextOneByte();
      break;
    case ' ':
      NextOneByte();
      break;
    case ':':
      SegmentText();
      break;
    default:
      break;
  }
}

void UnassembeInfo::SegmentText() {
  if (!segment_) return;
  Put(segment_);
  PutText("s:");
}

void UnassembeInfo::Group(char arg) {
  int index = GroupIndex(arg);
  int reg = (ModRM() >> 3) & 7;
  if (Failed()) return;
  if (Is64()) {
    if (index < 0 || index >= kGroupCount64) return Interpret(nullptr);
    if (index == 4 && (reg == 2 || reg == 4) && segment_ == 'd') {
      segment_ = 0;
      notrack_ = true;
    }
    AddFlags(kGroupFlags64[index][reg]);
    return Interpret(kGroups64[index][reg]);
  }
  if (index < 0 || index >= 8) return Interpret(nullptr);
  AddFlags(kGroupFlags[index][reg]);
  Interpret(kGroups[index][reg]);
}

void UnassembeInfo::DecodeTwoByte() {
  escaped_ = true;
  uint8_t b = Fetch();
  if (Failed()) return;
  byteOp_ = b & 1;
  opcode_ = b;
  if (!Is64()) return Interpret(kTwoByte[b]);

  const char* format = nullptr;
  if (repeat_ == 0xF3 && kTwoByte64Rep[b]) {
    format = kTwoByte64Rep[b];
    mandatory_ = 0xF3;
  } else if (repeat_ == 0xF2 && kTwoByte64Repne[b]) {
    format = kTwoByte64Repne[b];
    mandatory_ = 0xF2;
  } else if (opPrefix_ && (kTwoByte64Op[b] || IsDualForm(kTwoByte64[b]))) {
    format = kTwoByte64Op[b] ? kTwoByte64Op[b] : kTwoByte64[b];
    mandatory_ = 0x66;
  } else {
    format = kTwoByte64[b];
  }
  UseMandatoryPrefix();
  AddFlags(kTwoByteFlags64[b]);
  Interpret(RegisterForm(b, format));
}

const char* UnassembeInfo::RegisterForm(uint8_t opcode, const char* format) {
  // 0F 12 and 0F 16 without a prefix move halves between two registers when
  // the second operand is no memory.
  if (mandatory_ || (opcode != 0x12 && opcode != 0x16) || !format) return format;
  int modrm = ModRM();
  if (Failed() || (modrm >> 6) != 3) return format;
  return opcode == 0x12 ? "movhlps\t%Vo,%Wo" : "movlhps\t%Vo,%Wo";
}

bool UnassembeInfo::VexTakesRegister(uint8_t map, uint8_t op) {
  // The forms whose VEX.vvvv names no operand (it must then be 1111b, which
  // reads as xmm0): moves, conversions and other one-source forms.
  bool scalar = mandatory_ == 0xF3 || mandatory_ == 0xF2;
  int mod = ModRM() >> 6;
  if (map == 1) {
    switch (op) {
      case 0x10: case 0x11: return scalar && mod == 3;
      case 0x12: case 0x16: return !scalar && mandatory_ != 0x66 ? true : mandatory_ == 0x66 && mod != 3;
      case 0x13: case 0x17: case 0x28: case 0x29: case 0x2B: case 0x2C: case 0x2D: case 0x2E: case 0x2F:
      case 0x50: case 0x5B: case 0x6E: case 0x6F: case 0x70: case 0x7E: case 0x7F: case 0xAE: case 0xC5:
      case 0xD6: case 0xD7: case 0xE6: case 0xE7: case 0xF0: case 0xF7:
        return false;
      case 0x51: case 0x52: case 0x53: case 0x5A: return scalar;
      default: return true;
    }
  }
  if (map == 2) {
    switch (op) {
      case 0x0E: case 0x0F: case 0x13: case 0x17: case 0x18: case 0x19: case 0x1A: case 0x1C: case 0x1D: case 0x1E:
      case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x2A: case 0x30: case 0x31: case 0x32:
      case 0x33: case 0x34: case 0x35: case 0x41: case 0x58: case 0x59: case 0x5A: case 0x78: case 0x79: case 0xDB:
        return false;
      default: return true;
    }
  }
  if (map == 3) {
    switch (op) {
      case 0x00: case 0x01: case 0x04: case 0x05: case 0x08: case 0x09: case 0x14: case 0x15: case 0x16: case 0x17:
      case 0x19: case 0x1D: case 0x39: case 0x3B: case 0x60: case 0x61: case 0x62: case 0x63: case 0xDF:
        return false;
      default: return true;
    }
  }
  return true;
}

void UnassembeInfo::UseMandatoryPrefix() {
  if (mandatory_ == 0xF3 || mandatory_ == 0xF2) repeat_ = 0;
  if (mandatory_ == 0x66) {
    opPrefix_ = false;
    opSize_ = 32;
    sse66_ = true;
  }
}

void UnassembeInfo::DecodeThreeByte(char escape) {
  if (escape == 'N') {
    // 3DNow!: the byte that names the operation follows the operands.
    Interpret("\t%Vm,%Wm");
    uint8_t suffix = Fetch();
    if (Failed()) return;
    for (int i = 0; i < k3DNowFormCount; ++i) {
      if (k3DNowForms[i].suffix != suffix) continue;
      const char* name = k3DNowForms[i].name;
      size_t n = 0;
      for (; name[n] && n + 1 < sizeof mnemonic; ++n) mnemonic[n] = name[n];
      mnemonic[n] = 0;
      return;
    }
    mnemonic[0] = operand1[0] = operand2[0] = 0;
    field_ = nullptr;
    PutText("0F0F.");
    Put("0123456789ABCDEF"[suffix >> 4]);
    Put("0123456789ABCDEF"[suffix & 15]);
    flags |= uafUndecoded;
    return;
  }
  uint8_t b = Fetch();
  if (Failed()) return;
  opcode_ = b;
  const char* format = nullptr;
  if (escape == '8') {
    if (repeat_ == 0xF2 && (b == 0xF0 || b == 0xF1)) {
      mandatory_ = 0xF2;
      format = b == 0xF0 ? "crc32\t%Gd,%Eb" : "crc32\t%Gd,%Ev";
    } else if (b == 0xF6 && (opPrefix_ || repeat_ == 0xF3)) {
      // The flag-chained additions: 66 for the carry flag, F3 for overflow.
      mandatory_ = opPrefix_ ? 0x66 : 0xF3;
      format = opPrefix_ ? "adcx\t%Gv,%Ev" : "adox\t%Gv,%Ev";
    } else if (opPrefix_ && (kThreeByte38Op[b] || IsDualForm(kThreeByte38[b]))) {
      mandatory_ = 0x66;
      format = kThreeByte38Op[b] ? kThreeByte38Op[b] : kThreeByte38[b];
    } else {
      format = kThreeByte38[b];
    }
  } else {
    if (opPrefix_ && (kThreeByte3AOp[b] || IsDualForm(kThreeByte3A[b]))) {
      mandatory_ = 0x66;
      format = kThreeByte3AOp[b] ? kThreeByte3AOp[b] : kThreeByte3A[b];
    } else {
      format = kThreeByte3A[b];
    }
  }
  UseMandatoryPrefix();
  // Every opcode of these maps has a ModRM byte, and those of 0F 3A an
  // immediate: an unknown one still has its length.
  if (!format) return UnknownForm("", escape == '8' ? 2 : 3, b, escape == '8' ? 0 : 1);
  Interpret(format);
}

bool UnassembeInfo::ExactForm() {
  int modrm = ModRM();
  if (Failed()) return false;
  uint8_t prefix = mandatory_ == 0xF3 ? 0xF3 : 0;
  for (int i = 0; i < kExactFormCount; ++i) {
    const auto& e = kExactForms[i];
    if (e.opcode == opcode_ && e.modrm == modrm && e.prefix == prefix) {
      PutText(e.text);
      return true;
    }
  }
  return false;
}

void UnassembeInfo::DecodeEscape() {
  int escape = opcode_ - 0xD8;
  int modrm = ModRM();
  if (Failed() || escape < 0 || escape > 7) return;
  int reg = (modrm >> 3) & 7;
  if (modrm < 0xC0) return Interpret(kFpuMemory[escape][reg]);
  for (int i = 0; i < kFpuSingleCount; ++i) {
    if (kFpuSingles[i].escape == opcode_ && kFpuSingles[i].modrm == modrm) {
      PutText(kFpuSingles[i].text);
      return;
    }
  }
  Interpret(kFpuRegister[escape][reg]);
}

const char* UnassembeInfo::Built(std::initializer_list<const char*> pieces) {
  int n = 0;
  for (const char* piece : pieces)
    for (const char* p = piece; *p && n < int(sizeof built_) - 1; ++p) built_[n++] = *p;
  built_[n] = 0;
  return built_;
}

namespace {

// VEX-encoded forms of the legacy SSE opcodes: only these exist, so any other
// opcode under VEX is left unnamed rather than read as a legacy instruction.
bool VexLegacyOpcode(uint8_t map, uint8_t pp, uint8_t op) {
  auto in = [op](int a, int b) { return op >= a && op <= b; };
  if (map == 1) {
    switch (pp) {
      case 0:
        return in(0x10, 0x17) || op == 0x28 || op == 0x29 || op == 0x2B || op == 0x2E || op == 0x2F ||
               in(0x50, 0x5F) || op == 0xC2 || op == 0xC6 || op == 0xAE;
      case 1:
        return in(0x10, 0x17) || op == 0x28 || op == 0x29 || op == 0x2B || op == 0x2E || op == 0x2F ||
               (in(0x50, 0x7F) && !in(0x78, 0x7B)) || op == 0xC2 || in(0xC4, 0xC6) || in(0xD0, 0xFE);
      case 2:
        return in(0x10, 0x12) || op == 0x16 || op == 0x2A || op == 0x2C || op == 0x2D || in(0x51, 0x53) ||
               in(0x58, 0x5F) || op == 0x6F || op == 0x70 || op == 0x7E || op == 0x7F || op == 0xC2 || op == 0xE6;
      default:
        return in(0x10, 0x12) || op == 0x2A || op == 0x2C || op == 0x2D || op == 0x51 || in(0x58, 0x5A) ||
               in(0x5C, 0x5F) || op == 0x70 || op == 0x7C || op == 0x7D || op == 0xC2 || op == 0xD0 || op == 0xE6 ||
               op == 0xF0;
    }
  }
  // The blends with an implied xmm0 have VEX forms of their own in map 3.
  if (map == 2) return pp == 1 && op != 0x10 && op != 0x14 && op != 0x15;
  return map == 3 && pp == 1;
}

}  // namespace

void UnassembeInfo::DecodeVex(char kind) {
  // 8F is pop unless the byte after it selects an XOP map (8 and above).
  if (kind == 'x') {
    int next = Peek(1);
    if (next < 0 || (next & 0x1F) < 8) return Interpret("pop\t%Ey");
  }
  uint8_t map = 1, pp = 0, w = 0, length = 0, vvvv = 0;
  uint8_t r = 0, x = 0, b = 0;
  if (kind == '2') {
    uint8_t p1 = Fetch();
    r = !(p1 & 0x80);
    vvvv = (~p1 >> 3) & 15;
    length = (p1 >> 2) & 1;
    pp = p1 & 3;
  } else if (kind == '3' || kind == 'x') {
    uint8_t p1 = Fetch();
    uint8_t p2 = Fetch();
    r = !(p1 & 0x80);
    x = !(p1 & 0x40);
    b = !(p1 & 0x20);
    map = p1 & 0x1F;
    w = p2 >> 7;
    vvvv = (~p2 >> 3) & 15;
    length = (p2 >> 2) & 1;
    pp = p2 & 3;
  } else {
    uint8_t p0 = Fetch();
    uint8_t p1 = Fetch();
    uint8_t p2 = Fetch();
    r = !(p0 & 0x80);
    x = !(p0 & 0x40);
    b = !(p0 & 0x20);
    evexHigh_ = (!(p0 & 0x10) ? 1 : 0) | (x ? 2 : 0);
    map = p0 & 7;
    w = p1 >> 7;
    vvvv = ((~p1 >> 3) & 15) | (!(p2 & 8) ? 16 : 0);
    pp = p1 & 3;
    length = (p2 >> 5) & 3;
    evex_ = true;
    evexZero_ = (p2 & 0x80) != 0;
    evexBroadcast_ = (p2 & 0x10) != 0;
    evexMask_ = p2 & 7;
  }
  if (Failed()) return;
  rex_ = uint8_t(0x40 | (w << 3) | (r << 2) | (x << 1) | b);
  vexW_ = w;
  vexLength_ = uint8_t(length + 1);
  vexReg_ = vvvv;
  mandatory_ = pp == 1 ? 0x66 : pp == 2 ? 0xF3 : pp == 3 ? 0xF2 : 0;
  repeat_ = 0;
  opPrefix_ = false;
  opSize_ = 32;
  sse66_ = true;

  uint8_t op = Fetch();
  if (Failed()) return;
  opcode_ = op;
  byteOp_ = op & 1;

  if (kind == 'x') {
    const char* format = XopForm(map, op);
    if (!format) return UnknownForm("xop", map, op, map == 8 ? 1 : map == 10 ? 4 : 0);
    return Interpret(format);
  }
  if (kind == 'e') {
    const char* format = EvexForm(map, pp, op);
    if (!format) return UnknownForm("evex", map, op, map == 3 ? 1 : -1);
    maskPending_ = evexMask_ != 0 || evexZero_;
    return Interpret(format);
  }
  if (map == 1 && op == 0x77) return PutText(length ? "vzeroall" : "vzeroupper");
  if (const char* format = MaskForm(map, pp, op)) return Interpret(format);
  const char* format = VexForm(map, pp, op);
  if (!format) return UnknownForm("vex", map, op, map == 3 ? 1 : -1);
  Interpret(format);
}

const char* UnassembeInfo::VexForm(uint8_t map, uint8_t pp, uint8_t op) {
  const char* format = nullptr;
  for (int i = 0; i < kVexFormCount && !format; ++i) {
    const unassemble::VexForm& f = kVexForms[i];
    if (f.map == map && f.pp == pp && f.opcode == op) format = f.format;
  }
  if (format) {
    // Forms that name their VEX.vvvv operand place it themselves.
    const bool placed = std::strstr(format, "%H") || std::strstr(format, "%B") || std::strstr(format, "%g");
    const bool general = std::strstr(format, "%G") != nullptr;
    if (!placed && (general ? vexReg_ != 0 : VexTakesRegister(map, op))) vexInsert_ = general ? 2 : 1;
    if (Failed()) return nullptr;
    return format;
  }
  if (const char* fused = FusedForm(map, pp, op)) return fused;
  if (!VexLegacyOpcode(map, pp, op)) return nullptr;
  auto dual = [](const char* op66, const char* plain) { return op66 ? op66 : (IsDualForm(plain) ? plain : nullptr); };
  if (map == 1) {
    format = pp == 1 ? dual(kTwoByte64Op[op], kTwoByte64[op])
             : pp == 2 ? kTwoByte64Rep[op]
             : pp == 3 ? kTwoByte64Repne[op]
                       : kTwoByte64[op];
  } else if (map == 2) {
    format = dual(kThreeByte38Op[op], kThreeByte38[op]);
  } else {
    format = dual(kThreeByte3AOp[op], kThreeByte3A[op]);
  }
  if (!format) return nullptr;
  if (map == 1 && pp == 0) format = RegisterForm(op, format);
  // The scalar operations ignore VEX.L: their registers are xmm registers.
  const bool scalar = map == 1 && (((pp >= 2) && (op == 0x10 || op == 0x11 || op == 0x2A || op == 0x2C || op == 0x2D ||
                                                  (op >= 0x51 && op <= 0x5F && op != 0x5B) || op == 0xC2)) ||
                                   (pp <= 1 && (op == 0x2E || op == 0x2F)));
  if (scalar) vexLength_ = 1;
  if (Failed()) return nullptr;
  // The extra register goes after the first operand where the form has one;
  // the shift groups place it themselves.
  bool general = std::strstr(format, "%G") != nullptr;
  bool group = std::strstr(format, "%g") != nullptr;
  if (!group && (general ? vexReg_ != 0 : VexTakesRegister(map, op))) vexInsert_ = general ? 2 : 1;
  Put('v');
  return format;
}

const char* UnassembeInfo::FusedForm(uint8_t map, uint8_t pp, uint8_t op) {
  // Fused multiply-add: FMA3 in 0F38 (the digits give the operand order, VEX.W
  // the precision) and AMD's FMA4 in 0F3A (a fourth register in the immediate).
  if (pp != 1) return nullptr;
  static const char* const kNames[] = {"vfmaddsub", "vfmsubadd", "vfmadd", "vfmadd", "vfmsub", "vfmsub",
                                       "vfnmadd", "vfnmadd", "vfnmsub", "vfnmsub"};
  const int low = op & 15;
  if (map == 2 && (op >> 4) >= 9 && (op >> 4) <= 11 && low >= 6) {
    const char* order = (op >> 4) == 9 ? "132" : (op >> 4) == 10 ? "213" : "231";
    const bool scalar = low >= 8 && (low & 1);
    const char* type = scalar ? (vexW_ ? "sd" : "ss") : (vexW_ ? "pd" : "ps");
    const char* operands = !scalar ? "\t%Vo,%Ho,%Wo" : vexW_ ? "\t%Vx,%Hx,%WQ" : "\t%Vx,%Hx,%Wd";
    return Built({kNames[low - 6], order, type, operands});
  }
  if (map == 3 && (op == 0x5C || op == 0x5D || op == 0x5E || op == 0x5F || (op >= 0x68 && op <= 0x6F) ||
                   (op >= 0x78 && op <= 0x7F))) {
    const char* name = op < 0x60 ? (op < 0x5E ? "vfmaddsub" : "vfmsubadd")
                       : op < 0x70 ? (op < 0x6C ? "vfmadd" : "vfmsub")
                                   : (op < 0x7C ? "vfnmadd" : "vfnmsub");
    const bool scalar = op >= 0x60 && (op & 2);
    const char* type = scalar ? (op & 1 ? "sd" : "ss") : (op & 1 ? "pd" : "ps");
    const char* size = !scalar ? "o" : "x";
    const char* memory = !scalar ? "o" : op & 1 ? "Q" : "d";
    // VEX.W swaps the memory operand and the register of the immediate.
    if (vexW_) return Built({name, type, "\t%V", size, ",%H", size, ",%L", size, ",%W", memory});
    return Built({name, type, "\t%V", size, ",%H", size, ",%W", memory, ",%L", size});
  }
  return nullptr;
}

const char* UnassembeInfo::EvexForm(uint8_t map, uint8_t pp, uint8_t op) {
  int reg = -1;
  for (int i = 0; i < kEvexFormCount; ++i) {
    const EvexFormEntry& f = kEvexForms[i];
    if (f.map != map || f.pp != pp || f.opcode != op || (f.w >= 0 && f.w != vexW_)) continue;
    if (f.reg >= 0) {
      if (reg < 0) reg = (ModRM() >> 3) & 7;
      if (Failed()) return nullptr;
      if (f.reg != reg) continue;
    }
    int modrm = ModRM();
    if (Failed()) return nullptr;
    const bool memory = (modrm >> 6) != 3;
    // EVEX.b on a register form selects rounding or suppresses exceptions,
    // with the vector length taken from the rounding bits: not named here.
    if (evexBroadcast_ && (!memory || (f.tuple != etFull && f.tuple != etHalf))) return nullptr;
    if (f.tuple == etNoMemory && memory) return nullptr;
    // Only the 128-, 256- and 512-bit lengths exist.
    if (vexLength_ > 3) return nullptr;
    evexTuple_ = f.tuple;
    evexElement_ = f.element ? f.element : (vexW_ ? 8 : 4);
    return f.format;
  }
  return nullptr;
}

const char* UnassembeInfo::XopForm(uint8_t map, uint8_t op) {
  for (int i = 0; i < kXopFormCount; ++i) {
    const XopFormEntry& f = kXopForms[i];
    if (f.map == map && f.opcode == op) return vexW_ ? f.format1 : f.format0;
  }
  return nullptr;
}

const char* UnassembeInfo::MaskForm(uint8_t map, uint8_t pp, uint8_t op) {
  // The opmask instructions: the operation's size is a suffix chosen by the
  // implied prefix and VEX.W.
  const char* name = nullptr;
  const char* operands = nullptr;
  char suffix = 0;
  const char bySize[4][2] = {{'w', 'q'}, {'b', 'd'}, {0, 0}, {0, 0}};
  if (map == 1) {
    switch (op) {
      case 0x41: name = "kand"; operands = "%Nr,%Nv,%n"; break;
      case 0x42: name = "kandn"; operands = "%Nr,%Nv,%n"; break;
      case 0x45: name = "kor"; operands = "%Nr,%Nv,%n"; break;
      case 0x46: name = "kxnor"; operands = "%Nr,%Nv,%n"; break;
      case 0x47: name = "kxor"; operands = "%Nr,%Nv,%n"; break;
      case 0x4A: name = "kadd"; operands = "%Nr,%Nv,%n"; break;
      case 0x44: name = "knot"; operands = "%Nr,%n"; break;
      case 0x98: name = "kortest"; operands = "%Nr,%n"; break;
      case 0x99: name = "ktest"; operands = "%Nr,%n"; break;
      case 0x90: name = "kmov"; operands = "%Nr,%n"; break;
      case 0x91: name = "kmov"; operands = "%M,%Nr"; break;
      case 0x4B: {
        const char* unpack = pp == 1 && !vexW_ ? "kunpckbw" : pp == 0 && !vexW_ ? "kunpckwd" : pp == 0 ? "kunpckdq" : nullptr;
        if (!unpack) return nullptr;
        return Built({unpack, "\t%Nr,%Nv,%nb"});
      }
      case 0x92:
      case 0x93: {
        // From and to a general register: 66 for bytes, none for words, F2 for
        // doublewords and (with VEX.W) quadwords.
        suffix = pp == 0 && !vexW_ ? 'w' : pp == 1 && !vexW_ ? 'b' : pp == 3 ? (vexW_ ? 'q' : 'd') : 0;
        if (!suffix) return nullptr;
        const char text[2] = {suffix, 0};
        const char* general = suffix == 'q' ? "Q" : "d";
        return op == 0x92 ? Built({"kmov", text, "\t%Nr,%q", general}) : Built({"kmov", text, "\t%G", general, ",%nb"});
      }
      default:
        return nullptr;
    }
    suffix = bySize[pp][vexW_];
  } else if (map == 3 && pp == 1 && op >= 0x30 && op <= 0x33) {
    name = op & 2 ? "kshiftl" : "kshiftr";
    operands = "%Nr,%nb,%Ib";
    suffix = op & 1 ? (vexW_ ? 'q' : 'd') : (vexW_ ? 'w' : 'b');
  }
  if (!name || !suffix) return nullptr;
  // The memory size follows the suffix: %n and %M get their size letter.
  const char size = suffix == 'q' ? 'Q' : suffix;
  const char text[2] = {suffix, 0};
  Built({name, text, "\t"});
  int n = int(std::strlen(built_));
  for (const char* p = operands; *p && n < int(sizeof built_) - 2; ++p) {
    built_[n++] = *p;
    if ((*p == 'n' || *p == 'M') && p > operands && p[-1] == '%' && (p[1] == ',' || !p[1])) built_[n++] = size;
  }
  built_[n] = 0;
  return built_;
}

int UnassembeInfo::ModRMTailLength() {
  // The bytes of the ModRM operand after the ModRM byte, read ahead.
  int modrm = ModRM();
  if (Failed()) return 0;
  int mod = modrm >> 6, rm = modrm & 7;
  if (mod == 3) return 0;
  if (addrSize_ == 16) return mod == 1 ? 1 : mod == 2 ? 2 : rm == 6 ? 2 : 0;
  int n = 0;
  if (rm == 4) {
    int sib = sib_ >= 0 ? sib_ : Peek(1);
    if (sib_ < 0) ++n;
    if (sib >= 0 && (sib & 7) == 5 && mod == 0) n += 4;
  }
  if (mod == 0 && rm == 5) n += 4;
  if (mod == 1) n += 1;
  if (mod == 2) n += 4;
  return n;
}

void UnassembeInfo::SkipModRMOperand() {
  int modrm = ModRM();
  if (Failed()) return;
  int mod = modrm >> 6, rm = modrm & 7;
  if (mod == 3) return;
  int disp = 0;
  if (addrSize_ == 16) {
    disp = mod == 1 ? 1 : mod == 2 ? 2 : rm == 6 ? 2 : 0;
  } else {
    if (rm == 4 && (Sib() & 7) == 5 && mod == 0) disp = 4;
    if (mod == 0 && rm == 5) disp = 4;
    if (mod == 1) disp = 1;
    if (mod == 2) disp = 4;
  }
  FetchValue(disp);
}

void UnassembeInfo::UnknownForm(const char* kind, uint8_t map, uint8_t op, int immediate) {
  // Named by its encoding, with every byte of it taken: the length is right
  // even where the instruction is not known. immediate < 0: the opcodes of
  // map 1 that take an imm8.
  SkipModRMOperand();
  if (immediate < 0) immediate = map == 1 && ((op >= 0x70 && op <= 0x73) || op == 0xC2 || (op >= 0xC4 && op <= 0xC6)) ? 1 : 0;
  FetchValue(immediate);
  if (Failed()) return;
  mnemonic[0] = operand1[0] = operand2[0] = 0;
  field_ = nullptr;
  vexInsert_ = 0;
  maskPending_ = false;
  if (*kind) {
    PutText(kind);
    Put('.');
  }
  if (std::strcmp(kind, "xop") == 0) {
    PutText(map == 8 ? "8" : map == 9 ? "9" : map == 10 ? "A" : "?");
  } else {
    PutText(map == 1 ? "0F" : map == 2 ? "0F38" : map == 3 ? "0F3A" : map == 5 ? "M5" : map == 6 ? "M6" : "M?");
  }
  Put('.');
  Put("0123456789ABCDEF"[op >> 4]);
  Put("0123456789ABCDEF"[op & 15]);
  flags |= uafUndecoded;
}

void UnassembeInfo::InsertVexRegister() {
  uint8_t kind = vexInsert_;
  vexInsert_ = 0;
  if (kind == 2)
    GeneralRegister(vexReg_ & 15, EffectiveOpSize());
  else
    XmmRegister(vexReg_, 'o');
  Put(',');
}

void UnassembeInfo::InsertMask() {
  // The opmask and zeroing of an EVEX instruction follow its first operand.
  maskPending_ = false;
  if (evexMask_) {
    Put('{');
    MaskRegister(evexMask_);
    Put('}');
  }
  if (evexZero_) PutText("{z}");
}

void UnassembeInfo::MaskRegister(int reg) {
  Put('k');
  Put(char('0' + (reg & 7)));
}

int UnassembeInfo::EvexDisplacementScale() const {
  const int vector = vexLength_ == 3 ? 64 : vexLength_ == 2 ? 32 : 16;
  const int element = evexElement_ ? evexElement_ : 4;
  switch (evexTuple_) {
    case etFull: return evexBroadcast_ ? element : vector;
    case etFullMem: return vector;
    case etHalf: return evexBroadcast_ ? element : vector / 2;
    case etHalfMem: return vector / 2;
    case etQuarterMem: return vector / 4;
    case etEighthMem: return vector / 8;
    case etScalar: return element;
    case etTuple2: return 2 * element;
    case etTuple4: return 4 * element;
    case etTuple8: return 8 * element;
    case etMem128: return 16;
    default: return 1;
  }
}

void UnassembeInfo::PrefixText() {
  // 66 before a near branch or a stack operation whose operands do not show
  // the size makes it a word operation: "retw", "pushfw".
  if (opPrefix_ && !(rex_ & 8) && !vexLength_ && !mandatory_ && !escaped_) {
    switch (opcode_) {
      case 0xE8: case 0xE9: case 0xC2: case 0xC3: case 0xC9: case 0x9C: case 0x9D: case 0x6A: case 0x68: {
        size_t n = std::strlen(mnemonic);
        if (n + 1 < sizeof mnemonic && !(flags & uafUndecoded)) {
          mnemonic[n] = 'w';
          mnemonic[n + 1] = 0;
        }
        break;
      }
      default:
        break;
    }
  }
  // F2 before a near branch is the bound prefix of the memory-protection
  // extensions; F2 and F3 with a lock, or F3 before a store, mark a lock
  // elision (xacquire, xrelease); 3E before an indirect branch says it may
  // land where no branch target is marked.
  const bool loop = opcode_ >= 0xE0 && opcode_ <= 0xE3;
  const bool branch = (flags & (uafCall | uafJump | uafReturn)) != 0 && !loop && opcode_ != 0xCA &&
                      opcode_ != 0xCB && opcode_ != 0xCF;
  const bool store = (opcode_ == 0x88 || opcode_ == 0x89 || opcode_ == 0xC6 || opcode_ == 0xC7) && modrm_ >= 0 &&
                     (modrm_ >> 6) != 3 && !mandatory_;
  const char* text = nullptr;
  if (lock_) {
    text = repeat_ == 0xF2 ? "xacquire lock " : repeat_ == 0xF3 ? "xrelease lock " : "lock ";
  } else if (notrack_) {
    text = repeat_ == 0xF2 ? "bnd notrack " : "notrack ";
  } else if (repeat_ == 0xF3) {
    text = store ? "xrelease " : "rep ";
  } else if (repeat_ == 0xF2) {
    text = branch ? "bnd " : "repne ";
  }
  if (!text) return;
  int add = int(std::strlen(text));
  int have = int(std::strlen(mnemonic));
  if (have + add > kTextSize - 1) have = kTextSize - 1 - add;
  std::memmove(mnemonic + add, mnemonic, size_t(have));
  std::memcpy(mnemonic, text, size_t(add));
  mnemonic[have + add] = 0;
}

// ---------------------------------------------------------------------------
// Operands

int UnassembeInfo::EffectiveOpSize() const {
  return (Is64() && (rex_ & 8)) ? 64 : opSize_;
}

int UnassembeInfo::Default64Size() const {
  if (rex_ & 8) return 64;
  return opSize_ == 16 ? 16 : 64;
}

int UnassembeInfo::RegField() {
  return ((ModRM() >> 3) & 7) | ((rex_ & 4) << 1);
}

int UnassembeInfo::RmField() {
  return (ModRM() & 7) | ((rex_ & 1) << 3);
}

int UnassembeInfo::RegisterBits(char size) const {
  switch (size) {
    case 'b':
      return 8;
    case 'w':
      return 16;
    case 'd':
      return 32;
    case 'Q':
      return 64;
    case 'y':
      return Is64() ? Default64Size() : opSize_;
    case 'c':
    case 'q':
      return byteOp_ ? EffectiveOpSize() : 8;
    default:
      return EffectiveOpSize();
  }
}

void UnassembeInfo::RegisterName(int reg, char size) {
  GeneralRegister(reg, RegisterBits(size));
}

void UnassembeInfo::GeneralRegister(int reg, int bits) {
  reg &= 15;
  switch (bits) {
    case 8:
      PutText(rex_ ? kByteRegsRex[reg] : kByteRegs[reg & 7]);
      break;
    case 16:
      PutText(kWordRegs[reg]);
      break;
    case 64:
      PutText(kQwordRegs[reg]);
      break;
    default:
      PutText(kDwordRegs[reg]);
      break;
  }
}

void UnassembeInfo::XmmRegister(int reg, char size) {
  bool mmx = size == 'm' || ((size == 'u' || size == 'l') && !sse66_);
  // Only whole vectors widen with VEX.L; scalar operands stay in xmm registers.
  bool vector = size == 'o' || size == 'u' || size == 'l';
  if (mmx) {
    PutText("mm");
    reg &= 7;
  } else if (size == 'Y' || (size == 'h' && vexLength_ == 3)) {
    PutText("ymm");
    reg &= 31;
  } else if (size == 'h' || size == '4' || size == '8') {
    PutText("xmm");
    reg &= 31;
  } else {
    PutText(!vector ? "xmm" : vexLength_ == 3 ? "zmm" : vexLength_ == 2 ? "ymm" : "xmm");
    reg &= 31;
  }
  if (reg >= 10) Put(char('0' + reg / 10));
  Put(char('0' + reg % 10));
}

int UnassembeInfo::OperandBytes(char size) const {
  switch (size) {
    case 'b':
      return 1;
    case 'w':
    case 'r':
      return 2;
    case 'd':
      return 4;
    case 'Q':
    case 'm':
      return 8;
    case 't':
      return 10;
    case 'o':
      return vexLength_ == 3 ? 64 : vexLength_ == 2 ? 32 : 16;
    case 'x':
      return 16;
    case 'Y':
      return 32;
    case 'h':
      return vexLength_ == 3 ? 32 : vexLength_ == 2 ? 16 : 8;
    case '4':
      return vexLength_ == 3 ? 16 : vexLength_ == 2 ? 8 : 4;
    case '8':
      return vexLength_ == 3 ? 8 : vexLength_ == 2 ? 4 : 2;
    case 'u':
      return !sse66_ ? 8 : vexLength_ == 3 ? 64 : vexLength_ == 2 ? 32 : 16;
    case 'l':
      return !sse66_ ? 4 : vexLength_ == 3 ? 64 : vexLength_ == 2 ? 32 : 16;
    case 'v':
      return EffectiveOpSize() / 8;
    case 'y':
      return Default64Size() / 8;
    case 'c':
    case 'q':
      return byteOp_ ? EffectiveOpSize() / 8 : 1;
    case 'p':
      return EffectiveOpSize() == 16 ? 4 : EffectiveOpSize() == 32 ? 6 : 10;
    case 's':
      return 10;
    default:
      return 0;
  }
}

void UnassembeInfo::MemorySizeKeyword(char size) {
  int type;
  if (!Is64()) {
    if (byteOp_)
      type = (addrSize_ == 32 || opSize_ == 32) ? uskDword : uskWord;
    else
      type = uskByte;
  } else {
    switch (OperandBytes(size)) {
      case 1: type = uskByte; break;
      case 2: type = uskWord; break;
      case 4: type = uskDword; break;
      case 6: type = uskFword; break;
      case 8: type = uskQword; break;
      case 10: type = uskTbyte; break;
      case 16: type = uskXmmword; break;
      case 32: type = uskYmmword; break;
      case 64: type = uskZmmword; break;
      default: return;
    }
  }
  PutText(SizeKeyword(type));
  Put(' ');
}

void UnassembeInfo::OperandValue(uint64_t raw, int bytes, int kind) {
  bool relative = kind == vkDisplacement || kind == vkRelative;
  bool isSigned = relative || (kind == vkImmediate && !(flags & uafAddress));
  uint64_t value = raw;
  char sign = 0;
  if (isSigned) {
    int64_t v = SignExtend(raw, bytes);
    if (v < 0) {
      sign = '-';
      value = uint64_t(0) - uint64_t(v);
    } else {
      value = uint64_t(v);
    }
  }
  if (relative && sign != '-') sign = '+';
  Reference(value, sign, bytes);
  PutText(NumberText(value, sign, kind == vkImmediate));
}

void UnassembeInfo::Immediate(char size) {
  int count;
  switch (size) {
    case 'b':
    case 'x':
      count = 1;
      break;
    case 'w':
      count = 2;
      break;
    case 'd':
      count = 4;
      break;
    case 'V':
      count = EffectiveOpSize() / 8;
      break;
    case 'c':
    case 'q':
      count = byteOp_ ? (EffectiveOpSize() == 16 ? 2 : 4) : 1;
      break;
    default:
      // REX.W outranks 66: the immediate of a 64-bit operation has 32 bits.
      count = EffectiveOpSize() == 16 ? 2 : 4;
      break;
  }
  uint64_t raw = FetchValue(count);
  if (Failed()) return;
  uint32_t saved = flags & uafData;
  flags |= uafData;
  OperandValue(raw, count, vkImmediate);
  flags = (flags & ~uint32_t(uafData)) | saved;
}

int UnassembeInfo::ImmediateBytesAfter(const char* rest) const {
  int total = 0;
  for (const char* f = rest; *f; ++f) {
    if (f[0] == '%' && f[1] == 'L') ++total;
    if (f[0] != '%' || f[1] != 'I') continue;
    switch (f[2]) {
      case 'b':
      case 'x':
        total += 1;
        break;
      case 'w':
        total += 2;
        break;
      case 'd':
        total += 4;
        break;
      case 'V':
        total += EffectiveOpSize() / 8;
        break;
      case 'c':
      case 'q':
        total += byteOp_ ? (EffectiveOpSize() == 16 ? 2 : 4) : 1;
        break;
      default:
        total += EffectiveOpSize() == 16 ? 2 : 4;
        break;
    }
  }
  return total;
}

void UnassembeInfo::RelativeTarget(char size) {
  // REX.W outranks 66: the padded call of the thread-local storage sequence
  // (66 66 48 E8) has a 32-bit displacement.
  int count = size == 'b' ? 1 : (opSize_ == 16 && !(Is64() && (rex_ & 8)) ? 2 : 4);
  uint64_t raw = FetchValue(count);
  if (Failed()) return;
  uint32_t saved = flags & (uafAddress | uafRelative);
  flags |= uafAddress | uafRelative;
  // The distance counts from the instruction's start: the displacement counts
  // from its end, and everything read so far is the instruction.
  int64_t distance = SignExtend(raw, count) + int64_t(length);
  char sign = distance < 0 ? '-' : '+';
  uint64_t value = distance < 0 ? uint64_t(0) - uint64_t(distance) : uint64_t(distance);
  Reference(value, sign, count);
  PutText(NumberText(value, sign, false));
  flags = (flags & ~uint32_t(uafAddress | uafRelative)) | saved;
}

void UnassembeInfo::DirectOffset() {
  int count = addrSize_ / 8;
  uint64_t raw = FetchValue(count);
  if (Failed()) return;
  SegmentText();
  Put('[');
  uint32_t saved = flags & uafDisplacement;
  flags |= uafDisplacement;
  OperandValue(raw, count, vkAbsolute);
  flags = (flags & ~uint32_t(uafDisplacement)) | saved;
  Put(']');
}

void UnassembeInfo::FarAddress() {
  // The offset has the operand size (ptr16:16 or ptr16:32), as the processor reads it.
  int count = opSize_ == 16 ? 2 : 4;
  uint64_t offset = FetchValue(count);
  uint64_t selector = FetchValue(2);
  if (Failed()) return;
  static constexpr char kHex[] = "0123456789ABCDEF";
  Put(kHex[(selector >> 12) & 15]);
  Put(kHex[(selector >> 8) & 15]);
  Put(kHex[(selector >> 4) & 15]);
  Put(kHex[selector & 15]);
  Put(':');
  uint32_t saved = flags & uafAddress;
  flags |= uafAddress;
  OperandValue(offset, count, vkAbsolute);
  flags = (flags & ~uint32_t(uafAddress)) | saved;
}

void UnassembeInfo::ModRMOperand(char size, const char* rest) {
  int modrm = ModRM();
  if (Failed()) return;
  int mod = modrm >> 6;
  int rm = modrm & 7;
  if (mod == 3) {
    // A segment register moves to or from a register of the operand size.
    RegisterName(RmField(), size == 'r' ? 'v' : size);
    return;
  }
  // A broadcast reads one element.
  if (sizeKeyword_) MemorySizeKeyword(evexBroadcast_ ? char(evexElement_ == 8 ? 'Q' : 'd') : size);

  uint32_t saved = flags & kWhileFlags;
  if (addrSize_ == 16) {
    if (mod == 0 && rm == 6) {
      uint64_t disp = FetchValue(2);
      if (Failed()) return;
      SegmentText();
      Put('[');
      flags |= uafDisplacement;
      OperandValue(disp, 2, vkAbsolute);
      Put(']');
    } else {
      SegmentText();
      Put('[');
      flags |= uafDisplacement | uafBaseIndex;
      PutText(kBase16[rm]);
      Displacement(mod, 2);
      Put(']');
    }
    flags = (flags & ~kWhileFlags) | saved;
    return;
  }

  const char* const* names = addrSize_ == 64 ? kQwordRegs : kDwordRegs;
  int rexB = (rex_ & 1) << 3;
  if (mod == 0 && rm == 5) {
    uint64_t disp = FetchValue(4);
    if (Failed()) return;
    SegmentText();
    Put('[');
    flags |= uafDisplacement;
    if (Is64()) {
      // rip-relative: the operand shows, and the reference sees, the target.
      uint64_t next = CurrentAddress() + length + uint64_t(ImmediateBytesAfter(rest)) + (is4Pending_ ? 1 : 0);
      uint64_t target = next + uint64_t(SignExtend(disp, 4));
      if (addrSize_ == 32) target &= 0xFFFFFFFFu;
      OperandValue(target, 8, vkAbsolute);
    } else {
      OperandValue(disp, 4, vkAbsolute);
    }
    CloseMemory();
    flags = (flags & ~kWhileFlags) | saved;
    return;
  }

  flags |= uafDisplacement | uafBaseIndex;
  if (rm != 4) {
    SegmentText();
    Put('[');
    PutText(names[rm | rexB]);
  } else {
    int sib = Sib();
    if (Failed()) return;
    int base = sib & 7;
    int index = ((sib >> 3) & 7) | ((rex_ & 2) << 2);
    int scale = sib >> 6;
    SegmentText();
    Put('[');
    if (base == 5 && mod == 0 && Is64()) {
      // No base register: the index, then the displacement as an offset
      // from it ("[rax*8+10h]"), or the displacement alone.
      uint64_t disp = FetchValue(4);
      if (Failed()) return;
      if (index != 4) {
        PutText(names[index]);
        if (scale) {
          Put('*');
          Put("1248"[scale]);
        }
        OperandValue(disp, 4, vkDisplacement);
      } else {
        // The displacement alone is an address, sign-extended to 64 bits.
        OperandValue(uint64_t(SignExtend(disp, 4)), 8, vkAbsolute);
      }
      CloseMemory();
      flags = (flags & ~kWhileFlags) | saved;
      return;
    }
    if (base == 5 && mod == 0) {
      uint64_t disp = FetchValue(4);
      if (Failed()) return;
      OperandValue(disp, 4, vkAbsolute);
    } else {
      PutText(names[base | rexB]);
    }
    if (index != 4) {
      Put('+');
      PutText(names[index]);
      if (scale) {
        Put('*');
        Put("1248"[scale]);
      }
    }
  }
  Displacement(mod, addrSize_ == 16 ? 2 : 4);
  CloseMemory();
  flags = (flags & ~kWhileFlags) | saved;
}

void UnassembeInfo::CloseMemory() {
  Put(']');
  if (!evexBroadcast_) return;
  // {1toN}: the element stands for all N of the vector.
  const int vector = vexLength_ == 3 ? 64 : vexLength_ == 2 ? 32 : 16;
  const int count = vector / (evexElement_ ? evexElement_ : 4);
  PutText("{1to");
  if (count >= 10) Put(char('0' + count / 10));
  Put(char('0' + count % 10));
  Put('}');
}

void UnassembeInfo::Displacement(int mod, int wide) {
  if (mod != 1 && mod != 2) return;
  int count = mod == 1 ? 1 : wide;
  uint64_t disp = FetchValue(count);
  if (Failed()) return;
  if (evex_ && count == 1) {
    // EVEX scales a one-byte displacement by the size of what it reads.
    const int64_t scaled = SignExtend(disp, 1) * EvexDisplacementScale();
    OperandValue(uint64_t(scaled), 8, vkDisplacement);
    return;
  }
  OperandValue(disp, count, vkDisplacement);
}

// ---------------------------------------------------------------------------
// Byte sources

void CodeBytes::SetBuffer(const uint8_t* data, size_t size, uint64_t address) {
  data_ = data;
  size_ = data ? size : 0;
  position_ = 0;
  address_ = address;
  live_ = false;
  checkedPage_ = ~uint64_t(0);
}

void CodeBytes::SetMemory(uint64_t address, size_t size) {
  data_ = nullptr;
  size_ = size;
  position_ = 0;
  address_ = address;
  live_ = true;
  checkedPage_ = ~uint64_t(0);
}

uint8_t CodeBytes::Read(bool& end) {
  if (position_ >= size_) {
    end = true;
    return 0;
  }
  uint64_t at = address_ + position_;
  uint8_t b;
  if (live_) {
    // Protection is per page: one probe of a page's first byte answers for all.
    constexpr uint64_t kPage = 4096;
    uint64_t page = at & ~(kPage - 1);
    if (page != checkedPage_) {
      if (!IsReadable(reinterpret_cast<const void*>(page), 1)) {
        end = true;
        return 0;
      }
      checkedPage_ = page;
    }
    b = *reinterpret_cast<const volatile uint8_t*>(at);
  } else {
    b = data_[position_];
  }
  ++position_;
  return b;
}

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
  vexLength_ = 0;
  vexReg_ = 0;
  vexInsert_ = 0;
  evexHigh_ = 0;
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
      }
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
      int row = arg - '0';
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
      segment_ = arg;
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
    AddFlags(kGroupFlags64[index][reg]);
    return Interpret(kGroups64[index][reg]);
  }
  if (index < 0 || index >= 8) return Interpret(nullptr);
  AddFlags(kGroupFlags[index][reg]);
  Interpret(kGroups[index][reg]);
}

void UnassembeInfo::DecodeTwoByte() {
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
  uint8_t b = Fetch();
  if (Failed()) return;
  opcode_ = b;
  const char* format = nullptr;
  if (escape == '8') {
    if (repeat_ == 0xF2 && (b == 0xF0 || b == 0xF1)) {
      mandatory_ = 0xF2;
      format = b == 0xF0 ? "crc32\t%Gd,%Eb" : "crc32\t%Gd,%Ev";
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

void UnassembeInfo::DecodeVex(char kind) {
  uint8_t map = 1, pp = 0, w = 0, length = 0, vvvv = 0;
  uint8_t r = 0, x = 0, b = 0;
  if (kind == '2') {
    uint8_t p1 = Fetch();
    r = !(p1 & 0x80);
    vvvv = (~p1 >> 3) & 15;
    length = (p1 >> 2) & 1;
    pp = p1 & 3;
  } else if (kind == '3') {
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
  }
  if (Failed()) return;
  rex_ = uint8_t(0x40 | (w << 3) | (r << 2) | (x << 1) | b);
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

  if (map == 1 && op == 0x77) return PutText(length ? "vzeroall" : "vzeroupper");

  const char* format = nullptr;
  bool legacy = false;
  for (int i = 0; i < kVexFormCount; ++i) {
    const VexForm& f = kVexForms[i];
    if (f.map == map && f.pp == pp && f.opcode == op) {
      format = f.format;
      break;
    }
  }
  if (!format) {
    legacy = true;
    if (map == 1) {
      format = pp == 1 ? (kTwoByte64Op[op] ? kTwoByte64Op[op]
                                           : (IsDualForm(kTwoByte64[op]) ? kTwoByte64[op] : nullptr))
               : pp == 2 ? kTwoByte64Rep[op]
               : pp == 3 ? kTwoByte64Repne[op]
                         : kTwoByte64[op];
    } else if (map == 2) {
      format = pp == 1 ? (kThreeByte38Op[op] ? kThreeByte38Op[op]
                                             : (IsDualForm(kThreeByte38[op]) ? kThreeByte38[op]
                                                                             : nullptr))
                       : nullptr;
    } else if (map == 3) {
      format = pp == 1 ? (kThreeByte3AOp[op] ? kThreeByte3AOp[op]
                                             : (IsDualForm(kThreeByte3A[op]) ? kThreeByte3A[op]
                                                                             : nullptr))
                       : nullptr;
    }
  }
  if (legacy && map == 1 && pp == 0) format = RegisterForm(op, format);
  // The extra register goes after the first operand where the form has one.
  // A general register only counts when it is not the unused value.
  bool general = format && std::strstr(format, "%G");
  if (general ? vexReg_ != 0 : (format && VexTakesRegister(map, op))) vexInsert_ = general ? 2 : 1;

  if (!format) {
    if (map < 1 || map > 6 || map == 4) return Interpret(nullptr);
    // Not named here, but the encoding still tells the length.
    PutText(kind == 'e' ? "evex." : "vex.");
    PutText(map == 1 ? "0F." : map == 2 ? "0F38." : map == 3 ? "0F3A." : map == 5 ? "M5." : "M6.");
    Put("0123456789ABCDEF"[op >> 4]);
    Put("0123456789ABCDEF"[op & 15]);
    bool imm8 = map == 3 || (map == 1 && ((op >= 0x70 && op <= 0x73) || op == 0xC2 ||
                                          op == 0xC4 || op == 0xC5 || op == 0xC6));
    return Interpret(imm8 ? "\t%Vo,%Wo,%Ib" : "\t%Vo,%Wo");
  }
  if (legacy) Put('v');
  Interpret(format);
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

void UnassembeInfo::PrefixText() {
  // With both a lock and a repeat prefix only the lock shows.
  const char* text = lock_ ? "lock " : repeat_ == 0xF3 ? "rep " : repeat_ == 0xF2 ? "repne " : nullptr;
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
  bool mmx = size == 'm' || (size == 'u' && !sse66_);
  // Only whole vectors widen with VEX.L; scalar operands stay in xmm registers.
  bool vector = size == 'o' || size == 'u';
  if (mmx) {
    PutText("mm");
    reg &= 7;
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
    case 'u':
      return !sse66_ ? 8 : vexLength_ == 3 ? 64 : vexLength_ == 2 ? 32 : 16;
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
      count = byteOp_ ? (opSize_ == 16 ? 2 : 4) : 1;
      break;
    default:
      count = opSize_ == 16 ? 2 : 4;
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
        total += byteOp_ ? (opSize_ == 16 ? 2 : 4) : 1;
        break;
      default:
        total += opSize_ == 16 ? 2 : 4;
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
    RegisterName(RmField(), size);
    return;
  }
  if (sizeKeyword_) MemorySizeKeyword(size);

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
      uint64_t next = CurrentAddress() + length + uint64_t(ImmediateBytesAfter(rest));
      uint64_t target = next + uint64_t(SignExtend(disp, 4));
      if (addrSize_ == 32) target &= 0xFFFFFFFFu;
      OperandValue(target, 8, vkAbsolute);
    } else {
      OperandValue(disp, 4, vkAbsolute);
    }
    Put(']');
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
    if (base == 5 && mod == 0) {
      uint64_t disp = FetchValue(4);
      if (Failed()) return;
      if (Is64() && SignExtend(disp, 4) < 0)
        OperandValue(disp, 4, vkImmediate);
      else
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
  Put(']');
  flags = (flags & ~kWhileFlags) | saved;
}

void UnassembeInfo::Displacement(int mod, int wide) {
  if (mod != 1 && mod != 2) return;
  int count = mod == 1 ? 1 : wide;
  uint64_t disp = FetchValue(count);
  if (Failed()) return;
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

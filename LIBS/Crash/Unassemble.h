#pragma once
// Table-driven x86 decoder: one instruction at a time into Intel-syntax text
// (mnemonic and two operand fields), its length, raw bytes and kind flags.
//
// Decoding never allocates and keeps all of its state in the object, so it may
// run inside a signal handler. Every byte goes through one bounded reader: at
// most kMaxInstructionLength bytes per instruction, never more than the byte
// source hands out.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "MyArray.h"

// UnassembeInfo::options.
enum UnassembleOption : uint32_t {
  uaoSize16 = 0x02,         // 16-bit default operand and address size
  uaoSizeKeywords = 0x04,   // "dword ptr" and the like on memory operands
  uaoHexSuffix = 0x08,      // "h" after hexadecimal numbers of two or more digits
  uaoDistance = 0x10,       // "near", "far", "short" where a format asks for them
  uaoMode64 = 0x40,         // x86-64 code (REX, 64-bit registers, rip-relative)
};

// UnassembeInfo::flags: the kind bits come from the opcode tables, the others
// are set while decoding.
enum UnassembleFlag : uint32_t {
  uafCall = 0x00000001,         // call or loop
  uafJump = 0x00000002,
  uafInterrupt = 0x00000004,
  uafArithmetic = 0x00000008,
  uafMulDiv = 0x00000010,
  uafLogic = 0x00000020,
  uafCompare = 0x00000040,
  uafMove = 0x00000080,
  uafPort = 0x00000100,
  uafPush = 0x00000200,
  uafPop = 0x00000400,
  uafNop = 0x00000800,          // also an undecodable first byte
  uafReturn = 0x00001000,
  uafWait = 0x00002000,
  uafFlagOp = 0x00004000,
  uafDisplacement = 0x00100000, // while a memory operand with a displacement is formatted
  uafBaseIndex = 0x00200000,    // while a memory operand with base or index is formatted
  uafAddress = 0x00400000,      // the operand value is an address
  uafData = 0x00800000,         // the operand value is data
  uafRelative = 0x01000000,     // while a relative jump target is formatted
  uafDirect = 0x02000000,       // direct call or jump
  uafAluRow = 0x04000000,       // arithmetic, logic, shift, multiply and divide rows
  uafFieldMnemonic = 0x08000000,
  uafFieldOperand1 = 0x10000000,
  uafFieldOperand2 = 0x20000000,
  uafFieldMask = 0x38000000,
  uafUndecoded = 0x40000000,    // "db" or "<invalid>": the bytes were not understood
};

// Size keyword types passed to UnassembeInfo::SizeKeyword.
enum UnassembleSizeKeyword : int {
  uskDword = 0,
  uskWord = 1,
  uskByte = 2,
  uskNear = 3,
  uskFar = 4,
  uskShort = 5,
  uskQword = 6,   // 64-bit mode only
  uskXmmword = 7, // 64-bit mode only
  uskTbyte = 8,   // 64-bit mode only
  uskFword = 9,   // 64-bit mode only
  uskYmmword = 10, // 64-bit mode only
  uskZmmword = 11, // 64-bit mode only
};

inline constexpr int kMaxInstructionLength = 15;

// One decoded instruction and the decoder's settings. Derived classes supply
// the byte source (ReadByte, UnreadByte) and may annotate operand values
// (Reference) and place the code in memory (CurrentAddress). All decoding state
// lives in the object, so separate objects may decode at the same time.
class UnassembeInfo {
 public:
  static constexpr int kTextSize = 50;

  uint32_t options = uaoHexSuffix;
  uint8_t bytes[16] = {};           // filled with 0xF1 before each instruction
  char mnemonic[kTextSize] = {};
  char operand1[kTextSize] = {};
  char operand2[kTextSize] = {};    // all further operands, commas included
  uint32_t length = 0;              // bytes read for the instruction
  uint32_t flags = 0;

  UnassembeInfo() = default;
  virtual ~UnassembeInfo() = default;
  UnassembeInfo(const UnassembeInfo&) = delete;
  UnassembeInfo& operator=(const UnassembeInfo&) = delete;

  // "dword ptr", "word ptr", "byte ptr", "near", "far", "short" for types 0..5;
  // "qword ptr", "xmmword ptr", "tbyte ptr", "fword ptr", "ymmword ptr",
  // "zmmword ptr" for 6..11; else "".
  virtual const char* SizeKeyword(int type);
  // The next byte; sets end (and returns 0) when there is none.
  virtual uint8_t ReadByte(bool& end) = 0;
  // Gives the last byte read back to the source. Called several times in a row
  // to look ahead or to give back an instruction that grew too long.
  virtual void UnreadByte() = 0;
  // Called for every operand value that may point somewhere, with the value, its
  // sign ('+', '-' or 0 for an absolute value) and its size in bytes; may change
  // the value and clear the sign (the operand then shows the new value). The
  // current flags tell what kind of operand it is. Does nothing here.
  virtual void Reference(uint64_t& value, char& sign, int size);
  // Address of the instruction being decoded; the base of rip-relative operands.
  virtual uint64_t CurrentAddress() const { return 0; }

  // Decodes one instruction. Returns 1 when it was decoded (length 1..15), 0 when
  // the source ran out before its end (the partial instruction is dropped; the
  // bytes taken stay taken).
  int Decode();

  // Text of a number: sign ' ' picks '+' or '-' (negating), other signs are kept,
  // 0 means none. "%X" with a sign or shortForm, else "%08X" ("%016X" for 64-bit
  // code); 'h' after values above 9 with uaoHexSuffix; '0' before a leading A-F.
  // The text lives in this object until the next call.
  const char* NumberText(uint64_t value, char sign, bool shortForm);

  // "%-7s %s, %s" of the three fields, or "%-7s %s" without a second operand;
  // cut to size. Returns the length written.
  int InstructionText(char* buffer, int size) const;

  bool Is64() const { return (options & uaoMode64) != 0; }

 private:
  enum Fail : uint8_t { failNone, failEnd, failTooLong };

  const char* NumberWidth(uint64_t value, char sign, int width);
  void Reset();
  uint8_t Fetch();
  uint64_t FetchValue(int count);
  bool Failed() const { return fail_ != failNone; }
  int ModRM();
  int Sib();
  int RegField();
  int RmField();
  int EffectiveOpSize() const;
  int Default64Size() const;

  void SetField(char* field, uint32_t flag);
  void Put(char c);
  void PutText(const char* s);
  void AddFlags(uint32_t word);
  void Undecoded(uint8_t first);
  void PrefixText();

  void Interpret(const char* format);
  bool Code(char code, char arg, const char* rest);
  void DecodeOneByte(uint8_t opcode);
  void NextOneByte();
  int Peek(int ahead);
  void Rex();
  void Wait();
  void Prefix(char arg);
  void Group(char arg);
  void DecodeTwoByte();
  void DecodeThreeByte(char escape);
  void UseMandatoryPrefix();
  bool ExactForm();
  void DecodeEscape();
  void DecodeVex(char kind);
  const char* VexForm(uint8_t map, uint8_t pp, uint8_t op);
  const char* EvexForm(uint8_t map, uint8_t pp, uint8_t op);
  const char* FusedForm(uint8_t map, uint8_t pp, uint8_t op);
  const char* XopForm(uint8_t map, uint8_t op);
  const char* MaskForm(uint8_t map, uint8_t pp, uint8_t op);
  void UnknownForm(const char* kind, uint8_t map, uint8_t op, int immediate);
  void SkipModRMOperand();
  int ModRMTailLength();
  void InsertVexRegister();
  void InsertMask();
  bool VexTakesRegister(uint8_t map, uint8_t op);
  const char* RegisterForm(uint8_t opcode, const char* format);
  int EvexDisplacementScale() const;
  void MaskRegister(int reg);
  // A format put together from pieces, in built_.
  const char* Built(std::initializer_list<const char*> pieces);

  int RegisterBits(char size) const;
  void RegisterName(int reg, char size);
  void GeneralRegister(int reg, int bits);
  void XmmRegister(int reg, char size);
  int OperandBytes(char size) const;
  void MemorySizeKeyword(char size);
  void SegmentText();
  void OperandValue(uint64_t raw, int bytes, int kind);
  void Immediate(char size);
  int ImmediateBytesAfter(const char* rest) const;
  void RelativeTarget(char size);
  void DirectOffset();
  void FarAddress();
  void ModRMOperand(char size, const char* rest);
  void Displacement(int mod, int wide);
  void CloseMemory();

  char number_[24] = {};
  char* field_ = nullptr;   // current output field
  int fieldLength_ = 0;
  int opSize_ = 32;         // 16 or 32; REX.W makes 64
  int addrSize_ = 32;       // 16, 32 or 64
  bool byteOp_ = false;     // low bit of the opcode that selected the format
  char segment_ = 0;        // override letter
  uint8_t opcode_ = 0;      // last opcode byte
  int modrm_ = -1;          // -1: not read yet
  int sib_ = -1;
  bool sizeKeyword_ = false;
  bool distance_ = false;
  // 64-bit code only.
  uint8_t rex_ = 0;         // the REX byte (0x40..0x4F), 0 for none
  uint8_t repeat_ = 0;      // pending F2 or F3 prefix
  uint8_t mandatory_ = 0;   // prefix consumed as part of the opcode (66, F2, F3)
  bool opPrefix_ = false;   // pending 66 prefix
  bool sse66_ = false;      // xmm rather than mmx registers
  bool lock_ = false;
  bool notrack_ = false;    // 3E before an indirect call or jump
  bool escaped_ = false;    // the opcode came after 0F
  uint8_t vexLength_ = 0;   // 0 no VEX; 1 xmm, 2 ymm, 3 zmm
  uint8_t vexReg_ = 0;      // register from VEX.vvvv
  uint8_t vexInsert_ = 0;   // 1 xmm, 2 general: vvvv register still to print
  uint8_t evexHigh_ = 0;    // EVEX R' (1) and X (2): registers 16..31
  // EVEX only.
  bool evex_ = false;
  bool evexZero_ = false;   // {z}: zeroing rather than merging
  bool evexBroadcast_ = false;  // EVEX.b: {1toN} on a memory operand
  bool maskPending_ = false;    // {k}{z} still to follow the first operand
  uint8_t evexMask_ = 0;    // opmask register of EVEX.aaa; 0 for none
  uint8_t evexTuple_ = 0;   // how a one-byte displacement scales (EvexTuple)
  uint8_t evexElement_ = 0; // element size in bytes
  uint8_t vexW_ = 0;
  char built_[48] = {};     // a format put together for this instruction
  bool is4Pending_ = false; // the register byte of %L is still to be taken
  Fail fail_ = failNone;
};

// A byte source over bytes copied into a buffer, or over live memory probed page
// by page before reading (never faults). Embed it in a decoder to forward
// ReadByte and UnreadByte.
class CodeBytes {
 public:
  // Copied bytes; address is where the first of them lived.
  void SetBuffer(const uint8_t* data, size_t size, uint64_t address);
  // Live memory from address on, at most size bytes.
  void SetMemory(uint64_t address, size_t size);

  uint8_t Read(bool& end);
  void Unread() {
    if (position_ > 0) --position_;
  }
  size_t Position() const { return position_; }
  void SetPosition(size_t position) { position_ = position < size_ ? position : size_; }
  size_t Size() const { return size_; }
  uint64_t Address() const { return address_; }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t position_ = 0;
  uint64_t address_ = 0;
  bool live_ = false;
  uint64_t checkedPage_ = ~uint64_t(0);  // last page known readable
};

// A decoder over a CodeBytes source.
class BytesUnassembler : public UnassembeInfo {
 public:
  CodeBytes source;

  uint8_t ReadByte(bool& end) override { return source.Read(end); }
  void UnreadByte() override { source.Unread(); }
  uint64_t CurrentAddress() const override {
    return source.Address() + source.Position() - length;
  }
};

// One decoded instruction of a code list.
struct OPCodeInfo {
  uint8_t current = 0;       // 1 for the first instruction at or after the entry's address
  uint64_t address = 0;      // address of the instruction
  int32_t offset = 0;        // instruction address - entry address
  char text[128] = {};       // UnassembeInfo::InstructionText
  char reference[261] = {};
  int32_t referenceLength = 0;
};

// The decoded instructions of one call-stack entry's code.
class OPCodeArray : public MyRefArray<OPCodeInfo> {
 public:
  OPCodeArray() : MyRefArray<OPCodeInfo>(50, 50) {}
};

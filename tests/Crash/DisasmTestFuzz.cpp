// libFuzzer entry for the x86 decoder: any bytes decode without a fault, every
// instruction takes 1 to 15 bytes, the byte source is never overrun, and live
// memory decodes exactly as a copy of it.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Unassemble.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

class FuzzDecoder : public BytesUnassembler {
 public:
  void Reference(uint64_t&, char& sign, int size) override {
    Check(sign == 0 || sign == '+' || sign == '-');
    Check(size == 1 || size == 2 || size == 4 || size == 8);
  }
};

bool FieldOk(const char* field) {
  return std::memchr(field, 0, UnassembeInfo::kTextSize) != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint32_t options = data[0] & (uaoSize16 | uaoSizeKeywords | uaoHexSuffix | uaoDistance |
                                uaoMode64);
  ++data;
  --size;

  FuzzDecoder copy;
  FuzzDecoder live;
  copy.options = live.options = options;
  copy.source.SetBuffer(data, size, 0x10000);
  live.source.SetMemory(uint64_t(uintptr_t(data)), size);
  size_t position = 0;
  for (;;) {
    int decoded = copy.Decode();
    int decodedLive = live.Decode();
    Check(decoded == decodedLive);
    if (!decoded) {
      Check(copy.source.Position() == size);
      break;
    }
    Check(copy.length >= 1 && copy.length <= uint32_t(kMaxInstructionLength));
    Check(copy.source.Position() == position + copy.length);
    Check(copy.CurrentAddress() == 0x10000 + position);
    Check(FieldOk(copy.mnemonic) && FieldOk(copy.operand1) && FieldOk(copy.operand2));
    Check((copy.flags & (uafDisplacement | uafBaseIndex | uafRelative)) == 0);
    Check(copy.length == live.length && copy.flags == live.flags);
    Check(std::strcmp(copy.mnemonic, live.mnemonic) == 0);
    Check(std::memcmp(copy.bytes, data + position, copy.length) == 0);
    char text[128];
    Check(copy.InstructionText(text, sizeof text) < int(sizeof text));
    position += copy.length;
  }
  return 0;
}

#pragma once
// Number to text and text to number in a radix (prefixed forms: 'c, "cc, 0x, 0, ...b, ...h).
#include <cstdint>

char* IntToText(int64_t value, char* buffer, int radix, int size);
// Inserts separator before every third character from the right; shared buffer.
const char* GroupDigits(const char* digits, char separator);

uint8_t TextToUInt8(const char* text, int radix, uint8_t def);
uint16_t TextToUInt16(const char* text, int radix, uint16_t def);
uint32_t TextToUInt32(const char* text, int radix, uint32_t def);
int32_t TextToInt32(const char* text, int radix, int32_t def);

uint8_t PrefixedToUInt8(const char* text, int radix, uint8_t def);
uint16_t PrefixedToUInt16(const char* text, int radix, uint16_t def);
uint32_t PrefixedToUInt32(const char* text, int radix, uint32_t def);
int32_t PrefixedToInt32(const char* text, int radix, int32_t def);

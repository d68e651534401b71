#pragma once
// Number to text and text to number in a radix (prefixed forms: 'c, "cc, 0x, 0, ...b, ...h).
#include <cstdint>

char* IntToText(int64_t value, char* buffer, int radix, int size);
// Inserts separator before every third character from the right; shared buffer.
const char* GroupDigits(const char* digits, char separator);
// A byte count as people read it: "0 B" .. "1023 B", then KB, MB, GB, TB, PB
// and EB of 1024 of the unit below, with one decimal under 100 of the unit
// ("1.2 MB" for 1,234,567, "12.3 MB", "123 MB"), rounded half up; a value that
// rounds to 1024 of a unit is shown in the next ("1.0 MB"). Answers buffer.
char* SizeToHuman(int64_t value, char* buffer, int size);

uint8_t TextToUInt8(const char* text, int radix, uint8_t def);
uint16_t TextToUInt16(const char* text, int radix, uint16_t def);
uint32_t TextToUInt32(const char* text, int radix, uint32_t def);
int32_t TextToInt32(const char* text, int radix, int32_t def);

uint8_t PrefixedToUInt8(const char* text, int radix, uint8_t def);
uint16_t PrefixedToUInt16(const char* text, int radix, uint16_t def);
uint32_t PrefixedToUInt32(const char* text, int radix, uint32_t def);
int32_t PrefixedToInt32(const char* text, int radix, int32_t def);

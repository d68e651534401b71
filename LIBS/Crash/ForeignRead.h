#pragma once
// Reads of memory the crash handler does not own: stack words of other frames,
// code around an address, data an operand points at. Callers probe readability
// first. The address sanitizer's red zones around other code's objects are no
// fault here, so these reads are exempt from it, and they copy byte by byte so
// that no intercepted memcpy stands in for them.
#include <cstddef>
#include <cstdint>

__attribute__((no_sanitize("address"))) inline void CopyForeign(void* to, uintptr_t from, size_t size) {
  auto* out = static_cast<uint8_t*>(to);
  const volatile uint8_t* in = reinterpret_cast<const volatile uint8_t*>(from);
  for (size_t i = 0; i < size; ++i) out[i] = in[i];
}

__attribute__((no_sanitize("address"))) inline uintptr_t ReadForeignWord(uintptr_t from) {
  return *reinterpret_cast<const volatile uintptr_t*>(from);
}

// Code built without frame pointers (-fomit-frame-pointer, as system
// libraries are): only the call-frame information walks through it.
#include "Frameless.h"

namespace frameless {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
__attribute__((noipa)) int Deep(int depth) {
  volatile char pad[64];
  pad[0] = char(depth);
  int result = Deep(depth + 1) + pad[0];
  asm volatile("" : "+r"(result));
  return result;
}
#pragma GCC diagnostic pop

namespace {
char g_data[64];
}

__attribute__((noipa)) void Overflow() {
  // Code without frame pointers uses rbp as any other register: here it
  // holds a data address all the way down.
  asm volatile("lea %0, %%rbp" : : "m"(g_data) : "rbp");
  Deep(0);
  asm volatile("");
}

}  // namespace frameless

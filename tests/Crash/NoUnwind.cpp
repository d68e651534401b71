// Code without unwind tables and without frame pointers: neither walk gets
// through it, only the scan of the raw stack. Each frame keeps pointers to
// data and to code that are no return addresses.
#include "NoUnwind.h"

namespace nounwind {

char g_table[64];

#define HOLD_POINTERS(n)                                            \
  const void* volatile data = g_table + (n);                        \
  const void* volatile code = reinterpret_cast<const void*>(&Start); \
  (void)data;                                                       \
  (void)code

__attribute__((noipa, no_sanitize("undefined"))) void Level0() {
  HOLD_POINTERS(0);
  *static_cast<volatile int*>(nullptr) = 1;
}

#define LEVEL(n, below)                  \
  __attribute__((noipa)) void Level##n() { \
    HOLD_POINTERS(n);                     \
    below();                              \
    asm volatile("");                     \
  }
LEVEL(1, Level0)
LEVEL(2, Level1)
LEVEL(3, Level2)
LEVEL(4, Level3)
LEVEL(5, Level4)
LEVEL(6, Level5)
LEVEL(7, Level6)
LEVEL(8, Level7)
LEVEL(9, Level8)

__attribute__((noipa)) void Start() {
  // rbp holds a data address, as such code may leave it.
  asm volatile("lea %0, %%rbp" : : "m"(g_table) : "rbp");
  Level9();
  asm volatile("");
}

}  // namespace nounwind

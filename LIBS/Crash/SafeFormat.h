#pragma once
// printf-style formatting that may run inside a signal handler: no locale, no
// allocation, no locks. Knows the conversions the crash report uses: d i u x X
// c s p and %, the flags '-' '0' '+' ' ', a width and a precision (numbers or
// '*'), and the length modifiers hh h l ll z j t. Anything else is copied as
// it stands.
#include <cstdarg>

// Like vsnprintf: writes at most size - 1 characters and a terminator, and
// answers the length the whole text would have.
int SafeFormatV(char* buffer, int size, const char* format, va_list args);
int SafeFormat(char* buffer, int size, const char* format, ...) __attribute__((format(printf, 3, 4)));

#pragma once
// Null-safe bounded text functions, printf-style formatting, field helpers.
// Sizes name the whole destination including its terminator; -1 means unbounded.
#include <cstdarg>

class MyString;

int StrLen(const char* s);
const char* StrChr(const char* s, int c);
char* StrChr(char* s, int c);
// Last occurrence, searched from the end back to the second character.
const char* StrRChr(const char* s, int c);
char* StrRChr(char* s, int c);
const char* StrEnd(const char* s);
int StrIndex(const char* s, int c, int count = -1);
char* StrCopy(char* dst, const char* src, int n);
char* StrAppend(char* dst, const char* src, int n);
// Locale-aware comparison of the first n characters (-1: whole texts).
// Answers -1, 0 or 1; a failed comparison ends the run with "!CompareString".
int StrCompare(const char* a, const char* b, int n = -1, bool caseSensitive = true);

int FormatTo(char* buffer, int size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int FormatToV(char* buffer, int size, const char* format, va_list args);
int FormatToUnbounded(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Formats into one shared buffer (at most 9999 characters) valid until the next call.
const char* FormatShared(const char* format, ...) __attribute__((format(printf, 1, 2)));

int GetDelimitedCount(const char* text, const char* separators);
MyString GetDelimitedField(const char* text, int index, const char* separators);
// The variant without a destination answers a shared string valid until the next call.
const MyString& GetDelimitedFieldShared(const char* text, int index, const char* separators);

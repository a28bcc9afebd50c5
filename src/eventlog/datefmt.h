// Date engine: format letters, macros and escapes.
//
// datefmt and timefmt return one static result area of 512 characters that
// every call overwrites; callers use or copy the text at once.
#pragma once

#include <cstdint>
#include <ctime>

namespace tavu {

constexpr int kDateMax = 512;

// Formats the record. Only the letter U writes to it (mktime normalises it).
char* datefmt(const char* format, std::tm* t);
// Calendar times are 64-bit, so dates past 2038 format too. A time whose
// year does not fit a tm record gives the empty text.
char* timefmt(const char* format, int64_t time);
// The standard library's mktime with a 64-bit result on every platform
// (the 32-bit Windows runtime's own time_t ends in 2038).
int64_t mktime64(std::tm* t);
int16_t isleapyear(int64_t year);
const char* ordsuffix(int n);
int isoweek(const std::tm* t);
int32_t strfind(const char* text, const char* search);
char* strreplace(char* text, int size, const char* search, const char* replacement);
char* strreplacefit(char* text, int size, const char* search, const char* replacement);

}  // namespace tavu

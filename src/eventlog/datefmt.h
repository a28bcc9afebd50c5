// Date engine: format letters, macros and escapes.
#pragma once

#include <cstdint>
#include <ctime>

namespace tavu {

char* datefmt(const char* format, std::tm* t);
// Calendar times are 64-bit, so dates past 2038 format too.
char* timefmt(const char* format, int64_t time);
int16_t isleapyear(int year);
const char* ordsuffix(int n);
int isoweek(const std::tm* t);
int32_t strfind(const char* text, const char* search);
char* strreplace(char* text, int size, const char* search, const char* replacement);
char* strreplacefit(char* text, int size, const char* search, const char* replacement);

}  // namespace tavu

// Settings file: the program's own reader and writes through the INI writer.
#pragma once

#include <cstdint>

namespace tavu {

char* inireadstr(const char* path, const char* section, const char* key);
int16_t inireadbool(const char* path, const char* section, const char* key, int16_t* flag);
int16_t iniwritestr(const char* path, const char* section, const char* key, const char* value);
int16_t iniwritebool(const char* path, const char* section, const char* key, int16_t flag);

}  // namespace tavu

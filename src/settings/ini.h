// Settings file: the program's own reader and writes through the INI writer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavu {

char* inireadstr(const char* path, const char* section, const char* key);
// inireadstr for entries longer than its 255-character pieces: lines are
// read whole up to 1024 characters, and the value goes to out (size bytes,
// cut to fit). false where inireadstr gives null.
bool inireadline(const char* path, const char* section, const char* key, char* out,
                 size_t size);
int16_t inireadbool(const char* path, const char* section, const char* key, int16_t* flag);
int16_t iniwritestr(const char* path, const char* section, const char* key, const char* value);
int16_t iniwritebool(const char* path, const char* section, const char* key, int16_t flag);

}  // namespace tavu

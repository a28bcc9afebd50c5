#include "settings/ini.h"

namespace tavu {

// Placeholder until the settings file lands.
char* inireadstr(const char*, const char*, const char*) { return nullptr; }
int16_t inireadbool(const char*, const char*, const char*, int16_t* flag) {
  *flag = 0;
  return 0;
}
int16_t iniwritestr(const char*, const char*, const char*, const char*) { return 0; }
int16_t iniwritebool(const char* path, const char* section, const char* key, int16_t flag) {
  return iniwritestr(path, section, key, flag ? "True" : "False");
}

}  // namespace tavu

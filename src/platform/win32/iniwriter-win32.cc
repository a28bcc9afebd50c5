// Writes to the settings file through the system's INI writer.
#include <windows.h>

#include <string>

#include "platform/backend.h"

namespace tavu::win32 {

// WritePrivateProfileStringA looks for a file named without any directory in
// the Windows directory, while the settings reader opens the same name in the
// current directory. Such names are handed to the writer as ".\name" (or
// "C:.\name" for a drive-relative name) so that both work on one file.
int iniwrite(const char* section, const char* key, const char* value, const char* path) {
  if (!path || !*path) return 0;
  std::string file = path;
  if (file.find_first_of("\\/") == std::string::npos) {
    size_t at = (file.size() >= 2 && file[1] == ':') ? 2 : 0;
    file.insert(at, ".\\");
  }
  return WritePrivateProfileStringA(section, key, value, file.c_str()) ? 1 : 0;
}

}  // namespace tavu::win32

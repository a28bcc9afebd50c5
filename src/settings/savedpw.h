// Saved credentials: scrambled passwords in section Access.
#pragma once

#include <cstdint>

namespace tavu {

void seedrandom(uint32_t seed);
uint32_t randbelow(uint32_t n);
char* pwscramble(char* block, int32_t length, const char* key);
uint8_t hexbyte(const char* two);
char* bytehex(uint8_t byte);
char* hexdecode(const char* text);
char* hexencode(const char* block, int32_t length);

int16_t getsavedpw(const char* inipath, char* username, const char* server, char* hostname,
                   char* logonuser, char* pwbuf);
// What putsavedpw did: stored the entry; had nothing to store (no server, no
// password); refused, since without the logged-on user's name the password
// would go unscrambled; or could not write the settings file.
enum class SaveResult { kSaved, kNothing, kNoLogonUser, kNotWritten };

SaveResult putsavedpw(const char* inipath, char* username, const char* unc, char* hostname,
                      char* logonuser, const char* password);

}  // namespace tavu

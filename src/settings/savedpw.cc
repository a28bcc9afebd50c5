// Saved credentials: a password remembered per user and server in section
// Access, padded, mixed with a pseudo-random stream seeded from the host name
// and with the logged-on user's name, and written as hexadecimal digits.
//
// The stored format depends on every detail below (the generator, the
// padding, the key-byte rule, the digit case): entries written by earlier
// builds must keep reading back, so none of it may change.
#include "settings/savedpw.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "net/net.h"
#include "platform/os.h"
#include "settings/ini.h"
#include "text/text.h"

namespace tavu {

namespace {

constexpr const char* kSection = "Access";
constexpr int kKeyMax = 254;      // user@server, characters
constexpr int kValueMax = 254;    // hexadecimal digits written
constexpr int kReadMax = 255;     // characters of a value read back
constexpr int kWorkSize = 254;    // bytes of the decoding work buffer
constexpr int kPadWidth = 90;     // passwords up to this long are padded
constexpr int kPlainMax = kPasswordMax > 100 ? kPasswordMax : 100;
constexpr char kHexDigits[] = "0123456789ABCDEF";

// The runtime library's rand/srand generator, reproduced exactly.
uint32_t randstate = 1;

// A result block kept until the next call of its function; its bytes are
// wiped before it goes, since it holds a (scrambled) password.
struct KeptBlock {
  strslot block;
  size_t size = 0;

  void release() {
    if (block) memclear(block.get(), size);
    freestr(block);
    size = 0;
  }
  // A zero-filled block of size bytes, or null.
  char* make(size_t bytes) {
    block.reset(new (std::nothrow) char[bytes]());
    size = block ? bytes : 0;
    return block.get();
  }
};

KeptBlock decoded;
KeptBlock encoded;

// Wipes a buffer that held a password on every way out of a scope.
template <size_t N>
struct Wiped {
  char bytes[N] = {};
  ~Wiped() { memclear(bytes, N); }
};

// The mixing loop of pwscramble, without its checks.
void scramblebytes(char* block, int32_t length, const char* key, int32_t keylen) {
  for (int32_t i = 0; i < length; ++i) {
    uint32_t r = randbelow(127) + 1;
    char c = key[keylen % (i + 1)];
    block[i] = static_cast<char>(block[i] ^ static_cast<char>(r) ^ c);
  }
  block[length] = '\0';
}

// "user@server", at most 254 characters.
void formkey(char* key, const char* username, const char* server) {
  key[0] = '\0';
  strcatn(key, username, kKeyMax);
  strcatn(key, "@", kKeyMax - static_cast<int>(std::strlen(key)));
  strcatn(key, server, kKeyMax - static_cast<int>(std::strlen(key)));
}

// The seed of a name: the sum of its bytes. A sum of 0 (bytes above 127
// count as negative) would make seedrandom take the clock's milliseconds,
// and an entry saved so would never read back; such names seed with 1, the
// generator's state before any seeding.
uint32_t seedof(const char* text) {
  int32_t sum = strsum(text);
  return sum != 0 ? static_cast<uint32_t>(sum) : 1u;
}

// Seeds the generator from the host name (lower-cased in place), or from
// the server name when the host name is empty.
void seedfrom(char* hostname, const char* server) {
  if (hostname && *hostname) {
    seedrandom(seedof(strlower(hostname)));
    return;
  }
  char seedtext[kNameMax + 1];
  strcopyn(seedtext, server ? server : "", kNameMax);
  seedrandom(seedof(strlower(seedtext)));
}

}  // namespace

void seedrandom(uint32_t seed) {
  if (seed == 0) {
    SysTime now;
    os().systemtime(&now);
    seed = static_cast<uint32_t>(now.millis);
  }
  randstate = seed;
}

uint32_t randbelow(uint32_t n) {
  randstate = randstate * 214013u + 2531011u;
  uint32_t draw = (randstate >> 16) & 0x7fffu;
  return n ? draw % n : draw;
}

char* pwscramble(char* block, int32_t length, const char* key) {
  if (!block || !block[0]) return block;
  if (!key || !key[0]) return block;
  int32_t keylen = static_cast<int32_t>(std::strlen(key));
  if (length <= 0) {
    block[0] = '\0';
    return block;
  }
  scramblebytes(block, length, key, keylen);
  return block;
}

uint8_t hexbyte(const char* two) {
  auto half = [](char c) -> int {
    int32_t p = strpos(kHexDigits, upperch(c));
    return p ? p - 1 : 0;
  };
  auto bad = [](char c) { return c == '\0' || static_cast<unsigned char>(c) >= 128; };
  if (bad(two[0]) || bad(two[1])) return 0;  // two[1] is read only when two[0] is not 0
  return static_cast<uint8_t>(half(two[0]) * 16 + half(two[1]));
}

char* bytehex(uint8_t byte) {
  static char buf[3];
  buf[0] = kHexDigits[byte >> 4];
  buf[1] = kHexDigits[byte & 0x0f];
  buf[2] = '\0';
  return buf;
}

char* hexdecode(const char* text) {
  decoded.release();
  if (!text) return nullptr;
  size_t len = std::strlen(text);
  if (len < 2) return nullptr;
  char* block = decoded.make(len / 2 + len % 2 + 1);
  if (!block) return nullptr;
  for (size_t i = 0; i + 1 < len; i += 2) block[i / 2] = static_cast<char>(hexbyte(text + i));
  // A lone last digit pairs with the terminator and leaves its byte 0.
  return block;
}

char* hexencode(const char* block, int32_t length) {
  encoded.release();
  if (!block || length <= 0) return nullptr;
  char* text = encoded.make(2 * static_cast<size_t>(length) + 2);
  if (!text) return nullptr;
  for (int32_t i = 0; i < length; ++i)
    std::memcpy(text + 2 * i, bytehex(static_cast<uint8_t>(block[i])), 2);
  return text;
}

int16_t getsavedpw(const char* inipath, char* username, const char* server, char* hostname,
                   char* logonuser, char* pwbuf) {
  if (!inipath || !os().fileexists(inipath)) return 0;
  strlower(username);

  char key[kKeyMax + 1];
  formkey(key, username ? username : "", server ? server : "");
  // The entry's line (key, "=" and up to 254 digits) is longer than the
  // reader's usual 255-character pieces: it is read whole.
  Wiped<kReadMax + 1> stored;
  if (!inireadline(inipath, kSection, key, stored.bytes, sizeof stored.bytes)) return 0;
  const char* value = stored.bytes;
  if (!*value) return 0;

  int32_t n = static_cast<int32_t>(std::strlen(value) / 2);
  if (n > kWorkSize - 1) n = kWorkSize - 1;  // the reader never gives this much
  Wiped<kWorkSize> work;
  const char* block = hexdecode(value);
  if (n > 0) {
    if (!block) return 0;
    std::memcpy(work.bytes, block, static_cast<size_t>(n));
  }

  seedfrom(hostname, server);
  strlower(logonuser);
  // A scrambled block may begin with a zero byte (one user and host in 127
  // draw it for every password); pwscramble passes such a block over, so it
  // is unscrambled here directly rather than read back as an empty text.
  if (n > 0 && work.bytes[0] == '\0' && logonuser && *logonuser)
    scramblebytes(work.bytes, n, logonuser, static_cast<int32_t>(std::strlen(logonuser)));
  else
    pwscramble(work.bytes, n, logonuser);

  strcopyn(pwbuf, work.bytes, kPasswordMax);
  strltrimch(pwbuf, ' ');
  strrtrimch(pwbuf, ' ');
  return 1;
}

SaveResult putsavedpw(const char* inipath, char* username, const char* unc, char* hostname,
                      char* logonuser, const char* password) {
  char server[kNameMax + 1] = "";
  uncserver(unc, server);
  if (!server[0] || !password) return SaveResult::kNothing;
  // Longer passwords are refused before any connection; one that got here
  // would not fit the block, and a cut one would read back wrong.
  size_t pwlen = std::strlen(password);
  if (pwlen > static_cast<size_t>(kPasswordMax)) return SaveResult::kNothing;
  // The logged-on user's name is the key of the scrambling: without it the
  // password would be stored as plain hexadecimal text.
  if (!logonuser || !*logonuser) return SaveResult::kNoLogonUser;

  strlower(server);
  strlower(username);
  seedfrom(hostname, server);

  Wiped<kPlainMax + 1> plain;
  if (pwlen <= static_cast<size_t>(kPadWidth))
    std::snprintf(plain.bytes, sizeof plain.bytes, "%90s          ", password);
  else
    std::memcpy(plain.bytes, password, pwlen + 1);
  int32_t n = static_cast<int32_t>(std::strlen(plain.bytes));
  strlower(logonuser);
  pwscramble(plain.bytes, n, logonuser);

  Wiped<kValueMax + 1> value;
  strcopyn(value.bytes, hexencode(plain.bytes, n), kValueMax);
  char key[kKeyMax + 1];
  formkey(key, username ? username : "", server);
  return iniwritestr(inipath, kSection, key, value.bytes) ? SaveResult::kSaved
                                                          : SaveResult::kNotWritten;
}

}  // namespace tavu

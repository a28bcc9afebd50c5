// /SAVE followed by the reader: putsavedpw, then getsavedpw on the same
// host for the same logged-on user. Input lines: 1 the user name, 2 the
// server, 3 the host name, 4 the logged-on user, 5 the rest: the password.
//
// Property: the password reads back without its leading and trailing
// blanks, for every password the store takes (up to 127 characters) under
// every entry key (user@server) of up to 254 characters; with no logged-on
// user nothing is stored, so nothing reads back.
#include <algorithm>
#include <cstring>
#include <string>

#include "fuzz.h"
#include "net/net.h"
#include "platform/platform.h"
#include "settings/savedpw.h"
#include "text/text.h"

namespace {

constexpr size_t kPasswordWhole = 127;
constexpr size_t kKeyWhole = 254;

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string trimblanks(const std::string& s) {
  size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// A key the settings file can hold as it is: the writer refuses "=" and
// line breaks, keys that begin with "[" or ";", and trims blanks and tabs
// around a key, which the reader then no longer finds.
bool storablekey(const std::string& key) {
  if (key.find_first_of("=\r\n") != std::string::npos) return false;
  if (key[0] == '[' || key[0] == ';') return false;
  auto b = [](char c) { return c == ' ' || c == '\t'; };
  return !b(key.front()) && !b(key.back());
}

template <size_t N>
void put(char (&buf)[N], const std::string& s) {
  std::memset(buf, 0, N);
  std::memcpy(buf, s.data(), std::min(s.size(), N - 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto f = tavu::fuzz::fields(data, size, 5);
  for (std::string& s : f) s = tavu::fuzz::ctext(s);
  const std::string& password = f[4];
  if (password.size() > tavu::kPasswordMax || f[1].empty()) return 0;
  if (f[1].find('\\') != std::string::npos) return 0;  // the server part ends at a backslash

  const std::string unc = "\\\\" + f[1] + "\\share";
  char server[tavu::kNameMax + 1] = "";
  tavu::uncserver(unc.c_str(), server);
  const std::string key = lower(f[0].substr(0, tavu::kNameMax)) + "@" + lower(server);

  const std::string path = tavu::fuzz::scratch().file("saved.ini");
  std::remove(path.c_str());
  tavu::fuzz::writebytes(path, "[Config]\r\nQuietMode=False\r\n");

  char user[tavu::kNameMax + 1], host[tavu::kNameMax + 1], logon[tavu::kLogonUserMax + 1];
  put(user, f[0]);
  put(host, f[2]);
  put(logon, f[3]);
  tavu::putsavedpw(path.c_str(), user, unc.c_str(), host, logon, password.c_str());

  // Another run: the same names as typed, the server lower-cased as the
  // dispatcher passes it.
  put(user, f[0]);
  put(host, f[2]);
  put(logon, f[3]);
  std::string srv = lower(server);
  char pw[tavu::kPasswordMax + 1];
  std::memset(pw, 'x', sizeof pw);
  pw[tavu::kPasswordMax] = '\0';
  int16_t found = tavu::getsavedpw(path.c_str(), user, srv.c_str(), host, logon, pw);
  FUZZ_CHECK(std::strlen(pw) <= tavu::kPasswordMax);

  if (!storablekey(key)) return 0;
  if (password.size() > kPasswordWhole || key.size() > kKeyWhole) return 0;
  if (f[3].empty()) {
    FUZZ_CHECK(found == 0);
    return 0;
  }
  FUZZ_CHECK(found == 1);
  FUZZ_CHECK(std::string(pw) == trimblanks(password));
  return 0;
}

// A small driver of the settings file and the saved-password store, built
// for both platforms so that what one build writes can be read by the other.
//
//   pwtool put <ini> <user> <unc> <host> <logon> <password>
//   pwtool get <ini> <user> <server> <host> <logon>
//       prints the saved password and exits 0, or exits 1 when none is found
//   pwtool write <ini> (<section> <key> <value>)...
//       one system INI-writer call per triple ("-" passes no key / no value);
//       after each call prints its result, a line feed, the file's bytes and
//       a line "--"
//   pwtool read <ini> (<section> <key>)...
//       prints one line per pair: the reader's value, or "(null)"
//
// Standard output is binary on every platform, so outputs compare byte for
// byte.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "platform/os.h"
#include "settings/ini.h"
#include "settings/savedpw.h"
#include "text/text.h"

namespace {

int usage() {
  std::fputs("usage: pwtool put|get|write|read <ini> ...\n", stderr);
  return 2;
}

// A mutable copy of an argument, for the operations that lower-case in place.
std::vector<char> copyof(const char* s) { return std::vector<char>(s, s + std::strlen(s) + 1); }

const char* orNull(const char* s) { return std::strcmp(s, "-") == 0 ? nullptr : s; }

void dumpfile(const char* path) {
  if (std::FILE* f = std::fopen(path, "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) std::fwrite(buf, 1, n, stdout);
    std::fclose(f);
  }
  std::fputs("--\n", stdout);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  if (argc < 3) return usage();
  std::string cmd = argv[1];
  const char* ini = argv[2];
  if (cmd == "put" && argc == 8) {
    auto user = copyof(argv[3]), host = copyof(argv[5]), logon = copyof(argv[6]);
    tavu::putsavedpw(ini, user.data(), argv[4], host.data(), logon.data(), argv[7]);
    return 0;
  }
  if (cmd == "get" && argc == 7) {
    auto user = copyof(argv[3]), host = copyof(argv[5]), logon = copyof(argv[6]);
    char pw[tavu::kPasswordMax + 1] = {};
    if (!tavu::getsavedpw(ini, user.data(), argv[4], host.data(), logon.data(), pw)) return 1;
    std::printf("%s\n", pw);
    return 0;
  }
  if (cmd == "write" && (argc - 3) % 3 == 0) {
    for (int i = 3; i < argc; i += 3) {
      int rc = tavu::os().iniwrite(argv[i], orNull(argv[i + 1]), orNull(argv[i + 2]), ini);
      std::printf("%d\n", rc > 0 ? 1 : 0);
      std::fflush(stdout);
      dumpfile(ini);
    }
    return 0;
  }
  if (cmd == "read" && (argc - 3) % 2 == 0) {
    for (int i = 3; i < argc; i += 2) {
      const char* v = tavu::inireadstr(ini, argv[i], argv[i + 1]);
      std::printf("%s\n", v ? v : "(null)");
    }
    return 0;
  }
  return usage();
}

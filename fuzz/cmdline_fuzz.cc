// Both passes over the command line and the write-back of the settings.
// Input: the arguments, one per line.
//
// Properties: the first pass stores at most four positional arguments (the
// command line's own texts, in order) and stops with 1 at a fifth; a help
// switch ends it before anything later is read; no stored argument is a
// switch; every argument it looked at that began with "-" now begins with
// "/"; of the settings switches the last one wins. An operation is chosen
// for every command line, help exactly when a help switch ended the pass. The
// second pass goes on; "/PW" alone asks for the password unless a later
// "/PW=" gives one; user name, password and paths stay within their
// capacities, the user name in lower case. The write-back
// writes the three keys, in order, exactly when a settings switch was given.
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "frontend/ops.h"
#include "fuzz.h"
#include "platform/os.h"

namespace {

using tavu::fuzz::ctext;

bool ci(const char* a, const char* b) { return strcasecmp(a, b) == 0; }
bool ciprefix(const char* a, const char* b) { return strncasecmp(a, b, std::strlen(b)) == 0; }

std::vector<std::string> writes;

int recordwrite(const char* section, const char* key, const char* value, const char*) {
  writes.push_back(std::string(section) + "/" + (key ? key : "(null)") + "=" +
                   (value ? value : "(null)"));
  return 1;
}

bool ishelp(const char* arg) {
  return std::strcmp(arg, "/?") == 0 || ci(arg, "/H") || std::strncmp(arg, "//H", 3) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tavu::fuzz::silencestdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args = tavu::fuzz::fields(data, size, 12);
  while (!args.empty() && args.back().empty()) args.pop_back();
  for (std::string& a : args) a = ctext(a);
  std::vector<std::vector<char>> storage;
  storage.push_back({'t', 'a', 'v', 'u', '\0'});
  for (const std::string& a : args) storage.emplace_back(a.c_str(), a.c_str() + a.size() + 1);
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(storage.size());

  tavu::Os table = tavu::nativeos();
  table.iniwrite = recordwrite;
  tavu::ScopedOs scoped(table);
  writes.clear();

  tavu::RunSettings rs;
  std::strcpy(rs.inipath, "tavu.ini");
  int32_t code = -1;
  tavu::PassResult first = tavu::scanargs(rs, argc, argv.data(), &code);

  // The first pass, by the model.
  int positional = 0, scanned = argc - 1;
  int16_t quiet = 0, persistent = 0, logging = 1, changed = 0;
  bool toolong = false;
  bool help = false;
  std::vector<char*> stored;
  for (int i = 1; i < argc; ++i) {
    const std::string& a = args[i - 1];
    const char* now = argv[i];
    if (!a.empty() && a[0] == '-') FUZZ_CHECK(now[0] == '/' && std::strcmp(now + 1, a.c_str() + 1) == 0);
    if (now[0] != '/') {
      if (++positional == 5) {
        scanned = i;
        break;
      }
      stored.push_back(argv[i]);
      continue;
    }
    if (ishelp(now)) {
      help = true;
      break;
    }
    if (ciprefix(now, "/PERSISTENT")) {
      changed = 1;
      persistent = !(std::strlen(now) > 12 && ci(now + 12, "NO"));
    } else if (ci(now, "/P")) {
      changed = persistent = 1;
    } else if (ci(now, "/Q")) {
      changed = quiet = 1;
    } else if (ci(now, "/V")) {
      changed = 1;
      quiet = 0;
    } else if (ciprefix(now, "/LOGMAX")) {
    } else if (ciprefix(now, "/LOG")) {
      changed = logging = 1;
      // A log path too long to hold whole ends the run (a cut one would
      // name some other file).
      if (std::strlen(now) > 5 && std::strlen(now + 5) > static_cast<size_t>(tavu::kPathMax)) {
        toolong = true;
        break;
      }
    } else if (ci(now, "/NOLOG")) {
      changed = 1;
      logging = 0;
    }
  }
  (void)scanned;
  if (toolong) {
    FUZZ_CHECK(first == tavu::PassResult::kStop && code == 1);
    return 0;
  }
  if (positional >= 5) {
    FUZZ_CHECK(first == tavu::PassResult::kStop && code == 1);
    FUZZ_CHECK(rs.nargs == 4);
    return 0;
  }
  FUZZ_CHECK(first == tavu::PassResult::kContinue);
  FUZZ_CHECK(rs.help == help);
  FUZZ_CHECK(rs.nargs == static_cast<int>(stored.size()));
  for (int i = 0; i < 4; ++i)
    FUZZ_CHECK(rs.args[i] == (i < rs.nargs ? stored[i] : nullptr));
  for (int i = 0; i < rs.nargs; ++i) FUZZ_CHECK(rs.args[i][0] != '/' && rs.args[i][0] != '-');
  FUZZ_CHECK(rs.quiet == quiet && rs.persistent == persistent && rs.logging == logging &&
             rs.changed == changed);
  FUZZ_CHECK(std::strlen(rs.logpath) <= tavu::kPathMax);

  code = -1;
  tavu::PassResult second = tavu::readswitches(rs, argc, argv.data(), &code);
  bool askpw = false;
  std::string user;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (a[0] != '/') continue;
    // A settings file path too long to hold whole ends the run there.
    if (ciprefix(a, "/CONFIG") && std::strlen(a) > 8 &&
        std::strlen(a + 8) > static_cast<size_t>(tavu::kPathMax)) {
      FUZZ_CHECK(second == tavu::PassResult::kStop && code == 1);
      return 0;
    }
    if (ciprefix(a, "/CONFIG") || ciprefix(a, "/LOGMAX")) continue;
    if (ciprefix(a, "/USER")) {
      if (std::strlen(a) > 6) user = std::string(a + 6).substr(0, tavu::kNameMax);
    } else if (ci(a, "/PW")) {
      askpw = true;
    } else if (ciprefix(a, "/PW") && std::strlen(a) > 4) {
      askpw = false;
    }
  }
  FUZZ_CHECK(second == tavu::PassResult::kContinue);
  FUZZ_CHECK(rs.askpw == askpw);
  if (askpw) FUZZ_CHECK(rs.switchpw == nullptr);
  for (char& c : user)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  FUZZ_CHECK(user == rs.username);
  FUZZ_CHECK(std::strlen(rs.pwbuf) <= tavu::kPasswordMax);
  FUZZ_CHECK(rs.switchpw == nullptr || rs.switchpw == rs.pwbuf);
  FUZZ_CHECK(std::strlen(rs.inipath) <= tavu::kPathMax && rs.inipath[0]);

  FUZZ_CHECK((std::strcmp(tavu::chooseop(rs).name, "help") == 0) == help);

  tavu::savesettings(rs);
  if (!rs.changed) {
    FUZZ_CHECK(writes.empty());
  } else {
    auto word = [](int16_t f) { return std::string(f ? "True" : "False"); };
    std::vector<std::string> want = {"Config/QuietMode=" + word(rs.quiet),
                                     "Config/LogEvents=" + word(rs.logging),
                                     "Config/PersistentConnections=" + word(rs.persistent)};
    FUZZ_CHECK(writes == want);
  }
  return 0;
}

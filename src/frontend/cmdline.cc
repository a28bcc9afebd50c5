// The two passes over the command line and the write-back of the settings
// they change.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "frontend/runsettings.h"
#include "settings/ini.h"

namespace tavu {

namespace {


bool isswitch(const char* arg) { return arg[0] == '/'; }

// The value of a switch: the text after the switch and one more character,
// or null when the argument is not longer than that.
const char* switchvalue(const char* arg, size_t switchlen) {
  return std::strlen(arg) > switchlen + 1 ? arg + switchlen + 1 : nullptr;
}

bool exact(const char* arg, const char* sw) { return strsame(arg, sw) != 0; }

bool prefix(const char* arg, const char* sw) {
  return strsamen(arg, sw, static_cast<int>(std::strlen(sw))) != 0;
}

// Decimal integer as the C runtime reads one: leading blanks, an optional
// sign, digits up to the first other character; no digits give 0. Out of
// range values wrap, as no range check is made.
int32_t readdecimal(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  uint32_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) value = value * 10u + static_cast<uint32_t>(*text - '0');
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

// First-pass switches: mode, help and the three persistent settings. false
// when the switch can't be taken (a log path too long to hold whole).
bool firstpassswitch(RunSettings& rs, const char* arg) {
  if (std::strcmp(arg, "/?") == 0 || exact(arg, "/H") || std::strncmp(arg, "//H", 3) == 0) {
    rs.help = 1;
  } else if (prefix(arg, "/I")) {
    rs.info = 1;
  } else if (exact(arg, "/DEBUG")) {
    rs.debug = 1;
  } else if (exact(arg, "/RESTORE")) {
    rs.restore = 1;
  } else if (prefix(arg, "/PERSISTENT")) {
    rs.changed = 1;
    rs.persistent = 1;
    if (const char* value = switchvalue(arg, 11); value && strsame(value, "NO")) rs.persistent = 0;
  } else if (exact(arg, "/P")) {
    rs.changed = 1;
    rs.persistent = 1;
  } else if (exact(arg, "/Q")) {
    rs.quiet = 1;
    rs.changed = 1;
  } else if (exact(arg, "/V")) {
    rs.quiet = 0;
    rs.changed = 1;
  } else if (prefix(arg, "/LOGMAX")) {
    // read by the second pass
  } else if (prefix(arg, "/LOG")) {
    rs.logging = 1;
    rs.changed = 1;
    if (const char* value = switchvalue(arg, 4)) {
      // A cut path would name some other file.
      if (std::strlen(value) > static_cast<size_t>(kPathMax)) return false;
      strcopyn(rs.logpath, value, kPathMax);
    }
  } else if (exact(arg, "/NOLOG")) {
    rs.logging = 0;
    rs.changed = 1;
  }
  return true;
}

}  // namespace

PassResult scanargs(RunSettings& rs, int argc, char** argv, int32_t* code) {
  for (int i = 1; i < argc; ++i) {
    char* arg = argv[i];
    if (arg[0] == '-') arg[0] = '/';
    if (!isswitch(arg)) {
      if (rs.nargs == 4) {
        std::printf("%s", "Too many parameters: use Tavu /? for help\n");
        *code = 1;
        return PassResult::kStop;
      }
      rs.args[rs.nargs++] = arg;
      continue;
    }
    if (!firstpassswitch(rs, arg)) {
      std::printf("Syntax error: The log file path is longer than %d characters: use Tavu /? "
                  "for help\n",
                  kPathMax);
      *code = 1;
      return PassResult::kStop;
    }
    if (rs.help) return PassResult::kContinue;
  }
  rs.lonepersistent = argc == 2 && prefix(argv[1], "/PERSISTENT");
  return PassResult::kContinue;
}

PassResult readswitches(RunSettings& rs, int argc, char** argv, int32_t* code) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!isswitch(arg)) continue;
    if (prefix(arg, "/CONFIG")) {
      if (const char* value = switchvalue(arg, 7)) {
        // A cut path would name some other file, and settings and saved
        // passwords would be written there.
        if (std::strlen(value) > static_cast<size_t>(kPathMax)) {
          std::printf("Syntax error: The settings file path is longer than %d characters: use "
                      "Tavu /? for help\n",
                      kPathMax);
          *code = 1;
          return PassResult::kStop;
        }
        strcopyn(rs.inipath, value, kPathMax);
      }
    } else if (prefix(arg, "/USER")) {
      if (const char* value = switchvalue(arg, 5)) strlower(strcopyn(rs.username, value, kNameMax));
    } else if (prefix(arg, "/LOGMAX")) {
      if (const char* value = switchvalue(arg, 7)) rs.logmax = readdecimal(value);
    } else if (prefix(arg, "/PW")) {
      // The bare switch asks for the password; the later of it and a value wins.
      if (exact(arg, "/PW")) {
        rs.askpw = 1;
        memclear(rs.pwbuf, sizeof rs.pwbuf);
        rs.switchpw = nullptr;
      } else if (const char* value = switchvalue(arg, 3)) {
        rs.askpw = 0;
        strcopyn(rs.pwbuf, value, kPasswordMax);
        rs.switchpw = rs.pwbuf;
      }
    } else if (exact(arg, "/D")) {
      rs.unmap = 1;
    } else if (exact(arg, "/NODRIVE")) {
      rs.nodrive = 1;
    } else if (prefix(arg, "/F")) {
      rs.force = 1;
    } else if (prefix(arg, "/REV")) {
      rs.reverse = 1;
    } else if (exact(arg, "/SAVE")) {
      rs.savepw = 1;
    } else if (prefix(arg, "/WAIT")) {
      if (const char* value = switchvalue(arg, 5)) rs.waitsecs = std::max<int32_t>(readdecimal(value), 0);
    }
  }
  return PassResult::kContinue;
}

void savesettings(RunSettings& rs) {
  if (!rs.changed) return;
  int16_t stored = iniwritebool(rs.inipath, "Config", "QuietMode", rs.quiet);
  stored &= iniwritebool(rs.inipath, "Config", "LogEvents", rs.logging);
  stored &= iniwritebool(rs.inipath, "Config", "PersistentConnections", rs.persistent);
  // The run goes on with the new values; the user learns they won't last
  // (a run that does nothing else then fails: see dispatch).
  if (stored) return;
  rs.notstored = 1;
  const char* kind = settingsonly(rs) ? "Error" : "Warning";
  if (rs.inipath[0])
    std::fprintf(stderr, "%s: the settings could not be written to %s\n", kind, rs.inipath);
  else
    std::fprintf(stderr, "%s: the settings could not be written: there is no settings file\n",
                 kind);
}

}  // namespace tavu

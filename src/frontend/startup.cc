// Start-up: file locations, stored settings, identity, the information
// report and the hand-over to the dispatcher.
#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "frontend/ops.h"
#include "platform/os.h"
#include "settings/ini.h"

namespace tavu {

RunSettings::~RunSettings() {
  memclear(pwbuf, sizeof pwbuf);
  switchpw = nullptr;
}

namespace {

// dest = dir + name + ext, or empty when the whole does not fit: a cut path
// would name some other file.
void joinpath(char* dest, const char* dir, const char* name, const char* ext) {
  if (std::strlen(dir) + std::strlen(name) + std::strlen(ext) > static_cast<size_t>(kPathMax)) {
    dest[0] = '\0';
    return;
  }
  strcopyn(dest, dir, kPathMax);
  strcatn(dest, name, kPathMax - static_cast<int>(std::strlen(dest)));
  strcatn(dest, ext, kPathMax - static_cast<int>(std::strlen(dest)));
}

// dest = the user's own folder for the file + its name. A folder that
// can't be made is named on standard error, and dest stays empty: the file
// is not used, rather than written somewhere the user did not choose. A
// system without such folders keeps the file beside the program.
void userfile(char* dest, int which, const RunSettings& rs, const char* progdir, const char* ext,
              const char* consequence) {
  char dir[kPathMax + 1] = {};
  if (os().userfilesdir(which, dir, sizeof dir)) {
    joinpath(dest, dir, rs.basename, ext);
  } else if (dir[0]) {
    dest[0] = '\0';
    std::fprintf(stderr, "Warning: the folder %s can't be made: %s\n", dir, consequence);
  } else {
    joinpath(dest, progdir, rs.basename, ext);
  }
}

const char* truefalse(int16_t flag) { return flag ? "True" : "False"; }

const char* orempty(const strslot& slot) { return slot ? slot.get() : ""; }

}  // namespace

void setpaths(RunSettings& rs, const char* argv0) {
  const char* dir = dirpart(argv0);
  if (!dir || !*dir) {
    char module[kPathMax + 1] = {};
    if (!os().modulepath(module, sizeof module)) module[0] = '\0';
    const char* moduledir = dirpart(module);
    strcopyn(rs.progdir, moduledir ? moduledir : "", kPathMax);
  } else {
    strcopyn(rs.progdir, dir, kPathMax);
  }
  addslash(rs.progdir, kPathSep);

  // The files sit beside the program when its folder is the user's to
  // write, or already holds a settings file that only the user or the
  // administrator can have put there (a portable copy); an installed
  // program keeps them in the user's own folders instead.
  char besideini[kPathMax + 1];
  joinpath(besideini, rs.progdir, rs.basename, ".ini");
  const bool found = besideini[0] && os().fileexists(besideini);
  const bool trusted = found && os().trustedfile(besideini);
  if (found && !trusted)
    std::fprintf(stderr,
                 "Warning: %s is ignored: another user can change it or its folder\n",
                 besideini);
  if (trusted || (!found && os().userfolder(rs.progdir))) {
    joinpath(rs.logpath, rs.progdir, rs.basename, ".csv");
    joinpath(rs.inipath, rs.progdir, rs.basename, ".ini");
    return;
  }
  userfile(rs.inipath, kSettingsDir, rs, rs.progdir, ".ini", "the settings file is not used");
  userfile(rs.logpath, kLogDir, rs, rs.progdir, ".csv", "the log is not written");
}

void loadsettings(RunSettings& rs) {
  if (!os().fileexists(rs.inipath)) return;
  rs.inifound = 1;
  if (const char* logfile = inireadstr(rs.inipath, "Config", "LogFile"); logfile && *logfile)
    strcopyn(rs.logpath, logfile, kPathMax);
  int16_t flag = 0;
  if (inireadbool(rs.inipath, "Config", "QuietMode", &flag)) rs.quiet = flag;
  if (inireadbool(rs.inipath, "Config", "PersistentConnections", &flag)) rs.persistent = flag;
}

void showinfo(const RunSettings& rs) {
  const char* b = os().infobullet();
  std::printf("%s Tavu is running from:       %s\n", b, rs.progdir);
  std::printf("%s Config file:                %s\n", b, rs.inipath);
  std::printf("%s Logging to:                 %s\n", b, rs.logpath);
  std::printf("%s INI file found?:            %s\n", b, truefalse(rs.inifound));
  std::printf("%s Persistent connections ON?: %s\n", b, truefalse(rs.persistent));
  std::printf("%s Quiet mode ON?:             %s\n", b, truefalse(rs.quiet));
  std::printf("%s Logging events ON?:         %s\n", b, truefalse(rs.logging));
  std::printf("%s Discard drive letter?:      %s\n", b, truefalse(rs.nodrive));
  std::printf("%s Logged on user:             %s\n", b, rs.logonuser);
  std::printf("%s Host name:                  %s\n", b, orempty(rs.hostnet.hostname));
  std::printf("%s MAC address:                %s\n", b, orempty(rs.hostadapter.macaddress));
  std::printf("\n");
}

namespace {

const char* shown(const char* text) { return text ? text : "(null)"; }

// The debug line never shows the password itself.
void showdebug(const RunSettings& rs) {
  const char* pw = rs.switchpw ? (*rs.switchpw ? "(hidden)" : "") : "(null)";
  std::printf("DEBUG: Running Tavu with args arg[0]=[%s] arg[1]=[%s] user[%s] pw[%s]\n",
              shown(rs.args[0]), shown(rs.args[1]), rs.username, pw);
}

// What every operation after the first ones needs: the settings switches'
// values stored, the log's place settled, the user and the host known, and
// with /DEBUG the report and the command line shown. false when the host
// can't be described: the run then ends with 0.
bool setup(RunSettings& rs) {
  savesettings(rs);
  if (!rs.logpath[0]) rs.logging = 0;
  if (!os().logonuser(rs.logonuser, sizeof rs.logonuser)) rs.logonuser[0] = '\0';
  if (getnetparams(&rs.hostnet) != 0) {
    std::printf("ERROR: Failed to retrieve network information\n");
    return false;
  }
  if (getadapterinfo(&rs.hostadapter, 0, 1) != 0) {
    std::printf("ERROR: Failed to retrieve network adapter information\n");
    return false;
  }
  if (rs.debug) {
    showinfo(rs);
    showdebug(rs);
  }
  return true;
}

}  // namespace

int32_t tavumain(int argc, char** argv) {
  RunSettings rs;
  setcolour(7);
  setpaths(rs, argc > 0 ? argv[0] : nullptr);
  loadsettings(rs);

  int32_t code = 0;
  if (scanargs(rs, argc, argv, &code) == PassResult::kStop) return code;
  // Help and the status of every drive go by the first pass alone.
  if (const Op& first = chooseop(rs); first.stage == Stage::kAfterArgs) return dispatch(rs, first);
  if (readswitches(rs, argc, argv, &code) == PassResult::kStop) return code;
  const Op& op = chooseop(rs);
  if (!setup(rs)) return 0;
  return dispatch(rs, op);
}

}  // namespace tavu

// Everything one run knows before it acts.
#pragma once

#include <cstdint>

#include "eventlog/log.h"
#include "host/hostinfo.h"
#include "platform/codes.h"
#include "platform/platform.h"
#include "text/text.h"

namespace tavu {

struct RunSettings {
  char progdir[kPathMax + 1] = {};
  char basename[kNameMax + 1] = "tavu";
  char inipath[kPathMax + 1] = {};
  char logpath[kPathMax + 1] = {};
  int16_t inifound = 0;
  int16_t quiet = 0;
  int16_t persistent = 0;
  int16_t logging = 1;
  int16_t changed = 0;
  int16_t info = 0;
  int16_t debug = 0;
  int16_t unmap = 0;
  int16_t nodrive = 0;
  int16_t force = 0;
  int16_t reverse = 0;
  int16_t savepw = 0;
  int16_t askpw = 0;  // the bare /PW: ask for the password when connecting
  int16_t restore = 0;   // /RESTORE
  int16_t help = 0;      // a help switch: the first pass ended there
  int16_t lonepersistent = 0;  // the whole command line is one /PERSISTENT switch
  int32_t waitsecs = 0;  // /WAIT: how long a connect waits for the network
  int32_t logmax = kLogDefaultLimit;  // /LOGMAX: size limit of the event log in bytes
  int16_t notstored = 0;  // the settings switches' values could not be written
  char* args[4] = {};
  int nargs = 0;
  char username[kNameMax + 1] = {};
  char pwbuf[kPasswordMax + 1] = {};
  char* switchpw = nullptr;
  char logonuser[kLogonUserMax + 1] = {};
  HostNetInfo hostnet;
  HostAdapterInfo hostadapter;

  RunSettings() = default;
  RunSettings(const RunSettings&) = delete;
  RunSettings& operator=(const RunSettings&) = delete;
  ~RunSettings();  // clears the password buffer
};

// A run whose whole job is to store the values of its settings switches.
inline bool settingsonly(const RunSettings& rs) {
  return rs.changed && rs.nargs == 0 && !rs.info && !rs.debug && !rs.restore;
}

// Exit code of a run whose only job was to store settings that could not be
// written.
constexpr int32_t kSettingsNotStored = kErrorWriteFault;

// How a pass over the command line ends.
enum class PassResult { kContinue, kStop };

// First pass. On kStop the run ends with *code (1 after "Too many parameters"
// or a /LOG path too long to hold whole). A help switch ends the pass with
// help set: what follows it is not read.
PassResult scanargs(RunSettings& rs, int argc, char** argv, int32_t* code);
// Second pass. On kStop the run ends with *code.
PassResult readswitches(RunSettings& rs, int argc, char** argv, int32_t* code);
// Writes the settings the switches changed; when they can't be written,
// says so on standard error and sets notstored.
void savesettings(RunSettings& rs);

void setpaths(RunSettings& rs, const char* argv0);
void loadsettings(RunSettings& rs);
void showinfo(const RunSettings& rs);

void showpersist(int16_t persistent);
char* numtext(int32_t value, int radix);

// The whole run, start-up to dispatch: returns the run's result code.
int32_t tavumain(int argc, char** argv);

}  // namespace tavu

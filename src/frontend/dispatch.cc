// The one operation of a run: choose it, check its arguments, carry it out,
// report and log the outcome, and give the exit code.
#include <cstdio>
#include <cstring>

#include "console/password.h"
#include "eventlog/log.h"
#include "frontend/runsettings.h"
#include "net/net.h"
#include "net/wait.h"
#include "platform/os.h"
#include "settings/savedpw.h"

namespace tavu {

namespace {

constexpr const char* kHelpHint = ": use Tavu /? for help\n";

// A log row: the code of the moment and up to six texts.
void logrow(const RunSettings& rs, int32_t rc, const char* outcome, const char* what,
            const char* drive = nullptr, const char* unc = nullptr, const char* user = nullptr,
            const char* logon = nullptr) {
  if (!rs.logging) return;
  logevent(rs.logpath, logmax, numtext(rc, 10), outcome, what, drive, unc, user, logon);
}

// The host name as a writable text (the saved-password store lower-cases it
// in place); an empty one when the identity gave none.
char* hostnametext(RunSettings& rs) {
  static char empty[1] = "";
  return rs.hostnet.hostname ? rs.hostnet.hostname.get() : empty;
}

int32_t passwordtoolong(const RunSettings& rs) {
  std::printf("Syntax error: Password is too long");
  std::printf("%s", kHelpHint);
  logrow(rs, 0, "Error", "Password too long");
  return 1;
}

// Asks for the password of the connection to the server into pwbuf: on the
// console, or from standard input without one. false when the run ends
// instead, with *code.
bool promptpassword(RunSettings& rs, const char* server, int32_t* code) {
  char prompt[2 * kNameMax + 32];
  std::snprintf(prompt, sizeof prompt, "Password for %s@%s: ",
                rs.username[0] ? rs.username : rs.logonuser, server);
  *code = 1;
  switch (askpassword(prompt, rs.pwbuf, sizeof rs.pwbuf)) {
    case PasswordRead::kOk:
      rs.switchpw = rs.pwbuf;
      return true;
    case PasswordRead::kTooLong:
      *code = passwordtoolong(rs);
      return false;
    case PasswordRead::kCancelled:
      std::printf("Password prompt cancelled\n");
      return false;
    case PasswordRead::kNoInput:
      std::printf("Error: No terminal to ask for the password, and no password on standard input\n");
      return false;
  }
  return false;
}

// A password /SAVE could not store is told on standard error; the outcome
// of the connection stands.
void reportsave(SaveResult result, const char* inipath) {
  if (result == SaveResult::kNoLogonUser)
    std::fprintf(stderr,
                 "Warning: the password was not saved: the logged-on user's name can't be read\n");
  else if (result == SaveResult::kNotWritten)
    std::fprintf(stderr, "Warning: the password was not saved to %s\n", inipath);
}

}  // namespace

void showpersist(int16_t persistent) {
  std::printf("New Tavu connections will ");
  if (!persistent) std::printf("not ");
  std::printf("be remembered by Windows\n\n");
}

char* numtext(int32_t value, int radix) {
  static char buf[18];
  if (radix < 2 || radix > 36) radix = 10;
  char digits[40];
  int n = 0;
  bool negative = value < 0;
  // Work on the magnitude as unsigned so the most negative value is exact.
  uint32_t magnitude = negative ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  do {
    uint32_t d = magnitude % static_cast<uint32_t>(radix);
    digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + (d - 10));
    magnitude /= static_cast<uint32_t>(radix);
  } while (magnitude && n < 32);
  int pos = 0;
  if (negative) buf[pos++] = '-';
  while (n > 0 && pos < static_cast<int>(sizeof buf) - 1) buf[pos++] = digits[--n];
  buf[pos] = '\0';
  return buf;
}

int32_t noargs(const RunSettings& rs) {
  std::printf("Use %s\n", "Tavu /? for help");
  showpersist(rs.persistent);
  int32_t listed = showall();
  if (int32_t trouble = statustrouble()) return trouble;
  if (listed > 0)
    std::printf("The command completed successfully\n");
  else
    std::printf("No active network connections found\n");
  return 0;
}

int32_t dispatch(RunSettings& rs, int argc, char** argv) {
  char drive[3] = {};
  int16_t star = 0;
  int32_t rc = 0;
  const char* letter = nullptr;
  const char* password = nullptr;
  char unc[kPathMax + 1] = {};
  char server[kNameMax + 1] = {};
  char folder[kFolderMax] = {};

  // No drive argument: a lone /PERSISTENT reports the setting; settings
  // switches and /DEBUG alone end here. A run that only stores settings
  // fails when they could not be stored.
  if (!rs.args[0] || !rs.args[0][0]) {
    if (argc == 2 && strsamen(argv[1], "/PERSISTENT", 11)) {
      if (rs.notstored) {
        logrow(rs, kSettingsNotStored, "Failure", "Persistent");
        return kSettingsNotStored;
      }
      if (rs.quiet) return 0;
      showpersist(rs.persistent);
      std::printf("The command completed successfully\n");
      logrow(rs, 0, "Success", "Persistent");
      return 0;
    }
  }
  if (rs.restore) {
    // It reconnects every remembered letter: a drive or path would be
    // ignored.
    if (rs.nargs > 0) {
      std::printf("Syntax error: /RESTORE takes no drive or path");
      std::printf("%s", kHelpHint);
      logrow(rs, 0, "Error", "Invalid argument");
      return 1;
    }
#ifndef _WIN32
    // Windows brings remembered connections back at logon by itself.
    return restoreall(rs);
#endif
  }
  if (rs.nargs == 0) return rs.notstored && settingsonly(rs) ? kSettingsNotStored : 0;

  // The drive: a letter (only the first character counts) or the star.
  if (rs.args[0][0] == '*') {
    star = 1;
    drive[0] = '*';
  } else {
    char c = upperch(rs.args[0][0]);
    if (c < 'A' || c > 'Z') {
      std::printf("Syntax error: Only drives A to Z and * are valid");
      std::printf("%s", kHelpHint);
      logrow(rs, 0, "Error", "Invalid drive letter");
      return 1;
    }
    drive[0] = c;
    drive[1] = ':';
  }

  // A lone drive argument shows status, unless /D disconnects it.
  if (rs.nargs == 1 && !rs.unmap) {
    showpersist(rs.persistent);
    if (star) {
      rc = showall();
    } else {
      statusheader();
      rc = showdrive(drive, 1);
    }
    logrow(rs, rc, "Success", "Drive status");
    return statustrouble();
  }

  // The password: the third argument, else the /PW value.
  if (rs.args[2] && rs.args[2][0]) {
    if (std::strlen(rs.args[2]) > static_cast<size_t>(kPasswordMax)) return passwordtoolong(rs);
    password = rs.args[2];
  } else {
    password = rs.switchpw;
  }

  if (rs.unmap) {
    // Disconnect one letter, or every letter for the star.
    if (star) {
      // Each letter that failed has said so; the first one's code stands.
      unmapall(rs.quiet, rs.persistent, rs.force, &rc);
    } else {
      rc = unmapdrive(drive, rs.persistent, rs.force);
    }
  } else {
    // Connect: a path is needed; a saved password stands in for a
    // missing one.
    if (!rs.args[1] || !rs.args[1][0]) {
      std::printf("Error: You must specify a path in the format \\\\server\\share\n");
      logrow(rs, 0, "Error", "Invalid UNC path");
      return 1;
    }
    strcopyn(unc, rs.args[1], kPathMax);
    uncserver(unc, server);
    if (server[0]) strlower(server);
    // The bare /PW asks for the password the command line didn't give.
    if (rs.askpw && !password) {
      int32_t code = 0;
      if (!promptpassword(rs, server, &code)) return code;
      password = rs.pwbuf;
    }
    if ((!password || !*password) && rs.username[0]) {
      if (getsavedpw(rs.inipath, rs.username, server, hostnametext(rs), rs.logonuser, rs.pwbuf)) {
        password = rs.pwbuf;
        rs.switchpw = rs.pwbuf;
      }
    }

    // Connect to the next free letter, without a letter, or to the one
    // given; with /WAIT, again while the network or server can't be reached.
    rc = retryunreachable(rs.waitsecs, [&] {
      int32_t attemptrc = 0;
      if (star && !rs.nodrive) {
        letter = mapnextfree(unc, rs.username, password, &attemptrc, rs.persistent, rs.reverse,
                             folder, sizeof folder);
      } else if (rs.nodrive) {
        mapdrive(unc, rs.username, password, nullptr, &attemptrc, 1);
      } else {
        mapdrive(unc, rs.username, password, drive, &attemptrc, 1, folder, sizeof folder);
      }
      return attemptrc;
    });
  }

  // The operation's code, for /DEBUG, after a disconnect too.
  if (rs.debug) std::printf("DEBUG: Drive connect return errcode=%li\n", static_cast<long>(rc));

  if (rc == 0) {
    // Success: save the password when asked, log, and report unless quiet.
    if (password && *password && rs.savepw && rs.username[0] && unc[0])
      reportsave(putsavedpw(rs.inipath, rs.username, unc, hostnametext(rs), rs.logonuser, password),
                 rs.inipath);
    if (rs.unmap)
      logrow(rs, rc, "Success", "Unmap", drive);
    else
      logrow(rs, rc, "Success", "Map", star && letter ? letter : drive, unc, rs.username,
             rs.logonuser);
    if (rs.quiet) return rc;
    if (rs.unmap) {
      if (!star) std::printf("Drive %2.2s was disconnected successfully\n", drive);
      return rc;
    }
    if (rs.nodrive) {
      std::printf("Connected to resource %s\n\n", unc);
    } else {
      std::printf("Drive %c: is now connected to %s\n\n", star && letter ? letter[0] : drive[0], unc);
    }
    std::printf("The command was completed successfully\n");
    // Where the drive's files are, when its letter is a folder of its own.
    if (folder[0])
      std::printf("Drive %c: is the folder %s\n", star && letter ? letter[0] : drive[0], folder);
    return rc;
  }

  // Failure: the error text and the hint unless quiet (after a disconnect
  // of every letter, each failed letter has had its line), then the log row.
  // A store of connections that can't be used is named on standard error.
  if (!(rs.unmap && star)) tabletrouble(rc, true);
  if (!rs.quiet && !(rs.unmap && star)) {
    std::printf("%s\n", neterrtext(rc, 1));
    std::printf("Check command-line arguments for");
    if (rs.username[0])
      std::printf(" for user \"%s\"", rs.username);
    else
      std::printf(" (none supplied)");
    std::printf(" %s \n", kHelpHint);
  }
  if (rs.unmap)
    logrow(rs, rc, "Failure", "Unmap", drive, nullptr, nullptr, rs.logonuser);
  else
    logrow(rs, rc, "Failure", "Map", drive, unc, rs.username, rs.logonuser);
  return rc;
}

}  // namespace tavu

// Connecting and disconnecting: the password a connect uses, the network
// call, and the report of its outcome.
#include <cstdio>
#include <optional>

#include "console/password.h"
#include "frontend/ops.h"
#include "net/net.h"
#include "net/wait.h"
#include "platform/os.h"
#include "settings/savedpw.h"

namespace tavu {

namespace {

// Asks for the password of the connection to the server into pwbuf: on the
// console, or from standard input without one. The run's result when it
// ends instead.
std::optional<OpResult> promptpassword(RunSettings& rs, const char* server) {
  char prompt[2 * kNameMax + 32];
  std::snprintf(prompt, sizeof prompt, "Password for %s@%s: ",
                rs.username[0] ? rs.username : rs.logonuser, server);
  switch (askpassword(prompt, rs.pwbuf, sizeof rs.pwbuf)) {
    case PasswordRead::kOk:
      rs.switchpw = rs.pwbuf;
      return std::nullopt;
    case PasswordRead::kTooLong:
      return syntaxerror("Password is too long", "Password too long");
    case PasswordRead::kCancelled:
      std::printf("Password prompt cancelled\n");
      break;
    case PasswordRead::kNoInput:
      std::printf("Error: No terminal to ask for the password, and no password on standard input\n");
      break;
  }
  return OpResult{1};
}

// The password a connect uses: the one given; the one asked for with the
// bare /PW; else the one saved for the user and server.
std::optional<OpResult> choosepassword(RunSettings& rs, const Request& rq, const char** password) {
  *password = rq.password;
  if (rs.askpw && !*password) {
    if (auto ended = promptpassword(rs, rq.server)) return ended;
    *password = rs.pwbuf;
  }
  if ((!*password || !**password) && rs.username[0]) {
    if (getsavedpw(rs.inipath, rs.username, rq.server, hostnametext(rs), rs.logonuser, rs.pwbuf)) {
      *password = rs.pwbuf;
      rs.switchpw = rs.pwbuf;
    }
  }
  return std::nullopt;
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

// The operation's code, for /DEBUG, after a disconnect too.
void debugcode(const RunSettings& rs, int32_t rc) {
  if (rs.debug) std::printf("DEBUG: Drive connect return errcode=%li\n", static_cast<long>(rc));
}

// A failed operation: the store of connections named when it is at fault,
// then the error text and the hint unless quiet.
void reportfailure(const RunSettings& rs, int32_t rc) {
  tabletrouble(rc, true);
  if (rs.quiet) return;
  std::printf("%s\n", neterrtext(rc, 1));
  std::printf("Check command-line arguments for");
  if (rs.username[0])
    std::printf(" for user \"%s\"", rs.username);
  else
    std::printf(" (none supplied)");
  std::printf(" %s \n", kHelpHint);
}

// How a disconnect ended.
OpResult unmapped(const RunSettings& rs, const Request& rq, int32_t rc) {
  debugcode(rs, rc);
  if (rc != 0) {
    // After every letter each failed one has had its line.
    if (!isstar(rq)) reportfailure(rs, rc);
    return {rc, {rc, "Failure", "Unmap", rq.drive, nullptr, nullptr, rs.logonuser}};
  }
  if (!rs.quiet && !isstar(rq))
    std::printf("Drive %2.2s was disconnected successfully\n", rq.drive);
  return {rc, {rc, "Success", "Unmap", rq.drive}};
}

// How a connect ended; letter is the one connected for the star, folder
// where its files are when the letter is a folder of its own (else empty).
OpResult mapped(RunSettings& rs, const Request& rq, const char* password, int32_t rc,
                const char* letter, const char* folder) {
  debugcode(rs, rc);
  if (rc != 0) {
    reportfailure(rs, rc);
    return {rc, {rc, "Failure", "Map", rq.drive, rq.unc, rs.username, rs.logonuser}};
  }
  if (password && *password && rs.savepw && rs.username[0])
    reportsave(putsavedpw(rs.inipath, rs.username, rq.unc, hostnametext(rs), rs.logonuser, password),
               rs.inipath);
  const char* drive = letter ? letter : rq.drive;
  OpResult done{rc, {rc, "Success", "Map", drive, rq.unc, rs.username, rs.logonuser}};
  if (rs.quiet) return done;
  if (rs.nodrive)
    std::printf("Connected to resource %s\n\n", rq.unc);
  else
    std::printf("Drive %c: is now connected to %s\n\n", drive[0], rq.unc);
  std::printf("The command was completed successfully\n");
  if (folder[0]) std::printf("Drive %c: is the folder %s\n", drive[0], folder);
  return done;
}

// Connects with the password the run chose: to the letter given, to the
// next free letter (star) or without a letter (drive null); with /WAIT,
// again while the network or server can't be reached.
OpResult connectto(RunSettings& rs, const Request& rq, const char* drive, bool nextfree) {
  const char* password = nullptr;
  if (auto ended = choosepassword(rs, rq, &password)) return *ended;
  const char* letter = nullptr;
  char folder[kFolderMax] = {};
  int32_t rc = retryunreachable(rs.waitsecs, [&] {
    int32_t attemptrc = 0;
    if (nextfree)
      letter = mapnextfree(rq.unc, rs.username, password, &attemptrc, rs.persistent, rs.reverse,
                           folder, sizeof folder);
    else
      mapdrive(rq.unc, rs.username, password, drive, &attemptrc, 1, folder, sizeof folder);
    return attemptrc;
  });
  return mapped(rs, rq, password, rc, letter, folder);
}

}  // namespace

OpResult connectop(RunSettings& rs, const Request& rq) { return connectto(rs, rq, rq.drive, false); }

OpResult connectnextop(RunSettings& rs, const Request& rq) { return connectto(rs, rq, nullptr, true); }

OpResult connectnodriveop(RunSettings& rs, const Request& rq) {
  return connectto(rs, rq, nullptr, false);
}

OpResult disconnectop(RunSettings& rs, const Request& rq) {
  return unmapped(rs, rq, unmapdrive(rq.drive, rs.persistent, rs.force));
}

// Each letter that failed says so; the first one's code stands.
OpResult disconnectallop(RunSettings& rs, const Request& rq) {
  int32_t rc = 0;
  unmapall(rs.quiet, rs.persistent, rs.force, &rc);
  return unmapped(rs, rq, rc);
}

}  // namespace tavu

// A connected letter's folder on POSIX systems: the share mounted at
// <drives>/<LETTER> (see drivesdir) by a drive server, a background process
// of Tavu's own that serves the folder with FUSE over the SMB connection the
// connect made.
//
// The server is forked once the logon and the share were accepted, and
// keeps that logon: the context, and the password it logs on again with
// after the server was lost, live only in its memory. It runs detached (own
// session, working folder "/", standard streams on /dev/null) until the
// folder is unmounted or it is told to stop (SIGTERM), then closes its files
// on the server and logs off.
//
// The connection tables record the folder and the server's pid and start
// time; status and disconnect find the server through them.
#pragma once

#include <libsmbclient.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "drive/credentials.h"
#include "platform/codes.h"
#include "platform/posix/base/file-posix.h"

namespace tavu::drive {

// The codes of the drive's own failures.
constexpr int32_t kNoFuse = kErrorNoNetwork;            // no FUSE to mount with
constexpr int32_t kFolderInUse = kErrorAlreadyAssigned;
constexpr int32_t kBadFolder = kErrorBadDevice;         // no place for the folder
constexpr int32_t kOpenFiles = kErrorOpenFiles;
constexpr int32_t kInUse = kErrorDeviceInUse;           // the folder won't unmount

struct Server {
  std::string folder;
  pid_t pid = 0;
  uint64_t start = 0;  // the process's start time, against pid reuse
};

// Empty when FUSE can be used for a mount, else one line naming what is
// missing.
std::string fusemissing();
// 0 when FUSE can be used, else 1222 after saying what is missing on
// standard error (once a run).
int32_t needfuse();

// The letter's folder, made ready for a mount: created (mode 0700, with
// every missing folder above it) or an existing empty folder of the user's.
// While a claim lasts no other run can claim the folder: parallel runs
// walking to the next free letter never mount on one folder together.
struct Claim {
  std::string folder;
  std::vector<std::string> made;  // the folders this run created, outermost first
  posix::Fd lock;                 // the folder, locked for this run
  // The started server's end of the commit step (commit.h): held until the
  // connection is recorded. Dropping it unconfirmed gives the drive up.
  posix::Fd commit;
};
// 0; 85 for a folder that exists and is not an empty folder of the user's
// (or is mounted on, or claimed by another run); 1200 when there is no
// place for it.
int32_t claimfolder(char letter, Claim* out);
// Removes the folders the claim created (when still empty).
void unclaim(const Claim& claim);

// Forks the drive server on a context that has logged on with creds; root
// is the share's smb:// URL, source what the mount table shows
// (//server/share); rundir the session table's folder, where the server
// keeps its state file and socket (handover.h). Returns once the folder
// answers: 0, or 1222 after printing one line to standard error saying why
// the mount failed (no process is left then). In the parent the context
// must be left alone afterwards: it belongs to the server, and freeing it
// would log the server's session off.
//
// The server keeps no descriptor of the caller's (those open when the
// program started, beyond standard input, output and error), names itself
// "tavu-drive", and is not dumpable (see keepsecret). It keeps the folder
// only once confirm() says that its connection is recorded; a run that
// drops the claim first, or dies, leaves no drive.
int32_t start(SMBCCTX* ctx, const std::string& root, const std::string& source, Claim& claim,
              const Credentials& creds, const std::string& rundir, Server* out);

// Tells the server started on the claim that its row is on disk: from now
// on it serves until the drive is disconnected.
void confirm(Claim& claim);

// Detaches a drive's folder at once (the server then ends): 0 or an errno.
int detachfolder(const std::string& folder);

// Makes the process non-dumpable: no other process of the user may read its
// memory (/proc/<pid>/mem, ptrace) or get a core of it. Called before a
// password is read or held; forked drive servers inherit it.
void keepsecret();

// Whether the server runs and its folder is mounted.
bool alive(const Server& server);
// Whether the drive works: alive, and not stopped after refused logons (its
// state file in rundir says so).
bool usable(const Server& server, const std::string& rundir);
// Hands new credentials to a running server: true once it took them.
bool renew(const Server& server, const std::string& rundir, const Credentials& creds);
// Removes the state file and socket a server left in rundir (one that was
// killed leaves them).
void forget(const Server& server, const std::string& rundir);

// Unmounts the folder and waits for the server to end (it closes its files
// first). Files open on the drive: 2401 without force; with force the folder
// is detached at once and the server told to stop, and the wait for it to
// end is bounded (kForceWaitMs): a server that does not answer makes a
// forced disconnect no longer. A dead server's stale mount is detached.
// The folder is removed when empty. Returns 0, 2401, or 2404 when the
// folder won't unmount for another reason (or, with force, won't even
// detach).
int32_t stop(const Server& server, bool force);

}  // namespace tavu::drive

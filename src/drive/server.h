// The drive server's life after the fork (server.cc).
#pragma once

#include <libsmbclient.h>

#include <string>

#include "drive/credentials.h"

namespace tavu::drive {

// The text the server writes to its report pipe once the folder is mounted;
// before it, whatever it or the mount helper printed is the reason of a
// failure.
inline constexpr char kReadyMark[] = "\ntavu-drive-ready\n";

// Mounts the folder and serves it until it is unmounted or the process is
// told to stop; never returns. Standard error is the report pipe until the
// mount is made. creds are those ctx logged on with; the server's state
// file and socket go to rundir (handover.h). confirmfd: the server's end of
// the commit step (commit.h); without the run's word the folder is given up.
[[noreturn]] void serve(SMBCCTX* ctx, const std::string& root, const std::string& source,
                        const std::string& folder, const Credentials& creds,
                        const std::string& rundir, int reportfd, int confirmfd);

}  // namespace tavu::drive

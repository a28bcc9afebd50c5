// The pool's workers as processes forked from the drive server (pool.h).
#pragma once

#include <libsmbclient.h>

#include <string>

#include "drive/pool.h"

namespace tavu::drive {

// Network time-out of every SMB request, in milliseconds; a worker's
// watchdog cuts an operation that makes several requests off at its own
// deadline.
constexpr int kSmbTimeoutMs = 10000;

// A context that logs on as ctx does, with its settings and the credentials
// its auth function gives (asked again at each logon). Null on failure.
SMBCCTX* samelogon(SMBCCTX* ctx);

// Workers forked from this process. Each keeps only its channel (every
// other descriptor it was born with is closed), serves root on a context
// of its own made by samelogon(ctx), and bounds each request with a
// watchdog of its own. Lane 0's first worker takes over ctx itself, the
// connection the connect made, and from then on this process holds no
// connection to the server.
Spawn forkworkers(SMBCCTX* ctx, const std::string& root);

}  // namespace tavu::drive

// The pool's workers as processes forked from the drive server (pool.h).
#pragma once

#include <libsmbclient.h>

#include <string>

#include "drive/credentials.h"
#include "drive/pool.h"
#include "drive/session.h"

namespace tavu::drive {

// Network time-out of every SMB request, in milliseconds: long enough for
// a large request over a slow link. A server that stops answering is
// noticed by the worker's watchdog, which cuts a request once no bytes
// moved for its deadline.
constexpr int kSmbTimeoutMs = 120000;

// A context with the settings of the connect's (port, no anonymous
// fallback), not yet logged on. Null on failure.
SMBCCTX* samesettings(SMBCCTX* ctx);

// Workers forked from this process. Each keeps only its channel (every
// other descriptor it was born with is closed) and serves root through a
// Session (session.h) on a context of its own that logs on with creds, and
// bounds each request with a watchdog of its own. Lane 0's first worker
// takes over ctx itself, the connection the connect made; from then on
// this process holds no connection to the server.
//
// The refused-logon count is the whole drive's: the workers keep it in
// memory they share, and log on one at a time, so that at most
// kMaxRefusals logons are refused in all; report is told when the drive
// stops and starts again.
Spawn forkworkers(SMBCCTX* ctx, const std::string& root, const Credentials& creds,
                  Gate::Report report);

}  // namespace tavu::drive

// The drive server's SMB side: Remote over a libsmbclient context that has
// already logged on. The context asks its auth function again whenever it
// has to make a new connection (after the server was lost).
#pragma once

#include <libsmbclient.h>

#include <memory>
#include <string>

#include "drive/remote.h"

namespace tavu::drive {

// root: smb://server/share[/folder...] with every component percent-encoded.
std::unique_ptr<Remote> smbremote(SMBCCTX* ctx, std::string root);

}  // namespace tavu::drive

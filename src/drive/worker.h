// One worker of the drive server's pool (pool.h): a process with an SMB
// connection of its own that answers the requests of its channel one at a
// time, in order.
//
// Bulk transfers go to the server in pieces sized to what the link carried
// in about kPieceMs (never under kMinPiece, never over the request), so
// that no more than that is ever queued on the link ahead of another
// connection's small request.
//
// A file read in order: after answering a read (of at most kMaxHeld) that
// follows on from the last one of the same file, the worker fetches the
// next piece of the same size (into the window's other half) before it
// looks for another request, so the SMB server sends it while the drive
// hands the last one out. The piece held is given only to the
// read that asks for exactly it with the same generation (the pool changes
// the generation with every change made through the drive); any other
// request drops it. A request that arrives while the piece is on its way
// stops the fetch after the current piece.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "drive/channel.h"
#include "drive/remote.h"

namespace tavu::drive {

constexpr int64_t kPieceMs = 100;
constexpr size_t kMinPiece = 64 << 10;
constexpr size_t kMaxPiece = 1 << 20;
// Reads larger than this are not fetched ahead (nor is such a buffer kept
// between requests).
constexpr size_t kMaxHeld = 1 << 20;

// Runs one remote call; the result of a call the watchdog cut is a
// connection trouble (see server.cc).
using Guard = std::function<int64_t(const std::function<int64_t()>&)>;

// Takes new credentials as a run handed them over (see handover.h).
using Take = std::function<void(const std::string& message)>;

// Answers the requests read from `in` on `out` until `in` ends or `out`
// breaks.
void work(int in, int out, Window window, Remote& remote, const Guard& guard,
          const Take& take = {});

}  // namespace tavu::drive

// The messages between the drive server and its workers (pool.h): one
// request, one answer, over a pair of pipes. Each message is a fixed header
// and then its bytes: the path (and second path of a rename), or the data
// of a write; the answer's bytes are a read's data, a stat, or the entries
// of a listing, each sent as a message of its own before the last one. The
// data of reads and writes that fit the lane's window travel there instead.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tavu::drive {

enum class Op : uint32_t {
  kStat = 1,
  kList,
  kOpen,
  kRead,
  kWrite,
  kTruncate,
  kClose,
  kUnlink,
  kMkdir,
  kRmdir,
  kRename,
  kUtimes,
  kStatvfs,
  kSetReadonly,
  kEntry,        // answer: a batch of a listing's entries (more may follow)
  kCredentials,  // new credentials for the worker's next logons; no answer
};

struct Header {
  Op op = Op::kStat;
  int32_t flags = 0;
  uint64_t fh = 0;
  int64_t offset = 0;
  int64_t result = 0;  // the answer's
  uint64_t size = 0;
  uint32_t mode = 0;
  uint32_t first = 0;   // bytes of the first part (path, data)
  uint32_t second = 0;  // bytes of the second part (a rename's target)
  uint32_t generation = 0;
  uint32_t window = 0;  // bytes of data in the lane's window (not in the channel)
  uint32_t at = 0;      // where in the window they start
};

// Memory that the drive server and one lane's worker both map: a read's
// data comes back through it and a write's goes out through it, so that
// bulk data is copied once, not pushed through the channel (which would
// take two copies and a hand-off for every pipe's worth). It has two
// halves. The side whose turn it is uses it: the worker between taking a
// request and answering it, the server between sending the request and
// having copied the answer out. Beyond that, after answering a read in one
// half the worker may fetch the next piece into the other, until its next
// request: the server puts a request's data in the half of the last read's
// answer, never in the one being filled.
struct Window {
  char* data = nullptr;
  size_t size = 0;
};

// A listing's entries travel in batches of about kEntryBatch bytes, each
// batch a kEntry message: for each entry its name's length (4 bytes), the
// name and its stat.
constexpr size_t kEntryBatch = 64 << 10;
void addentry(std::string* batch, const char* name, const struct stat& st);
// Calls each for every entry of a batch, in order; false for a damaged
// batch (each was called for the whole entries before the damage).
bool eachentry(std::string_view batch,
               const std::function<void(const char* name, const struct stat& st)>& each);

// Writes a header and its parts whole; false when the other side is gone.
bool sendframe(int fd, const Header& h, const void* first, const void* second = nullptr);

// Reads exactly n bytes; false at the end of the stream or on an error.
bool readexact(int fd, void* buf, size_t n);

// Reads a header and then its parts into the strings.
bool recvframe(int fd, Header* h, std::string* first, std::string* second);

}  // namespace tavu::drive

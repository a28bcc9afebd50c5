/*
 * Packs a listing's entries into batches and moves frames over the worker pipes. A batch is, for
 * each entry, a 4-byte name length, the name and a raw struct stat; eachentry checks each length
 * against what remains before copying anything. sendframe gathers the header and up to two parts
 * into one writev and resumes after short writes. recvframe reads the fixed header first and sizes
 * both strings from its counts before reading the parts.
 */
#include "drive/channel.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavu::drive {

void addentry(std::string* batch, const char* name, const struct stat& st) {
  const uint32_t n = static_cast<uint32_t>(std::strlen(name));
  batch->append(reinterpret_cast<const char*>(&n), sizeof n);
  batch->append(name, n);
  batch->append(reinterpret_cast<const char*>(&st), sizeof st);
}

bool eachentry(std::string_view batch,
               const std::function<void(const char* name, const struct stat& st)>& each) {
  std::string name;
  while (!batch.empty()) {
    uint32_t n = 0;
    if (batch.size() < sizeof n) return false;
    std::memcpy(&n, batch.data(), sizeof n);
    batch.remove_prefix(sizeof n);
    struct stat st;
    // Written as a subtraction so a huge n cannot overflow n + sizeof st; e.g. with 150 bytes left
    // and a 144-byte stat, n = 10 fails because 6 < 10.
    if (batch.size() < sizeof st || batch.size() - sizeof st < n) return false;
    name.assign(batch.data(), n);
    // A name holding a NUL would reach each cut short through c_str(), so the batch counts as
    // damaged.
    if (name.find('\0') != std::string::npos) return false;
    std::memcpy(&st, batch.data() + n, sizeof st);
    batch.remove_prefix(n + sizeof st);
    each(name.c_str(), st);
  }
  return true;
}

bool sendframe(int fd, const Header& h, const void* first, const void* second) {
  struct iovec iov[3] = {
      {const_cast<Header*>(&h), sizeof h},
      {const_cast<void*>(first), first ? h.first : 0},
      {const_cast<void*>(second), second ? h.second : 0},
  };
  int at = 0;
  while (at < 3) {
    // Empty parts are skipped: a writev of only zero-length parts returns 0, which the loop would
    // take for a closed pipe.
    if (iov[at].iov_len == 0) {
      ++at;
      continue;
    }
    ssize_t n = writev(fd, iov + at, 3 - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // Steps past every part written whole and trims the first partial one; with the 64-byte header
    // and n = 80, at becomes 1 and the first part resumes 16 bytes in.
    auto left = static_cast<size_t>(n);
    while (at < 3 && left >= iov[at].iov_len) left -= iov[at++].iov_len;
    if (at < 3) {
      iov[at].iov_base = static_cast<char*>(iov[at].iov_base) + left;
      iov[at].iov_len -= left;
    }
  }
  return true;
}

bool readexact(int fd, void* buf, size_t n) {
  char* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t got = ::read(fd, p, n);
    if (got < 0 && errno == EINTR) continue;
    // Zero means the writer closed the pipe before n bytes came.
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool recvframe(int fd, Header* h, std::string* first, std::string* second) {
  if (!readexact(fd, h, sizeof *h)) return false;
  first->resize(h->first);
  second->resize(h->second);
  return readexact(fd, first->data(), h->first) && readexact(fd, second->data(), h->second);
}

}  // namespace tavu::drive

// Drive status listing: which letters are network drives and what they reach.
#include <cstdio>

#include "net/net.h"
#include "platform/os.h"
#include "text/text.h"

namespace tavu {

namespace {

// Remote name of the latest drivetarget query; lives for the whole run.
strslot remoteslot;

constexpr unsigned kFirstQuery = 260;

const char* statusword(int32_t rc) {
  if (rc == kErrorSuccess) return "OK         ";
  if (rc == kErrorConnectionUnavail) return "Unavailable";
  return "Error      ";
}

}  // namespace

bool tabletrouble(int32_t code, bool tell) {
  char text[kPathMax * 4 + 1];
  if (!os().storetrouble(code, text, sizeof text)) return false;
  if (tell) std::fprintf(stderr, "Error: %s\n", text);
  return true;
}

int16_t isdrivespec(const char* text) {
  if (!text || !*text) return 0;
  if (text[1] != ':' || text[2] != '\0') return 0;
  char c = upperch(text[0]);
  return (c >= 'A' && c <= 'Z') ? 1 : 0;
}

char* drivetarget(const char* drive, int32_t* rc) {
  freestr(remoteslot);
  if (!drive || !*drive) return nullptr;
  char device[3] = {upperch(drive[0]), ':', '\0'};
  if (device[0] < 'A' || device[0] > 'Z') return nullptr;

  uint32_t count = kFirstQuery;
  char* buf = newbuf(remoteslot, count, ' ');
  if (!buf) return nullptr;
  *rc = os().getconnection(device, buf, &count);
  if (*rc == kErrorMoreData) {
    freestr(remoteslot);
    buf = newbuf(remoteslot, count, ' ');
    if (buf) *rc = os().getconnection(device, buf, &count);
  }
  if (*rc == kErrorSuccess || *rc == kErrorConnectionUnavail) return remoteslot.get();
  return nullptr;
}

void statusheader() {
  std::printf("Status       Local  Remote Resource                  Network\n");
  for (int i = 0; i < 78; ++i) std::putchar('-');
  std::putchar('\n');
}

int32_t showdrive(const char* drive, int16_t verbose, int32_t* trouble) {
  int32_t rc = kErrorBadDevice;
  if (!drive || !*drive || !isdrivespec(drive)) return rc;
  const char* remote = drivetarget(drive, &rc);
  if (remote) {
    std::printf("%s  %-2.2s     %-32s Microsoft Windows Network\n", statusword(rc), drive, remote);
    return rc;
  }
  if (tabletrouble(rc, false)) {  // not known to be unconnected
    if (trouble && !*trouble) *trouble = rc;
    return rc;
  }
  if (verbose) std::printf("Drive %s is not connected to a network\n", drive);
  return rc;
}

int32_t showall(int32_t* trouble) {
  statusheader();
  int32_t count = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    char drive[3];
    std::snprintf(drive, sizeof drive, "%c:", letter);
    int32_t rc = showdrive(drive, 0, trouble);
    if (rc == kErrorSuccess || rc == kErrorConnectionUnavail) ++count;
  }
  return count;
}

}  // namespace tavu

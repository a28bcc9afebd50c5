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

// The first code of the listing that said the store of connections itself
// could not be read, and what the system said about it; 0 while none did.
int32_t troublecode = 0;
char troubletext[kPathMax * 4 + 1];

// Notes a query's code when it means the listing can't be trusted.
bool notetrouble(int32_t rc) {
  char text[sizeof troubletext];
  if (!os().storetrouble(rc, text, sizeof text)) return false;
  if (!troublecode) {
    troublecode = rc;
    strcopyn(troubletext, text, static_cast<int>(sizeof troubletext) - 1);
  }
  return true;
}

}  // namespace

bool tabletrouble(int32_t code, bool tell) {
  char text[sizeof troubletext];
  if (!os().storetrouble(code, text, sizeof text)) return false;
  if (tell) std::fprintf(stderr, "Error: %s\n", text);
  return true;
}

namespace {

const char* statusword(int32_t rc) {
  if (rc == kErrorSuccess) return "OK         ";
  if (rc == kErrorConnectionUnavail) return "Unavailable";
  return "Error      ";
}

}  // namespace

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

int32_t showdrive(const char* drive, int16_t verbose) {
  int32_t rc = kErrorBadDevice;
  if (!drive || !*drive || !isdrivespec(drive)) return rc;
  const char* remote = drivetarget(drive, &rc);
  if (remote) {
    std::printf("%s  %-2.2s     %-32s Microsoft Windows Network\n", statusword(rc), drive, remote);
    return rc;
  }
  if (notetrouble(rc)) return rc;  // not known to be unconnected
  if (verbose) std::printf("Drive %s is not connected to a network\n", drive);
  return rc;
}

int32_t statustrouble() {
  int32_t code = troublecode;
  if (code) std::fprintf(stderr, "Error: %s\n", troubletext);
  troublecode = 0;
  return code;
}

int32_t showall() {
  statusheader();
  int32_t count = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    char drive[3];
    std::snprintf(drive, sizeof drive, "%c:", letter);
    int32_t rc = showdrive(drive, 0);
    if (rc == kErrorSuccess || rc == kErrorConnectionUnavail) ++count;
  }
  return count;
}

}  // namespace tavu

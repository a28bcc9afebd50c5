// Disconnecting one drive or every drive, asking before forcing open files.
#include <cstdio>

#include "console/console.h"
#include "net/net.h"
#include "platform/os.h"
#include "text/text.h"

namespace tavu {

namespace {

bool busy(int32_t rc) { return rc == kErrorOpenFiles || rc == kErrorDeviceInUse; }

}  // namespace

namespace {

// unmapdrive's work; *declined tells that the drive stayed busy because the
// user answered the question with anything but yes (after a forced attempt
// that failed, the drive stays busy whatever the answer: no choice of the
// user's).
int32_t cancelasking(const char* drive, int16_t persistent, int16_t force, bool* declined) {
  *declined = false;
  if (!drive || !*drive) return kErrorBadDevice;
  while (*drive == ' ' || *drive == '\t') ++drive;
  char device[3] = {drive[0], ':', '\0'};
  // Persistent connections stay remembered; otherwise the profile forgets
  // the drive as well.
  uint32_t flags = persistent ? 0 : kConnectUpdateProfile;

  int32_t rc = os().cancelconnection(device, flags, force ? 1 : 0);
  if (!busy(rc)) return rc;

  std::printf("There are open files and/or incomplete directory searches connection %c:\n",
              device[0]);
  std::printf("Is it OK to continue disconnecting and force them closed? (Y/N) [N]:");
  std::fflush(stdout);
  int key = waitkey(nullptr);
  if (key >= 0 && key <= 255 && lowerch(static_cast<char>(key)) == 'y')
    rc = os().cancelconnection(device, flags, 1);
  else
    *declined = !force;
  std::printf("\n");
  return rc;
}

// Answers of a letter that holds no connection to disconnect.
bool nothingthere(int32_t rc) { return rc == kErrorNotConnected || rc == kErrorBadDevice; }

}  // namespace

int32_t unmapdrive(const char* drive, int16_t persistent, int16_t force) {
  bool declined = false;
  return cancelasking(drive, persistent, force, &declined);
}

int32_t unmapall(int16_t quiet, int16_t persistent, int16_t force, int32_t* failed) {
  int32_t count = 0;
  if (failed) *failed = kErrorSuccess;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    char drive[3];
    std::snprintf(drive, sizeof drive, "%c:", letter);
    bool declined = false;
    int32_t rc = cancelasking(drive, persistent, force, &declined);
    if (rc == kErrorSuccess) {
      if (!quiet) std::printf("Drive %c: was disconnected successfully\n", letter);
      ++count;
      continue;
    }
    if (nothingthere(rc)) continue;
    if (busy(rc)) {
      if (!quiet) std::printf("Error: drive %c: is busy and cannot be disconnected\n", letter);
      // A drive the user chose to keep is no failure.
      if (declined) continue;
    } else if (!quiet) {
      std::printf("Error: drive %c: could not be disconnected: (%li) %s\n", letter,
                  static_cast<long>(rc), neterrtext(rc, 0));
    }
    if (failed && *failed == kErrorSuccess) *failed = rc;
    // The store of connections itself failed: no other letter can do better.
    if (tabletrouble(rc, true)) break;
  }
  return count == 0 ? kErrorNotConnected : kErrorSuccess;
}

}  // namespace tavu

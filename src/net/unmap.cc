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

int32_t unmapdrive(const char* drive, int16_t persistent, int16_t force) {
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
  std::printf("\n");
  return rc;
}

int32_t unmapall(int16_t quiet, int16_t persistent, int16_t force) {
  int32_t count = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    char drive[3];
    std::snprintf(drive, sizeof drive, "%c:", letter);
    int32_t rc = unmapdrive(drive, persistent, force);
    if (rc == kErrorSuccess) {
      if (!quiet) std::printf("Drive %c: was disconnected successfully\n", letter);
      ++count;
    } else if (busy(rc)) {
      if (!quiet) std::printf("Error: drive %c: is busy and cannot be disconnected\n", letter);
    }
  }
  return count == 0 ? kErrorNotConnected : kErrorSuccess;
}

}  // namespace tavu

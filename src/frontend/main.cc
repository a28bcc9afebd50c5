#include "frontend/runsettings.h"
#include "platform/os.h"
#ifndef _WIN32
#include "drive/drive.h"
#endif

int main(int argc, char** argv) {
#ifndef _WIN32
  // Before any password is read or held (one may be among the arguments).
  tavu::drive::keepsecret();
#endif
  int32_t code = tavu::tavumain(argc, argv);
  return tavu::os().exitstatus(code);
}

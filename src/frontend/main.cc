#include "frontend/runsettings.h"
#include "platform/os.h"

int main(int argc, char** argv) {
  // Before any password is read or held (one may be among the arguments).
  tavu::os().keepsecret();
  int32_t code = tavu::tavumain(argc, argv);
  return tavu::os().exitstatus(code);
}

#include "frontend/runsettings.h"
#include "platform/os.h"

int main(int argc, char** argv) {
  int32_t code = tavu::tavumain(argc, argv);
  return tavu::os().exitstatus(code);
}

#include "console/console.h"

#include "platform/os.h"

namespace tavu {

// Placeholder until the console layer lands.
void clearscreen() {}
int16_t screenrows() { return 0; }
void setcolour(uint16_t attribute) { os().consetattr(attribute); }
int cursorcol() { return 0; }
int cursorrow() { return 0; }
void cursorto(int, int) {}
int waitkey(const char*) { return 27; }
int promptkey(const char* prompt, int, int) { return waitkey(prompt); }
int readkey() { return 27; }

}  // namespace tavu

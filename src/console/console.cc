#include "console/console.h"

#include "platform/os.h"

namespace tavu {

namespace {

constexpr unsigned kKeyPollMs = 50;

// A key read that can never be answered (no keyboard at all, or the terminal
// went away) counts as Esc: every prompt then ends the way the user would end
// it, instead of waiting forever.
int keyorEsc(int key) { return key < 0 ? kKeyEsc : key; }

}  // namespace

void clearscreen() {
  ConsoleInfo info;
  if (!os().coninfo(&info)) return;
  os().conclear(info.attribute);
}

int16_t screenrows() {
  ConsoleInfo info;
  if (!os().coninfo(&info)) return 0;
  int rows = info.winbottom - info.wintop + 1;
  return static_cast<int16_t>(rows > 0 ? rows : 0);
}

void setcolour(uint16_t attribute) { os().consetattr(attribute); }

int cursorcol() {
  ConsoleInfo info;
  if (!os().coninfo(&info)) return 0;
  return info.cursorx + 1;
}

int cursorrow() {
  ConsoleInfo info;
  if (!os().coninfo(&info)) return 0;
  return info.cursory + 1;
}

void cursorto(int col, int row) {
  if (col < 1) col = 1;
  if (row < 1) row = 1;
  os().concursorto(col - 1, row - 1);
}

void dropkeys() {
  // A read that reports that no key can come ends the discarding (it would
  // never stop otherwise).
  while (os().conkbhit()) {
    if (os().congetch() < 0) break;
  }
}

int waitkey(const char* prompt) {
  dropkeys();  // keys typed before the prompt shows don't answer it
  if (prompt && *prompt) os().conwrite(prompt);
  while (!os().conkbhit()) os().sleepms(kKeyPollMs);
  os().conwrite("\n");
  return keyorEsc(os().congetch());
}

int promptkey(const char* prompt, int, int) { return waitkey(prompt); }

int readkey() { return keyorEsc(os().congetch()); }

}  // namespace tavu

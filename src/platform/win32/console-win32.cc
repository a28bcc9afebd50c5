// The Windows console: the screen buffer of standard output, and the keyboard
// and text output of the console itself (CONIN$ / CONOUT$) through the
// runtime library's console functions.
#include <windows.h>
#include <conio.h>

#include "platform/backend.h"

namespace tavu::win32 {

namespace {

HANDLE stdouthandle() {
  HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

// Whether the process has a console keyboard to read from. The runtime's
// key functions read the console input (not standard input), and without
// one a key read would never return.
bool haveconsoleinput() {
  HANDLE h = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  bool ok = GetConsoleMode(h, &mode) != 0;
  CloseHandle(h);
  return ok;
}

SHORT clampcoord(int v) {
  if (v < 0) return 0;
  if (v > 0x7fff) return 0x7fff;
  return static_cast<SHORT>(v);
}

}  // namespace

bool coninfo(ConsoleInfo* info) {
  HANDLE h = stdouthandle();
  CONSOLE_SCREEN_BUFFER_INFO csbi;
  if (!info || !h || !GetConsoleScreenBufferInfo(h, &csbi)) return false;
  info->bufwidth = csbi.dwSize.X;
  info->bufheight = csbi.dwSize.Y;
  info->wintop = csbi.srWindow.Top;
  info->winbottom = csbi.srWindow.Bottom;
  info->cursorx = csbi.dwCursorPosition.X;
  info->cursory = csbi.dwCursorPosition.Y;
  info->attribute = csbi.wAttributes;
  return true;
}

void conclear(uint16_t attribute) {
  HANDLE h = stdouthandle();
  CONSOLE_SCREEN_BUFFER_INFO csbi;
  if (!h || !GetConsoleScreenBufferInfo(h, &csbi)) return;
  DWORD cells = static_cast<DWORD>(csbi.dwSize.X) * static_cast<DWORD>(csbi.dwSize.Y);
  COORD home = {0, 0};
  DWORD done = 0;
  FillConsoleOutputCharacterA(h, ' ', cells, home, &done);
  FillConsoleOutputAttribute(h, attribute, cells, home, &done);
  SetConsoleCursorPosition(h, home);
}

void consetattr(uint16_t attribute) {
  HANDLE h = stdouthandle();
  if (h) SetConsoleTextAttribute(h, attribute);
}

void concursorto(int x, int y) {
  HANDLE h = stdouthandle();
  if (!h) return;
  COORD at = {clampcoord(x), clampcoord(y)};
  SetConsoleCursorPosition(h, at);
}

// Without a console keyboard no key can ever come: report one as waiting so
// that a waiting loop goes on to congetch, which answers -1.
int conkbhit() {
  if (!haveconsoleinput()) return 1;
  return _kbhit() ? 1 : 0;
}

int congetch() {
  if (!haveconsoleinput()) return -1;
  int c = _getch();
  return c < 0 ? -1 : (c & 0xff);
}

bool conhaskeys() { return haveconsoleinput(); }

// The console delivers Ctrl-C as a key while processed input is off. The
// runtime's key read turns it off for the read itself; keeping it off for
// the whole prompt also covers a Ctrl-C that comes between two reads.
void conbreakkey(bool on) {
  static DWORD saved = 0;
  static bool changed = false;
  if (on == changed) return;
  HANDLE h = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  if (on) {
    changed = GetConsoleMode(h, &saved) && SetConsoleMode(h, saved & ~ENABLE_PROCESSED_INPUT);
  } else {
    SetConsoleMode(h, saved);
    changed = false;
  }
  CloseHandle(h);
}

void conwrite(const char* text) {
  if (text && *text) _cprintf("%s", text);
}

}  // namespace tavu::win32

// The terminal as Tavu's console.
//
// Screen: standard output, when it is a terminal. Colours, clearing and
// cursor moves are ANSI escape sequences written through stdio (so they stay
// in order with the program's text), and only when standard output is a
// terminal: redirected output never carries escape codes. The screen buffer
// is the window; the cursor position is asked of the terminal (DSR).
//
// Keyboard: the controlling terminal (/dev/tty), switched to unechoed,
// unbuffered input on first use and restored at exit and on the signals
// that end the process. Bytes are turned into the console's key codes:
// ordinary keys give one code, cursor keys the prefix 224 and their scan
// code, F1 to F10 the prefix 0 and their scan code.
//
// While a password is read, Ctrl-C comes as the key 3 (conbreakkey).
//
// Without a controlling terminal there is no keyboard: conkbhit reports a
// read as ready and congetch answers -1, so that no wait can hang. Console
// text then goes to standard error.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/posix/posix.h"

namespace tavu::posix {

namespace {

constexpr int kEscWaitMs = 30;   // bytes after Esc sooner than this belong to it
constexpr int kReportWaitMs = 500;  // longest wait for the cursor report
constexpr int kByteCapacity = 256;
constexpr int kKeyCapacity = 256;

// The one terminal of the process. It is process-wide by nature: the exit
// and signal handlers must find the saved settings to put them back.
struct Terminal {
  bool opened = false;   // open() tried
  int fd = -1;           // /dev/tty, or -1 when there is none
  volatile sig_atomic_t raw = 0;  // settings changed; saved holds the old ones
  struct termios saved {};
  bool breakkey = false; // Ctrl-C is a key (3), not a signal
  bool dead = false;     // read end or error: no key will come any more
  bool noreport = false; // the terminal didn't answer a cursor report
  volatile sig_atomic_t attribute = 7;

  unsigned char bytes[kByteCapacity] = {};  // read, not yet decoded
  int nbytes = 0;
  int keys[kKeyCapacity] = {};  // decoded key codes, a ring
  int keyfirst = 0;
  int keycount = 0;

  bool wantreport = false;  // a cursor report is awaited
  bool havereport = false;
  int reportrow = 0;  // 1-based, as the terminal sends them
  int reportcol = 0;
};

Terminal term;

bool stdoutisterminal() { return isatty(STDOUT_FILENO) == 1; }

void writeall(int fd, const char* text, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, text, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text += w;
    n -= static_cast<size_t>(w);
  }
}

// The SGR sequence for a console attribute: foreground bits 0-3 and
// background bits 4-7, each 1 blue, 2 green, 4 red, 8 intensity. ANSI
// numbers its colours the other way round (1 red, 2 green, 4 blue).
// Attribute 7, the normal text colour, is the terminal's own normal.
void sgr(uint16_t attribute, char* out, size_t size) {
  if (attribute == 7) {
    std::snprintf(out, size, "\x1b[0m");
    return;
  }
  auto ansi = [](unsigned c) { return ((c & 1) << 2) | (c & 2) | ((c & 4) >> 2); };
  unsigned fg = attribute & 0x0f;
  unsigned bg = (attribute >> 4) & 0x0f;
  std::snprintf(out, size, "\x1b[0;%u;%um", ((fg & 8) ? 90 : 30) + ansi(fg),
                ((bg & 8) ? 100 : 40) + ansi(bg));
}

// ---------------------------------------------------------------- restoring

void restoreterminal() {
  if (term.raw) {
    tcsetattr(term.fd, TCSANOW, &term.saved);
    term.raw = 0;
  }
}

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Puts the terminal back, then lets the signal do what it would have done.
void onsignal(int sig) {
  int saved = errno;
  restoreterminal();
  if (term.attribute != 7 && isatty(STDOUT_FILENO) == 1) {
    static const char kNormal[] = "\x1b[0m";
    ssize_t w = write(STDOUT_FILENO, kNormal, sizeof kNormal - 1);
    (void)w;
  }
  signal(sig, SIG_DFL);
  raise(sig);
  errno = saved;
}

void installrestorers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::atexit(restoreterminal);
  for (int sig : kSignals) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0) continue;
    // A signal the caller chose to ignore (nohup) or to handle stays theirs.
    if (old.sa_handler != SIG_DFL) continue;
    struct sigaction act {};
    act.sa_handler = onsignal;
    sigemptyset(&act.sa_mask);
    sigaction(sig, &act, nullptr);
  }
}

// ---------------------------------------------------------------- keyboard

// Opens the controlling terminal once; false when the process has none.
bool opentty() {
  if (!term.opened) {
    term.opened = true;
    term.fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  }
  return term.fd >= 0;
}

// Unechoed byte-at-a-time input over the saved settings; Ctrl-C stays the
// signal unless it is to be read as a key.
bool setraw() {
  struct termios t = term.saved;
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  if (term.breakkey) t.c_lflag &= ~static_cast<tcflag_t>(ISIG);
  t.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);  // Enter stays 13
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return tcsetattr(term.fd, TCSANOW, &t) == 0;
}

// The keyboard, switched to unechoed byte-at-a-time input on first use.
// false when there is no terminal.
bool keyboard() {
  if (!opentty()) return false;
  if (term.raw) return true;
  struct termios t;
  if (tcgetattr(term.fd, &t) != 0) return true;
  term.saved = t;
  installrestorers();
  term.raw = 1;
  if (!setraw()) term.raw = 0;
  return true;
}

// Reads what the terminal has, waiting up to ms (-1: no limit) for it.
// false when nothing came.
bool fill(int ms) {
  if (term.dead || term.nbytes == kByteCapacity) return false;
  struct pollfd p = {term.fd, POLLIN, 0};
  int n = poll(&p, 1, ms);
  if (n <= 0) return false;  // time-out, or a signal: the caller looks again
  ssize_t r = read(term.fd, term.bytes + term.nbytes, static_cast<size_t>(kByteCapacity - term.nbytes));
  if (r > 0) {
    term.nbytes += static_cast<int>(r);
    return true;
  }
  if (r == 0 || (errno != EAGAIN && errno != EINTR)) term.dead = true;
  return false;
}

// What was typed may be a password: bytes and keys leave no copy behind.
void dropbytes(int n) {
  std::memmove(term.bytes, term.bytes + n, static_cast<size_t>(term.nbytes - n));
  term.nbytes -= n;
  std::memset(term.bytes + term.nbytes, 0, static_cast<size_t>(n));
}

// Keys typed beyond the queue's room are lost, as on a full keyboard buffer.
void pushkey(int code) {
  if (term.keycount == kKeyCapacity) return;
  term.keys[(term.keyfirst + term.keycount) % kKeyCapacity] = code;
  ++term.keycount;
}

int popkey() {
  int code = term.keys[term.keyfirst];
  term.keys[term.keyfirst] = 0;
  term.keyfirst = (term.keyfirst + 1) % kKeyCapacity;
  --term.keycount;
  return code;
}

void pushextended(int prefix, int scan) {
  pushkey(prefix);
  pushkey(scan);
}

// Keys named by the last byte of "ESC [ ..." or "ESC O ...".
void finalkey(unsigned char final) {
  switch (final) {
    case 'A': pushextended(224, 72); break;  // Up
    case 'B': pushextended(224, 80); break;  // Down
    case 'C': pushextended(224, 77); break;  // Right
    case 'D': pushextended(224, 75); break;  // Left
    case 'H': pushextended(224, 71); break;  // Home
    case 'F': pushextended(224, 79); break;  // End
    case 'P': pushextended(0, 59); break;    // F1
    case 'Q': pushextended(0, 60); break;    // F2
    case 'R': pushextended(0, 61); break;    // F3
    case 'S': pushextended(0, 62); break;    // F4
    default: break;                           // not a key Tavu knows
  }
}

// Keys of the form "ESC [ n ~".
void tildekey(int n) {
  switch (n) {
    case 1: case 7: pushextended(224, 71); break;  // Home
    case 4: case 8: pushextended(224, 79); break;  // End
    case 5: pushextended(224, 73); break;           // Page Up
    case 6: pushextended(224, 81); break;           // Page Down
    case 2: pushextended(224, 82); break;           // Insert
    case 3: pushextended(224, 83); break;           // Delete
    case 11: case 12: case 13: case 14: case 15:    // F1 to F5
      pushextended(0, 59 + n - 11);
      break;
    case 17: case 18: case 19: case 20: case 21:    // F6 to F10
      pushextended(0, 64 + n - 17);
      break;
    default: break;
  }
}

// Length of the escape sequence at the start of the bytes: 0 while it is
// incomplete, -1 when the Esc doesn't start one (Esc on its own, or Esc and
// then another key).
int sequencelength() {
  if (term.nbytes < 2) return 0;
  unsigned char kind = term.bytes[1];
  if (kind == 'O') return term.nbytes < 3 ? 0 : 3;
  if (kind != '[') return -1;
  for (int k = 2; k < term.nbytes; ++k) {
    unsigned char c = term.bytes[k];
    if (c >= 0x40 && c <= 0x7e) {
      // The Linux console's F1 to F5 are "ESC [ [ A" to "ESC [ [ E".
      if (c == '[' && k == 2) return term.nbytes < 4 ? 0 : 4;
      return k + 1;
    }
    if (c < 0x20 || c > 0x3f) return -1;  // not a sequence after all
  }
  return 0;
}

// Turns one complete sequence of len bytes into key codes (or a cursor report).
void decodesequence(int len) {
  const unsigned char* s = term.bytes;
  unsigned char final = s[len - 1];
  if (s[1] == 'O') {
    finalkey(final);
    return;
  }
  if (len == 4 && s[2] == '[') {
    if (final >= 'A' && final <= 'E') pushextended(0, 59 + (final - 'A'));
    return;
  }
  // Parameters: up to two numbers separated by ';'.
  int params[2] = {0, 0};
  int count = 0;
  bool any = false;
  for (int k = 2; k < len - 1; ++k) {
    unsigned char c = s[k];
    if (c >= '0' && c <= '9') {
      if (count < 2 && params[count] < 10000) params[count] = params[count] * 10 + (c - '0');
      any = true;
    } else if (c == ';') {
      ++count;
    }
  }
  if (final == 'R' && term.wantreport && count == 1) {
    term.reportrow = params[0];
    term.reportcol = params[1];
    term.havereport = true;
    term.wantreport = false;
    return;
  }
  if (final == '~') {
    if (any) tildekey(params[0]);
    return;
  }
  finalkey(final);
}

// Decodes the bytes read so far into key codes. An Esc waits a moment for
// the rest of its sequence: one that stays alone is the Esc key.
void decode() {
  while (term.nbytes > 0) {
    unsigned char c = term.bytes[0];
    if (c != 27) {
      pushkey(c == 127 ? 8 : c);  // the Backspace key gives 8 on the console
      dropbytes(1);
      continue;
    }
    int len = sequencelength();
    while (len == 0 && term.nbytes < kByteCapacity && fill(kEscWaitMs)) len = sequencelength();
    if (len <= 0) {
      pushkey(27);
      dropbytes(1);
      continue;
    }
    decodesequence(len);
    dropbytes(len);
  }
}

// The cursor position as the terminal reports it (0-based); false when it
// can't be asked or doesn't answer. A terminal that once stays silent isn't
// asked again.
bool cursorreport(int* x, int* y) {
  if (term.noreport || !keyboard() || term.dead) return false;
  // Only the terminal that shows standard output can say where its cursor
  // is: standard output must be the controlling terminal.
  if (tcgetpgrp(STDOUT_FILENO) == -1) return false;
  std::fflush(stdout);
  term.havereport = false;
  term.wantreport = true;
  static const char kAsk[] = "\x1b[6n";
  writeall(term.fd, kAsk, sizeof kAsk - 1);

  struct timespec begin;
  clock_gettime(CLOCK_MONOTONIC, &begin);
  while (!term.havereport && !term.dead) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long elapsed = (now.tv_sec - begin.tv_sec) * 1000L + (now.tv_nsec - begin.tv_nsec) / 1000000L;
    if (elapsed >= kReportWaitMs) break;
    if (fill(static_cast<int>(kReportWaitMs - elapsed))) decode();
  }
  term.wantreport = false;
  if (!term.havereport) {
    term.noreport = !term.dead;
    return false;
  }
  *x = term.reportcol > 0 ? term.reportcol - 1 : 0;
  *y = term.reportrow > 0 ? term.reportrow - 1 : 0;
  return true;
}

}  // namespace

// ------------------------------------------------------------------ screen

bool coninfo(ConsoleInfo* info) {
  if (!info || !stdoutisterminal()) return false;
  struct winsize ws {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0) return false;
  info->bufwidth = ws.ws_col;
  info->bufheight = ws.ws_row;
  info->wintop = 0;
  info->winbottom = ws.ws_row - 1;
  info->attribute = static_cast<uint16_t>(term.attribute);
  int x = 0, y = 0;
  if (!cursorreport(&x, &y)) {
    // No answer: the line after a prompt is the last row of a full window.
    x = 0;
    y = ws.ws_row > 0 ? ws.ws_row - 1 : 0;
  }
  info->cursorx = x;
  info->cursory = y;
  return true;
}

void conclear(uint16_t attribute) {
  if (!stdoutisterminal()) return;
  char seq[32];
  sgr(attribute, seq, sizeof seq);
  std::fputs(seq, stdout);
  std::fputs("\x1b[H\x1b[2J", stdout);
  // Text written from now on keeps the attribute set last.
  if (attribute != term.attribute) {
    sgr(static_cast<uint16_t>(term.attribute), seq, sizeof seq);
    std::fputs(seq, stdout);
  }
}

void consetattr(uint16_t attribute) {
  term.attribute = attribute;
  if (!stdoutisterminal()) return;
  char seq[32];
  sgr(attribute, seq, sizeof seq);
  std::fputs(seq, stdout);
}

void concursorto(int x, int y) {
  if (!stdoutisterminal()) return;
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  if (x > 9998) x = 9998;
  if (y > 9998) y = 9998;
  std::printf("\x1b[%d;%dH", y + 1, x + 1);
}

// ---------------------------------------------------------------- keyboard

int conkbhit() {
  std::fflush(stdout);
  if (!keyboard()) return 1;
  if (term.keycount == 0 && !term.dead) {
    fill(0);
    decode();
  }
  return term.keycount > 0 || term.dead ? 1 : 0;
}

int congetch() {
  std::fflush(stdout);
  if (!keyboard()) return -1;
  while (term.keycount == 0) {
    if (term.dead) return -1;
    if (fill(-1)) decode();
  }
  return popkey();
}

bool conhaskeys() { return opentty(); }

void conbreakkey(bool on) {
  term.breakkey = on;
  if (on) keyboard();
  if (term.raw) setraw();
}

void conwrite(const char* text) {
  if (!text || !*text) return;
  std::fflush(stdout);
  if (opentty()) {
    writeall(term.fd, text, std::strlen(text));
  } else {
    std::fputs(text, stderr);
    std::fflush(stderr);
  }
}

}  // namespace tavu::posix

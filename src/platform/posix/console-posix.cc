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
// that end the process. Bytes are turned into the console's key codes by
// decodekey (keydecode-posix.h).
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

#include "platform/backend.h"
#include "platform/posix/base/file-posix.h"
#include "platform/posix/keydecode-posix.h"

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

// Decodes the bytes read so far into key codes. An Esc waits a moment for
// the rest of its sequence: one that stays alone is the Esc key.
void decode() {
  while (term.nbytes > 0) {
    size_t n = static_cast<size_t>(term.nbytes);
    DecodedKey key = decodekey(term.bytes, n, false, term.wantreport);
    while (key.used == 0) {
      bool more = term.nbytes < kByteCapacity && fill(kEscWaitMs);
      n = static_cast<size_t>(term.nbytes);
      key = decodekey(term.bytes, n, !more, term.wantreport);
    }
    if (key.report) {
      term.reportrow = key.row;
      term.reportcol = key.col;
      term.havereport = true;
      term.wantreport = false;
    }
    for (int i = 0; i < key.count; ++i) pushkey(key.codes[i]);
    dropbytes(static_cast<int>(key.used));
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
  writeall(term.fd, {kAsk, sizeof kAsk - 1});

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
    writeall(term.fd, text);
  } else {
    std::fputs(text, stderr);
    std::fflush(stderr);
  }
}

}  // namespace tavu::posix

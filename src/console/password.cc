#include "console/password.h"

#include "console/console.h"
#include "platform/os.h"
#include "platform/platform.h"
#include "text/text.h"

namespace tavu {

namespace {

constexpr int kKeyCtrlC = 3;
constexpr int kKeyBackspace = 8;
constexpr int kKeyLineFeed = 10;
constexpr int kKeyEnter = 13;
constexpr int kKeyDelete = 127;  // Ctrl-Backspace on the Windows console

// A terminal sends text as UTF-8: Backspace takes back a whole character,
// and a cursor key's prefix 224 is told from a text byte by what follows.
// The Windows console gives one code per character (kConsoleUtf8).

// The text typed so far. Characters beyond the buffer's room are only
// counted, so that Backspace can take them back.
class Field {
 public:
  Field(char* buf, size_t size) : buf_(buf), size_(size) { memclear(buf_, size_); }

  void add(int c) {
    if (len_ + 1 < size_)
      buf_[len_++] = static_cast<char>(c);
    else
      ++over_;
  }

  void erase() {
    if (over_ > 0) {
      --over_;
      return;
    }
    while (len_ > 0) {
      unsigned char c = static_cast<unsigned char>(buf_[--len_]);
      buf_[len_] = '\0';
      if (!kConsoleUtf8 || (c & 0xC0) != 0x80) break;  // a lead byte ends the character
    }
  }

  PasswordRead finish(PasswordRead how) {
    if (how == PasswordRead::kOk && over_ > 0) how = PasswordRead::kTooLong;
    if (how != PasswordRead::kOk) memclear(buf_, size_);
    return how;
  }

 private:
  char* buf_;
  size_t size_;
  size_t len_ = 0;
  size_t over_ = 0;
};

// Ctrl-C is a key while the prompt is up, whichever way the prompt ends.
class BreakAsKey {
 public:
  BreakAsKey() { os().conbreakkey(true); }
  ~BreakAsKey() { os().conbreakkey(false); }
  BreakAsKey(const BreakAsKey&) = delete;
  BreakAsKey& operator=(const BreakAsKey&) = delete;
};

PasswordRead fromconsole(const char* prompt, Field& field) {
  BreakAsKey breakaskey;
  dropkeys();  // keys typed before the prompt shows are not part of it
  os().conwrite(prompt);
  PasswordRead how = PasswordRead::kCancelled;
  for (;;) {
    int key = readkey();
    if (key == kKeyEsc || key == kKeyCtrlC) break;
    if (key == kKeyEnter || key == kKeyLineFeed) {
      how = PasswordRead::kOk;
      break;
    }
    if (key == 0 || key == kKeyExtended) {
      // A function or cursor key: its scan code follows at once. On a
      // terminal 224 is also a UTF-8 lead byte, followed by bytes of 128
      // and up; nothing waiting means a character too.
      if (!os().conkbhit()) {
        if (key) field.add(key);
        continue;
      }
      int next = readkey();
      if (key && kConsoleUtf8 && next >= 0x80) {
        field.add(key);
        field.add(next);
      }
      continue;
    }
    if (key == kKeyBackspace || key == kKeyDelete) {
      field.erase();
    } else if (key >= ' ') {
      field.add(key);
    }
  }
  os().conwrite("\n");
  return field.finish(how);
}

PasswordRead fromstdin(Field& field) {
  if (!os().stdinpiped()) return field.finish(PasswordRead::kNoInput);
  int c = os().stdinbyte();
  if (c < 0) return field.finish(PasswordRead::kNoInput);
  // A CR is held back until the next byte shows it is not the line's end.
  bool cr = false;
  for (; c >= 0 && c != '\n'; c = os().stdinbyte()) {
    if (cr) field.add('\r');
    cr = c == '\r';
    if (!cr) field.add(c);
  }
  return field.finish(PasswordRead::kOk);
}

}  // namespace

PasswordRead askpassword(const char* prompt, char* buf, size_t size) {
  Field field(buf, size);
  if (os().conhaskeys()) return fromconsole(prompt, field);
  return fromstdin(field);
}

}  // namespace tavu

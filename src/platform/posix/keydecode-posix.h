// Terminal input bytes turned into the console's key codes: ordinary keys
// give one code (the Backspace key's 127 gives 8), cursor and editing keys
// the prefix 224 and their scan code, F1 to F10 the prefix 0 and their scan
// code. The escape sequences of xterm-like terminals and of the Linux console
// are understood; sequences of keys Tavu doesn't know give no code.
//
// Pure: no terminal is touched, so every sequence can be tested as bytes.
#pragma once

#include <cstddef>

namespace tavu::posix {

// What one step of decoding found.
struct DecodedKey {
  size_t used = 0;     // bytes taken from the input; 0: wait for more
  int codes[2] = {};   // the key codes, in order
  int count = 0;       // how many of codes are set (0 to 2)
  bool report = false; // a cursor position report ("ESC [ row ; col R")
  int row = 0;         // 1-based, as the terminal sends them
  int col = 0;
};

// Decodes the key at the start of bytes[0, n), n > 0. An Esc whose sequence
// may still be arriving gives used 0 while more bytes can come (complete
// false); with complete true an unfinished sequence is the Esc key alone.
// wantreport: a cursor position report is awaited, so "ESC [ r ; c R" is
// one (otherwise it is the F3 key of some terminals).
DecodedKey decodekey(const unsigned char* bytes, size_t n, bool complete, bool wantreport);

}  // namespace tavu::posix

#include "platform/posix/keydecode-posix.h"

namespace tavu::posix {
namespace {

constexpr int kEsc = 27;

void give(DecodedKey* key, int prefix, int scan) {
  key->codes[0] = prefix;
  key->codes[1] = scan;
  key->count = 2;
}

// Keys named by the last byte of "ESC [ ..." or "ESC O ...".
void finalkey(unsigned char final, DecodedKey* key) {
  switch (final) {
    case 'A': give(key, 224, 72); break;  // Up
    case 'B': give(key, 224, 80); break;  // Down
    case 'C': give(key, 224, 77); break;  // Right
    case 'D': give(key, 224, 75); break;  // Left
    case 'H': give(key, 224, 71); break;  // Home
    case 'F': give(key, 224, 79); break;  // End
    case 'P': give(key, 0, 59); break;    // F1
    case 'Q': give(key, 0, 60); break;    // F2
    case 'R': give(key, 0, 61); break;    // F3
    case 'S': give(key, 0, 62); break;    // F4
    default: break;                       // not a key Tavu knows
  }
}

// Keys of the form "ESC [ n ~".
void tildekey(int n, DecodedKey* key) {
  switch (n) {
    case 1: case 7: give(key, 224, 71); break;  // Home
    case 4: case 8: give(key, 224, 79); break;  // End
    case 5: give(key, 224, 73); break;           // Page Up
    case 6: give(key, 224, 81); break;           // Page Down
    case 2: give(key, 224, 82); break;           // Insert
    case 3: give(key, 224, 83); break;           // Delete
    case 11: case 12: case 13: case 14: case 15:  // F1 to F5
      give(key, 0, 59 + n - 11);
      break;
    case 17: case 18: case 19: case 20: case 21:  // F6 to F10
      give(key, 0, 64 + n - 17);
      break;
    default: break;
  }
}

// Length of the escape sequence at the start of the bytes: 0 while it is
// incomplete, -1 when the Esc doesn't start one (Esc on its own, or Esc and
// then another key).
long sequencelength(const unsigned char* s, size_t n) {
  if (n < 2) return 0;
  unsigned char kind = s[1];
  if (kind == 'O') return n < 3 ? 0 : 3;
  if (kind != '[') return -1;
  for (size_t k = 2; k < n; ++k) {
    unsigned char c = s[k];
    if (c >= 0x40 && c <= 0x7e) {
      // The Linux console's F1 to F5 are "ESC [ [ A" to "ESC [ [ E".
      if (c == '[' && k == 2) return n < 4 ? 0 : 4;
      return static_cast<long>(k + 1);
    }
    if (c < 0x20 || c > 0x3f) return -1;  // not a sequence after all
  }
  return 0;
}

// One complete sequence of len bytes.
void decodesequence(const unsigned char* s, size_t len, bool wantreport, DecodedKey* key) {
  unsigned char final = s[len - 1];
  if (s[1] == 'O') {
    finalkey(final, key);
    return;
  }
  if (len == 4 && s[2] == '[') {
    if (final >= 'A' && final <= 'E') give(key, 0, 59 + (final - 'A'));
    return;
  }
  // Parameters: up to two numbers separated by ';'.
  int params[2] = {0, 0};
  int count = 0;
  bool any = false;
  for (size_t k = 2; k + 1 < len; ++k) {
    unsigned char c = s[k];
    if (c >= '0' && c <= '9') {
      if (count < 2 && params[count] < 10000) params[count] = params[count] * 10 + (c - '0');
      any = true;
    } else if (c == ';') {
      ++count;
    }
  }
  if (final == 'R' && wantreport && count == 1) {
    key->report = true;
    key->row = params[0];
    key->col = params[1];
    return;
  }
  if (final == '~') {
    if (any) tildekey(params[0], key);
    return;
  }
  finalkey(final, key);
}

}  // namespace

DecodedKey decodekey(const unsigned char* bytes, size_t n, bool complete, bool wantreport) {
  DecodedKey key;
  if (n == 0) return key;
  if (bytes[0] != kEsc) {
    key.used = 1;
    key.codes[0] = bytes[0] == 127 ? 8 : bytes[0];  // the Backspace key gives 8
    key.count = 1;
    return key;
  }
  long len = sequencelength(bytes, n);
  if (len == 0 && !complete) return key;  // the rest may be on its way
  if (len <= 0) {
    key.used = 1;
    key.codes[0] = kEsc;
    key.count = 1;
    return key;
  }
  key.used = static_cast<size_t>(len);
  decodesequence(bytes, key.used, wantreport, &key);
  return key;
}

}  // namespace tavu::posix

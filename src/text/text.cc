/*
 * Byte-string, path and settings-header helpers that work in place on caller buffers or on a
 * strslot, with 1-based positions and ASCII-only case folding. newstr and newbuf fill a slot that
 * owns its block, and strtrimset borrows a slot as scratch so its trims can run on a copy before
 * the result moves back over s. dirpart and filepart build on strrpos and strcopyn and write into
 * static buffers, so each call overwrites the text the previous one returned. newstr ends the
 * process through quitmsg, with code 0, when handed a full slot.
 */
#include "text/text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace tavu {

char* newstr(strslot& slot, const char* text) {
  if (slot) quitmsg("FATAL: non-NULL ptr in newstr()\n", 0);
  if (!text) return nullptr;
  size_t n = std::strlen(text);
  // With nothrow, a failed allocation leaves the slot empty and returns null instead of throwing.
  slot.reset(new (std::nothrow) char[n + 1]);
  if (!slot) return nullptr;
  std::memcpy(slot.get(), text, n + 1);
  return slot.get();
}

char* freestr(strslot& slot) {
  slot.reset();
  return nullptr;
}

char* newbuf(strslot& slot, unsigned size, char fill) {
  if (size == 0) size = 1;
  slot.reset(new (std::nothrow) char[size_t{size} + 2]);
  if (!slot) return nullptr;
  char* p = slot.get();
  // Example size 5: a 7-byte block, bytes 0 to 5 set to fill, then bytes 0, 5 and 6 zeroed,
  // leaving "" with four fill bytes behind it.
  std::memset(p, fill, size_t{size} + 1);
  p[size] = '\0';
  p[0] = '\0';
  p[size + 1] = '\0';  // the last byte is ours to settle: keep it defined
  return p;
}

char* strcopyn(char* dest, const char* src, int max) {
  if (!dest || !src) return dest;
  int i = 0;
  for (; i < max && src[i]; ++i) dest[i] = src[i];
  // With max 0 or negative the loop copies nothing and byte 0 is zeroed, so dest becomes empty; at
  // most max + 1 bytes are ever written.
  dest[i > 0 ? i : 0] = '\0';
  return dest;
}

void strcatn(char* dest, const char* text, int max) {
  if (!dest || !text) return;
  // max counts appended characters only, so dest needs room for its own length plus max + 1.
  strcopyn(dest + std::strlen(dest), text, max);
}

char* addchar(char* s, char c) {
  size_t n = std::strlen(s);
  s[n] = c;
  s[n + 1] = '\0';
  return s;
}

int32_t strpos(const char* s, char c) {
  // A terminator is refused because strchr would find the string's own end and report a position.
  if (!s || c == '\0') return 0;
  const char* p = std::strchr(s, c);
  return p ? static_cast<int32_t>(p - s) + 1 : 0;
}

int32_t strrpos(const char* s, char c) {
  if (!s) return 0;
  const char* p = std::strrchr(s, c);
  return p ? static_cast<int32_t>(p - s) + 1 : 0;
}

int16_t haswildcards(const char* s) {
  if (!s) return 0;
  return (std::strchr(s, '*') || std::strchr(s, '?')) ? 1 : 0;
}

char upperch(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

char lowerch(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

char* strlower(char* s) {
  if (s)
    for (char* p = s; *p; ++p) *p = lowerch(*p);
  return s;
}

int16_t strsame(const char* a, const char* b) {
  if (!a || !b) return 0;
  for (; *a && *b; ++a, ++b)
    if (lowerch(*a) != lowerch(*b)) return 0;
  // Equal only when both texts ended together, so a prefix such as Config against Configs gives 0.
  return *a == *b ? 1 : 0;
}

int16_t strsamen(const char* a, const char* b, int n) {
  if (!a || !b) return 0;
  for (int i = 0; i < n; ++i) {
    if (!a[i] || !b[i]) return 0;
    if (lowerch(a[i]) != lowerch(b[i])) return 0;
  }
  return 1;
}

int32_t strsum(const char* s) {
  int32_t sum = 0;
  // Bytes above 127 count as negative: "a\x9f" sums 97 + (-97) = 0.
  for (; *s; ++s) sum += static_cast<signed char>(*s);
  return sum;
}

void memclear(void* p, size_t size) {
  volatile unsigned char* b = static_cast<volatile unsigned char*>(p);
  while (size--) *b++ = 0;
}

char* strtrimset(char* s, const char* set) {
  if (!s || !set) return nullptr;
  // The scratch copy lets the leading skip and the trailing cut work apart from s before the
  // result moves to the front of s; the slot frees the copy on return.
  strslot scratch;
  char* copy = newstr(scratch, s);
  // If the copy can't be made, s comes back untrimmed.
  if (!copy) return s;
  char* start = copy;
  while (*start && strpos(set, *start)) ++start;
  strrtrimset(start, set);
  std::memmove(s, start, std::strlen(start) + 1);
  return s;
}

char* strltrimch(char* s, char c) {
  if (c == '\0') return s;
  size_t skip = 0;
  while (s[skip] == c) ++skip;
  if (skip) std::memmove(s, s + skip, std::strlen(s + skip) + 1);
  return s;
}

char* strrtrimset(char* s, const char* set) {
  // An empty s or an empty set leaves s as it is.
  if (!s || !*s || !set || !*set) return s;
  size_t n = std::strlen(s);
  while (n > 0 && strpos(set, s[n - 1])) --n;
  s[n] = '\0';
  return s;
}

char* strrtrimch(char* s, char c) {
  size_t n = std::strlen(s);
  while (n > 0 && s[n - 1] == c) --n;
  s[n] = '\0';
  return s;
}

char* dirpart(const char* path) {
  static char buf[kPathMax];  // up to 259 characters and the terminator
  buf[0] = '\0';
  if (!path || !*path) return nullptr;
  size_t len = std::strlen(path);
  // A path of 260 or more characters would not fit the buffer, so the empty text comes back.
  if (len >= static_cast<size_t>(kPathMax)) return buf;
  // Backslash wins: a slash counts only when the path has no backslash, so a/b\c/d gives a/b.
  int32_t p = strrpos(path, '\\');
  if (p == 0) p = strrpos(path, '/');
  if (p > 0) {
    strcopyn(buf, path, p);
  } else if (strpos(path, ':')) {
    // No separator but a colon, as in C:app.exe: the whole path is kept.
    strcopyn(buf, path, kPathMax - 1);
  }
  size_t n = std::strlen(buf);
  // A drive root of two or three characters keeps its separator.
  if (n < 4 && n >= 2 && buf[1] == ':') return buf;
  if (std::strcmp(buf, "\\") == 0 || std::strcmp(buf, "/") == 0) return buf;
  // One run of trailing separators of each kind is removed: dir\\app.exe gives dir.
  strrtrimch(buf, '\\');
  strrtrimch(buf, '/');
  return buf;
}

char* filepart(const char* path) {
  static char buf[kPathMax + 1];
  std::memset(buf, 0, sizeof buf);
  if (!path || !*path || std::strcmp(path, ".") == 0 || std::strcmp(path, "..") == 0) return buf;
  int32_t p = strrpos(path, '\\');
  if (p == 0) p = strrpos(path, '/');
  // Without a separator p is 0 and the whole path is copied.
  strcopyn(buf, path + p, kPathMax);
  return buf;
}

char* addslash(char* s, char sep) {
  if (!s || !*s) return s;
  size_t n = std::strlen(s);
  // A bare drive such as C: gets no separator.
  if (n == 2 && s[1] == ':') return s;
  if (s[n - 1] == '\\' || s[n - 1] == '/') return s;
  // s needs room for one more character and its terminator.
  return addchar(s, sep);
}

void quitmsg(const char* message, int32_t code) {
  if (message && *message) std::fputs(message, stdout);
  std::fflush(stdout);
  std::exit(code);
}

bool iniheader(std::string_view line, std::string_view* name) {
  if (line.empty() || line[0] != '[') return false;
  size_t close = line.find(']');
  // close < 2 rejects [] (close = 1); a single blank between the brackets passes, giving [ ] an
  // empty name.
  if (close == std::string_view::npos || close < 2) return false;
  std::string_view n = line.substr(1, close - 1);
  while (!n.empty() && n.front() == ' ') n.remove_prefix(1);
  while (!n.empty() && n.back() == ' ') n.remove_suffix(1);
  *name = n;
  return true;
}

}  // namespace tavu

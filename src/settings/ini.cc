// Settings file: a narrow line reader of our own, and writes that go through
// the system's INI writer (os().iniwrite).
#include "settings/ini.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/os.h"
#include "text/text.h"

namespace tavu {

namespace {

constexpr int kValueMax = 255;      // result buffer, characters
constexpr int kPieceMax = 255;      // one read, line feed included
constexpr int kLongLineMax = 1024;  // one read of inireadline
constexpr int kOpenRetries = 500;   // after the first attempt
constexpr unsigned kRetryMs = 100;

// Closes the settings file on every way out of the reader.
struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

// Opens the file for reading as bytes, retrying while it can't be opened
// for a reason that may pass (missing, or held by another process).
FILE* openretry(const char* path) {
  bool transient = false;
  FILE* f = os().openread(path, &transient);
  for (int i = 0; !f && transient && i < kOpenRetries; ++i) {
    os().sleepms(kRetryMs);
    f = os().openread(path, &transient);
  }
  return f;
}

// A header line whose name is section.
bool sectionstart(const char* line, const char* section) {
  std::string_view name;
  return iniheader(line, &name) && strsame(std::string(name).c_str(), section);
}

bool hasbreak(const char* s) { return s && (std::strchr(s, '\r') || std::strchr(s, '\n')); }

// The search of inireadstr over lines read in pieces of up to piece
// characters (line feed included); the value goes to out, cut to fit.
bool findvalue(const char* path, const char* section, const char* key, int piece, char* out,
               int outmax) {
  out[0] = '\0';
  const int keylen = static_cast<int>(std::strlen(key));

  std::unique_ptr<FILE, FileCloser> file(openretry(path));
  if (!file) return false;

  std::unique_ptr<char[]> line(new char[piece + 1]);
  bool insection = false;
  while (std::fgets(line.get(), piece + 1, file.get())) {
    char* text = line.get();
    strrtrimch(text, ' ');
    strrtrimch(text, '\n');
    strrtrimch(text, '\r');
    if (!text[0]) continue;

    if (!insection) {
      if (sectionstart(text, section)) insection = true;
      continue;
    }
    if (text[0] == '[') return false;

    strltrimch(text, ' ');
    int32_t eq = strpos(text, '=');
    if (eq == 0 || eq - 1 != keylen) continue;
    strrtrimch(text, ' ');
    if (!strsamen(text, key, keylen)) continue;

    strcopyn(out, text + eq, outmax);
    if (int32_t semi = strpos(out, ';')) {
      out[semi - 1] = '\0';
      strrtrimch(out, ' ');
      strltrimch(out, ' ');
    }
    return true;
  }
  return false;
}

}  // namespace

char* inireadstr(const char* path, const char* section, const char* key) {
  static char result[kValueMax + 1];
  return findvalue(path, section, key, kPieceMax, result, kValueMax) ? result : nullptr;
}

bool inireadline(const char* path, const char* section, const char* key, char* out,
                 size_t size) {
  if (!out || size == 0) return false;
  return findvalue(path, section, key, kLongLineMax, out, static_cast<int>(size) - 1);
}

int16_t inireadbool(const char* path, const char* section, const char* key, int16_t* flag) {
  *flag = 0;
  char* value = inireadstr(path, section, key);
  if (!value || !*value) return 0;
  strtrimset(value, "; \t\"");
  if (strsame(value, "yes") || strsame(value, "true") || std::strcmp(value, "1") == 0) *flag = 1;
  return 1;
}

int16_t iniwritestr(const char* path, const char* section, const char* key, const char* value) {
  if (!path || !*path || !section || !*section) return 0;
  if (key && *key && strpos(key, '=')) return 0;
  // A line break in any part would add lines of its own to the file.
  if (hasbreak(section) || hasbreak(key) || hasbreak(value)) return 0;

  const bool haskey = key && *key;
  int written;
  if (!haskey)
    written = os().iniwrite(section, nullptr, nullptr, path);
  else if (!value || !*value)
    written = os().iniwrite(section, key, nullptr, path);
  else
    written = os().iniwrite(section, key, value, path);
  return written > 0 ? 1 : 0;
}

int16_t iniwritebool(const char* path, const char* section, const char* key, int16_t flag) {
  return iniwritestr(path, section, key, flag ? "True" : "False");
}

}  // namespace tavu

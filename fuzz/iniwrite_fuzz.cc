// The INI writer followed by the reader. Input lines: 1 a section, 2 a key,
// 3 a value, 4 another key, 5 the rest: the file as it was before.
//
// Properties: a write that is refused leaves the file byte for byte as it
// was. A value that was set reads back as it was set, and a key set to the
// empty value reads back as missing, as long as the file holds nothing the
// reader takes differently from the writer by design: lines the reader
// reads in pieces (255 characters and longer), zero bytes, carriage returns
// outside line ends, a value with ";" (an inline comment) or a trailing
// blank (trimmed), names with blanks or tabs around them (the writer trims
// them), a header or an entry too long for one piece. Another key of the
// section reads back the same before and after, unless that key has blanks
// or tabs around it: the writer takes a line "K\t=..." for "K" and removes
// it, while the reader keeps "K\t" apart.
#include <optional>
#include <string>

#include "fuzz.h"
#include "platform/os.h"
#include "settings/ini.h"

namespace {

void nosleep(unsigned) {}

std::optional<std::string> read(const std::string& path, const std::string& section,
                                const std::string& key) {
  const char* v = tavu::inireadstr(path.c_str(), section.c_str(), key.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

bool blankedge(const std::string& s) {
  auto b = [](char c) { return c == ' ' || c == '\t'; };
  return !s.empty() && (b(s.front()) || b(s.back()));
}

bool samename(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The file as both sides read it alike: no zero bytes, carriage returns
// only in line ends (the reader cleans a line's end in a fixed order, so a
// last line "x\r " reads otherwise once the writer ends it), every line
// shorter than one piece of the reader.
bool plainfile(const std::string& text) {
  if (text.find('\0') != std::string::npos) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\r' && (i + 1 == text.size() || (text[i + 1] != '\r' && text[i + 1] != '\n')))
      return false;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t lf = text.find('\n', pos);
    size_t end = lf == std::string::npos ? text.size() : lf;
    if (end - pos >= 250) return false;
    if (lf == std::string::npos) break;
    pos = lf + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto f = tavu::fuzz::fields(data, size, 5);
  const std::string section = tavu::fuzz::ctext(f[0]), key = tavu::fuzz::ctext(f[1]);
  const std::string value = tavu::fuzz::ctext(f[2]), other = tavu::fuzz::ctext(f[3]);
  const std::string& before = f[4];
  const std::string path = tavu::fuzz::scratch().file("write.ini");
  tavu::fuzz::writebytes(path, before);

  tavu::Os table = tavu::nativeos();
  table.sleepms = nosleep;
  tavu::ScopedOs scoped(table);

  const bool comparable = plainfile(before) && !section.empty() && section.size() < 250 &&
                          !key.empty() && key.size() + value.size() < 250 &&
                          !blankedge(section) && !blankedge(key) && !samename(key, other);
  const bool othercomparable = comparable && !blankedge(other);
  std::optional<std::string> otherbefore;
  if (othercomparable) otherbefore = read(path, section, other);

  int16_t rc = tavu::iniwritestr(path.c_str(), section.c_str(), key.c_str(), value.c_str());
  const std::string after = tavu::fuzz::readbytes(path);
  if (rc == 0) {
    FUZZ_CHECK(after == before);
    return 0;
  }
  FUZZ_CHECK(rc == 1);
  if (!comparable) return 0;

  std::optional<std::string> got = read(path, section, key);
  if (value.empty()) {
    FUZZ_CHECK(!got);
  } else if (value.find(';') == std::string::npos && value.back() != ' ') {
    FUZZ_CHECK(got && *got == value);
  }
  if (othercomparable) FUZZ_CHECK(read(path, section, other) == otherbefore);
  return 0;
}

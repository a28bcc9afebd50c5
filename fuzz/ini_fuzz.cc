// The settings file reader. Input lines: 1 a section, 2 a key, 3 the rest:
// the file's bytes.
//
// Properties: a value found is at most 255 characters, holds no line feed
// and no ";" (an inline comment is cut off), and has no blanks around it
// when a comment was cut; a yes/no read is found exactly when the value is
// not empty, and is true only for a true word.
#include <cstring>
#include <string>

#include "fuzz.h"
#include "platform/os.h"
#include "settings/ini.h"

namespace {
void nosleep(unsigned) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto f = tavu::fuzz::fields(data, size, 3);
  const std::string path = tavu::fuzz::scratch().file("read.ini");
  tavu::fuzz::writebytes(path, f[2]);
  const std::string section = tavu::fuzz::ctext(f[0]), key = tavu::fuzz::ctext(f[1]);

  tavu::Os table = tavu::nativeos();
  table.sleepms = nosleep;  // a file that can't be opened is retried: no waits
  tavu::ScopedOs scoped(table);

  const char* got = tavu::inireadstr(path.c_str(), section.c_str(), key.c_str());
  std::string value;
  if (got) {
    value = got;
    FUZZ_CHECK(value.size() <= 255);
    FUZZ_CHECK(value.find('\n') == std::string::npos);
    FUZZ_CHECK(value.find(';') == std::string::npos);
    FUZZ_CHECK(value.empty() || value.back() != ' ');
  }

  int16_t flag = 7;
  int16_t found = tavu::inireadbool(path.c_str(), section.c_str(), key.c_str(), &flag);
  FUZZ_CHECK(found == (got && !value.empty() ? 1 : 0));
  FUZZ_CHECK(flag == 0 || flag == 1);
  if (flag) FUZZ_CHECK(found == 1);
  return 0;
}

// The date engine and its string functions. Input lines:
//   1  a calendar time (decimal)
//   2  a time zone choice (decimal index into kZones)
//   3  nine numbers for a tm record: sec,min,hour,mday,mon,year,wday,yday,isdst
//   4  a size for the replacement functions (decimal)
//   5  a search text, 6 a replacement
//   7  the rest: the format, also the text the replacement functions work on
//
// Properties: a result never passes 512 characters, and a format over 512
// characters gives the empty text; only U writes to the record. For a
// calendar time of the years 1 to 9999 the event log's two formats give
// the date and time gmtime gives, and W gives the ISO 8601 week that
// strftime's %V gives. strfind finds what std::string::find finds;
// strreplace and strreplacefit change the text exactly as their rules say,
// never write past the size they are given, and leave it alone when they
// refuse.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "eventlog/datefmt.h"
#include "fuzz.h"

namespace {

const char* const kZones[] = {"UTC0", "EST5EDT", "IST-5:30", "NZST-12NZDT", "<+0330>-3:30",
                              "<-0930>9:30", "", "Factory"};

long long number(const std::string& s) { return std::strtoll(s.c_str(), nullptr, 10); }

void settz(size_t choice) {
  static size_t current = SIZE_MAX;
  choice %= sizeof kZones / sizeof kZones[0];
  if (choice == current) return;
  current = choice;
  setenv("TZ", kZones[choice], 1);
  tzset();
}

bool sametm(const std::tm& a, const std::tm& b) {
  return a.tm_sec == b.tm_sec && a.tm_min == b.tm_min && a.tm_hour == b.tm_hour &&
         a.tm_mday == b.tm_mday && a.tm_mon == b.tm_mon && a.tm_year == b.tm_year &&
         a.tm_wday == b.tm_wday && a.tm_yday == b.tm_yday && a.tm_isdst == b.tm_isdst;
}

// strreplace by its rules, on a copy.
bool modelreplace(const std::string& text, int size, const std::string& search,
                  const std::string& repl, std::string* out) {
  if (size < 1) {
    *out = text;
    return true;
  }
  size_t at = search.empty() ? std::string::npos : text.find(search);
  if (at == std::string::npos) return false;
  if (text.size() >= static_cast<size_t>(size)) return false;
  size_t newlen = text.size() - search.size() + repl.size();
  if (repl.size() > search.size() && newlen > static_cast<size_t>(size)) return false;
  *out = text.substr(0, at) + repl + text.substr(at + search.size());
  return true;
}

void checkreplace(const std::string& text, int size, const std::string& search,
                  const std::string& repl) {
  FUZZ_CHECK(tavu::strfind(text.c_str(), search.c_str()) ==
             (text.empty() || search.empty() || text.find(search) == std::string::npos
                  ? 0
                  : static_cast<int32_t>(text.find(search) + 1)));

  // strreplace: room for size characters and the terminator, no more
  // (or the text, when it is longer).
  size_t room = std::max(static_cast<size_t>(size > 0 ? size : 0), text.size()) + 1;
  std::unique_ptr<char[]> buf(new char[room]);
  std::memcpy(buf.get(), text.c_str(), text.size() + 1);
  std::string want;
  bool ok = modelreplace(text, size, search, repl, &want);
  char* got = tavu::strreplace(buf.get(), size, search.c_str(), repl.c_str());
  FUZZ_CHECK((got != nullptr) == ok);
  FUZZ_CHECK(std::string(buf.get()) == (ok ? want : text));

  // strreplacefit: the size is the whole area, terminator included.
  room = std::max(static_cast<size_t>(size > 0 ? size : 0), text.size() + 1);
  buf.reset(new char[room]);
  std::memcpy(buf.get(), text.c_str(), text.size() + 1);
  bool fits = size >= 1 && text.size() < static_cast<size_t>(size) &&
              !(repl.size() > search.size() &&
                text.size() - search.size() + repl.size() + 1 > static_cast<size_t>(size));
  ok = fits && modelreplace(text, size, search, repl, &want);
  got = tavu::strreplacefit(buf.get(), size, search.c_str(), repl.c_str());
  FUZZ_CHECK((got != nullptr) == ok);
  FUZZ_CHECK(std::string(buf.get()) == (ok ? want : text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto f = tavu::fuzz::fields(data, size, 7);
  const std::string format = tavu::fuzz::ctext(f[6]);
  settz(static_cast<size_t>(number(f[1]) & 0xff));

  // A calendar time.
  const int64_t t = number(f[0]);
  const char* out = tavu::timefmt(format.c_str(), t);
  FUZZ_CHECK(out != nullptr && std::strlen(out) <= 512);
  if (format.size() > 512) FUZZ_CHECK(out[0] == '\0');

  std::tm g{};
  time_t tt = static_cast<time_t>(t);
  if (gmtime_r(&tt, &g) && g.tm_year + 1900 >= 1 && g.tm_year + 1900 <= 9999) {
    char want[64];
    std::snprintf(want, sizeof want, "%04d/%02d/%02d", g.tm_year + 1900, g.tm_mon + 1, g.tm_mday);
    FUZZ_CHECK(std::strcmp(tavu::timefmt("Y/m/d", t), want) == 0);
    std::snprintf(want, sizeof want, "%02d:%02d:%02d", g.tm_hour, g.tm_min, g.tm_sec);
    FUZZ_CHECK(std::strcmp(tavu::timefmt("H:i:s", t), want) == 0);
    std::strftime(want, sizeof want, "%V", &g);
    FUZZ_CHECK(std::atoi(tavu::timefmt("W", t)) == std::atoi(want));
    FUZZ_CHECK(tavu::isoweek(&g) == std::atoi(want));
  }

  // A record of any numbers.
  std::tm r{};
  int* fieldsof[] = {&r.tm_sec, &r.tm_min,  &r.tm_hour, &r.tm_mday, &r.tm_mon,
                     &r.tm_year, &r.tm_wday, &r.tm_yday, &r.tm_isdst};
  const char* p = f[2].c_str();
  for (int* field : fieldsof) {
    char* end = nullptr;
    *field = static_cast<int>(std::strtol(p, &end, 10));
    p = *end == ',' ? end + 1 : end;
  }
  const std::tm before = r;
  out = tavu::datefmt(format.c_str(), &r);
  FUZZ_CHECK(out != nullptr && std::strlen(out) <= 512);
  if (format.find('U') == std::string::npos) FUZZ_CHECK(sametm(before, r));

  long long n = number(f[3]);
  int rsize = static_cast<int>(n < -5 ? -5 : n > 2000 ? 2000 : n);
  checkreplace(format, rsize, tavu::fuzz::ctext(f[4]), tavu::fuzz::ctext(f[5]));
  return 0;
}

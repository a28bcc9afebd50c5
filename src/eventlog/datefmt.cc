// The date engine: a format text in, a date and time text out.
//
// The format is copied into the result area, one macro letter is expanded,
// and a single scan then replaces each format letter in place by its
// output, skipping over what it inserted. Escapes are removed as the scan
// meets them.
#include "eventlog/datefmt.h"

#include <cstring>
#include <ctime>

#include "platform/os.h"
#include "platform/platform.h"
#include "text/text.h"

namespace tavu {

namespace {

constexpr int kLetterMax = 50;  // one letter's output, terminator not counted

char result[kDateMax + 1];

const char* const kDayNames[] = {"Sunday",   "Monday", "Tuesday",  "Wednesday",
                                 "Thursday", "Friday", "Saturday", "Error"};
const char* const kDayAbbrs[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Err"};
const char* const kMonthNames[] = {"January", "February", "March",     "April",
                                   "May",     "June",     "July",      "August",
                                   "September", "October", "November", "December",
                                   "Error"};
const char* const kMonthAbbrs[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul",
                                   "Aug", "Sep", "Oct", "Nov", "Dec", "ERR"};
// February has 28 days here in every year.
const int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
const char* const kSuffixes[] = {"th", "st", "nd", "rd"};

struct Macro {
  char letter;
  const char* expansion;
};
// Tried in this order; only the first one present is expanded.
const Macro kMacros[] = {
    {'r', "D, d M Y H:i:s O"},
    {'c', "Y-m-d\\TH:i:sO"},
    {'C', "D M d H:i:s Y"},
};

const char* dayname(const char* const* table, int wday) {
  return table[(wday >= 0 && wday <= 6) ? wday : 7];
}

const char* monthname(const char* const* table, int mon) {
  return table[(mon >= 0 && mon <= 11) ? mon : 12];
}

// Time-zone state as the standard library's set-up leaves it.
struct Zone {
  long west = 0;             // standard offset, seconds west of UTC
  const char* name = "";     // standard-time zone name, may be empty
  int daylight = 0;          // daylight saving time in effect now
};

Zone readzone() {
  Zone z;
  readtz(&z.west, &z.name);
  z.daylight = os().daylightnow() ? 1 : 0;
  return z;
}

// Decimal digits of v, at least `digits` of them with leading zeros, a sign
// for negatives and, with `plus`, for the others: printf's "%+N.Ni" for
// values of any width.
void putnum(char* out, int64_t v, int digits, bool plus) {
  char rev[24];
  int n = 0;
  uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  do {
    rev[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u);
  while (n < digits) rev[n++] = '0';
  char* p = out;
  if (v < 0)
    *p++ = '-';
  else if (plus)
    *p++ = '+';
  while (n) *p++ = rev[--n];
  *p = '\0';
}

// "%+2.2i%2.2i" (with the colon, "%+2.2i:%2.2i") of a standard offset.
void putoffset(char* out, long west, bool colon) {
  int64_t w = west;
  putnum(out, -(w / 3600), 2, true);
  char* p = out + std::strlen(out);
  if (colon) *p++ = ':';
  int64_t rest = w % 3600;
  putnum(p, (rest < 0 ? -rest : rest) / 60, 2, false);
}

// The output of one format letter into out (room for kLetterMax
// characters). False when c is no format letter, or a zone letter while the
// zone name is empty: the character then stays as it is.
bool letteroutput(char c, std::tm* t, const Zone& zone, char* out) {
  const int64_t year = int64_t{t->tm_year} + 1900;
  const int64_t hour = t->tm_hour;
  out[0] = '\0';
  switch (c) {
    case 'd': putnum(out, t->tm_mday, 2, false); break;
    case 'D': strcopyn(out, dayname(kDayAbbrs, t->tm_wday), kLetterMax); break;
    case 'j': putnum(out, t->tm_mday, 0, false); break;
    case 'l': strcopyn(out, dayname(kDayNames, t->tm_wday), kLetterMax); break;
    case 'N': putnum(out, t->tm_wday == 0 ? 7 : t->tm_wday, 0, false); break;
    case 'S': strcopyn(out, ordsuffix(t->tm_mday), kLetterMax); break;
    case 'w': putnum(out, t->tm_wday, 0, false); break;
    case 'z': putnum(out, t->tm_yday, 0, false); break;
    case 'W': putnum(out, isoweek(t), 0, false); break;
    case 'F': strcopyn(out, monthname(kMonthNames, t->tm_mon), kLetterMax); break;
    case 'm': putnum(out, int64_t{t->tm_mon} + 1, 2, false); break;
    case 'M': strcopyn(out, monthname(kMonthAbbrs, t->tm_mon), kLetterMax); break;
    case 'n': putnum(out, int64_t{t->tm_mon} + 1, 0, false); break;
    case 't':  // a month outside the table has no days
      putnum(out, (t->tm_mon >= 0 && t->tm_mon <= 11) ? kMonthDays[t->tm_mon] : 0, 0, false);
      break;
    case 'L': putnum(out, isleapyear(year), 1, false); break;
    case 'Y': putnum(out, year, 4, false); break;
    case 'y':
    case 'o': putnum(out, year >= 2000 ? year % 2000 : year % 1900, 2, false); break;
    case 'a': strcopyn(out, hour < 12 ? "am" : "pm", kLetterMax); break;
    case 'A': strcopyn(out, hour < 12 ? "AM" : "PM", kLetterMax); break;
    case 'B': strcopyn(out, "0", kLetterMax); break;
    case 'g': putnum(out, hour % 12, 0, false); break;
    case 'h': putnum(out, hour % 12, 2, false); break;
    case 'G':
    case 'H': putnum(out, hour, 2, false); break;
    case 'i': putnum(out, t->tm_min, 2, false); break;
    case 's': putnum(out, t->tm_sec, 2, false); break;
    case 'e':
      if (!*zone.name) return false;
      strcopyn(out, zone.name, kLetterMax);
      break;
    case 'T':
      if (!*zone.name) return false;
      strcopyn(out, zone.name, 3);
      break;
    case 'I':
      if (!*zone.name) return false;
      putnum(out, zone.daylight, 0, false);
      break;
    case 'O': putoffset(out, zone.west, false); break;
    case 'P': putoffset(out, zone.west, true); break;
    case 'Z': putnum(out, zone.west, 0, false); break;
    case 'U':
      t->tm_isdst = 0;
      putnum(out, mktime64(t), 0, false);
      break;
    default: return false;
  }
  return true;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and
// back; exact for every 64-bit day count a calendar time can give.
int64_t daysfromcivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civilfromdays(int64_t days, int64_t* y, int64_t* m, int64_t* d) {
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = yoe + era * 400 + (*m <= 2);
}

// A calendar time broken down as UTC, as gmtime does it but for every year
// a tm record can hold. False when the year does not fit.
bool utcbreakdown(int64_t time, std::tm* out) {
  int64_t days = time / 86400;
  int64_t secs = time % 86400;
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  int64_t y, m, d;
  civilfromdays(days, &y, &m, &d);
  const int64_t tmyear = y - 1900;
  if (tmyear < INT32_MIN || tmyear > INT32_MAX) return false;
  *out = std::tm{};
  out->tm_year = static_cast<int>(tmyear);
  out->tm_mon = static_cast<int>(m - 1);
  out->tm_mday = static_cast<int>(d);
  out->tm_hour = static_cast<int>(secs / 3600);
  out->tm_min = static_cast<int>(secs % 3600 / 60);
  out->tm_sec = static_cast<int>(secs % 60);
  out->tm_yday = static_cast<int>(days - daysfromcivil(y, 1, 1));
  out->tm_wday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  out->tm_isdst = 0;
  return true;
}

}  // namespace

int64_t mktime64(std::tm* t) {
  return mktime64bit(t);
}

int16_t isleapyear(int64_t year) {
  return ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0) ? 1 : 0;
}

// A negative number takes the suffix of its magnitude.
const char* ordsuffix(int n) {
  int64_t v = n < 0 ? -int64_t{n} : int64_t{n};
  if (v >= 10 && v <= 20) return kSuffixes[0];
  int64_t last = v % 10;
  return last <= 3 ? kSuffixes[last] : kSuffixes[0];
}

int isoweek(const std::tm* t) {
  const int64_t y = int64_t{t->tm_year} + 1900;
  const int64_t d = int64_t{t->tm_yday} + 1;
  // Weekday of 1 January (1 = Monday .. 7 = Sunday), then of the date.
  const int64_t yy = (y - 1) % 100;
  const int64_t c = (y - 1) - yy;
  const int64_t g = yy + yy / 4;
  const int64_t j1 = 1 + ((((c / 100) % 4) * 5) + g) % 7;
  const int64_t h = 1 + (d + j1 - 2) % 7;
  if (d <= 8 - j1 && j1 > 4)  // last week of the year before
    return (j1 == 5 || (j1 == 6 && isleapyear(y - 1))) ? 53 : 52;
  const int64_t daysinyear = isleapyear(y) ? 366 : 365;
  if (daysinyear - d < 4 - h) return 1;  // first week of the year after
  int64_t week = (d + (7 - h) + (j1 - 1)) / 7;
  if (j1 > 4) --week;
  return static_cast<int>(week);
}

int32_t strfind(const char* text, const char* search) {
  if (!text || !search || !*text || !*search) return 0;
  const char* p = std::strstr(text, search);
  return p ? static_cast<int32_t>(p - text) + 1 : 0;
}

char* strreplace(char* text, int size, const char* search, const char* replacement) {
  if (!text) return nullptr;
  if (!search || !replacement || size < 1) return text;
  const int32_t at = strfind(text, search);
  if (at == 0) return nullptr;
  const size_t len = std::strlen(text);
  if (len >= static_cast<size_t>(size)) return nullptr;
  const size_t searchlen = std::strlen(search);
  const size_t replen = std::strlen(replacement);
  const size_t newlen = len - searchlen + replen;
  if (replen > searchlen && newlen > static_cast<size_t>(size)) return nullptr;
  char* hole = text + (at - 1);
  // The tail behind the occurrence, terminator included, moves to follow
  // the replacement.
  std::memmove(hole + replen, hole + searchlen, len - (at - 1) - searchlen + 1);
  std::memcpy(hole, replacement, replen);
  return text;
}

char* strreplacefit(char* text, int size, const char* search, const char* replacement) {
  if (!text || !search || !replacement || size < 1) return nullptr;
  const size_t len = std::strlen(text);
  if (len >= static_cast<size_t>(size)) return nullptr;
  const size_t searchlen = std::strlen(search);
  const size_t replen = std::strlen(replacement);
  if (replen > searchlen && len - searchlen + replen + 1 > static_cast<size_t>(size))
    return nullptr;
  return strreplace(text, size, search, replacement);
}

char* datefmt(const char* format, std::tm* t) {
  result[0] = '\0';
  if (!format || !t) return result;
  const size_t formatlen = std::strlen(format);
  if (formatlen > static_cast<size_t>(kDateMax)) return result;
  std::memcpy(result, format, formatlen + 1);
  int64_t space = kDateMax - static_cast<int64_t>(formatlen);

  for (const Macro& macro : kMacros) {
    if (!strpos(result, macro.letter)) continue;
    const char letter[2] = {macro.letter, '\0'};
    if (strreplacefit(result, kDateMax + 1, letter, macro.expansion))
      space -= static_cast<int64_t>(std::strlen(macro.expansion)) - 1;
    break;
  }

  const Zone zone = readzone();
  if (!result[0]) return result;

  size_t p = 0;
  for (;;) {
    // Escapes: a backslash makes the next character literal.
    bool stop = false;
    while (result[p] == '\\') {
      if (result[p + 1] == '\0') {
        stop = true;  // a final backslash stays
        break;
      }
      std::memmove(result + p, result + p + 1, std::strlen(result + p + 1) + 1);
      ++p;
    }
    if (stop) break;

    char out[kLetterMax + 1];
    if (result[p] && letteroutput(result[p], t, zone, out)) {
      const char letter[2] = {result[p], '\0'};
      if (!strreplace(result + p, kDateMax - static_cast<int>(p), letter, out))
        break;  // the text would grow past the area: the rest stays as is
      const size_t outlen = std::strlen(out);
      if (outlen > 0) p += outlen - 1;
      space -= static_cast<int64_t>(outlen) - 1;
    }

    if (space < 1 || result[p] == '\0' || result[p + 1] == '\0') break;
    ++p;
  }
  return result;
}

char* timefmt(const char* format, int64_t time) {
  std::tm broken;
  if (!utcbreakdown(time, &broken)) {
    result[0] = '\0';
    return result;
  }
  return datefmt(format, &broken);
}

}  // namespace tavu

// The CSV event log.
//
// Each row is built whole in memory, notice line included, and handed to
// the system in one append, so rows of runs that log at the same moment
// never mix inside a line.
#include "eventlog/log.h"

#include <ctime>
#include <string>

#include "eventlog/datefmt.h"
#include "platform/os.h"
#include "text/text.h"

namespace tavu {

namespace {

// '"2013/07/20@09:05:03",': the opening column that every line shares. An
// unknown present time gives "-" in its place.
void putstamp(std::string& line, int64_t now) {
  line += '"';
  if (now == -1) {
    line += '-';
  } else {
    line += timefmt("Y/m/d", now);
    line += '@';
    line += timefmt("H:i:s", now);
  }
  line += "\",";
}

// A text as one column: a double quote is doubled, as CSV has it, and a
// carriage return or line feed becomes a blank, so that no text can close
// its column or begin a row of its own. Ordinary texts pass unchanged.
void putcolumn(std::string& line, const char* text) {
  line += '"';
  for (const char* p = text; *p; ++p) {
    if (*p == '"')
      line += "\"\"";
    else if (*p == '\r' || *p == '\n')
      line += ' ';
    else
      line += *p;
  }
  line += '"';
}

}  // namespace

uint32_t filesize(const char* path) {
  if (!path || !*path) return 0;
  if (haswildcards(filepart(path))) return 0;  // never look a pattern up
  uint32_t size = 0;
  return os().findsize(path, &size) ? size : 0;
}

int64_t nowlocal() {
  SysTime now;
  os().localtime(&now);
  const int64_t year = int64_t{now.year} - 1900;
  if (year < INT32_MIN || year > INT32_MAX) return -1;
  std::tm t{};
  t.tm_year = static_cast<int>(year);
  t.tm_mon = now.month - 1;
  t.tm_mday = now.day;
  t.tm_hour = now.hour;
  t.tm_min = now.minute;
  t.tm_sec = now.second;
  t.tm_isdst = 0;  // read as standard time: daylight saving is not taken off
  return mktime64(&t);
}

int16_t logwrite(const LogRecord& record) {
  const char* path = record.path;
  if (!path || !*path) return 0;

  // A missing file measures 0, which is never over the limit.
  bool cleared = false;
  if (filesize(path) > static_cast<uint32_t>(record.limit)) {
    os().removefile(path);  // when this fails the lines go to the old file
    cleared = true;
  }

  const int64_t now = nowlocal();
  std::string lines;
  if (cleared) {
    putstamp(lines, now);
    lines += "\"* Log reached ";
    lines += std::to_string(record.limit);
    lines += " bytes (cleared) *\",\"\",\"\"\r\n";
  }
  putstamp(lines, now);
  bool first = true;
  for (const char* text : record.texts) {
    if (text && *text) {
      if (!first) lines += ',';
      putcolumn(lines, text);
    }
    first = false;
  }
  lines += "\r\n";

  return os().appendfile(path, lines.data(), lines.size()) ? 1 : 0;
}

int16_t logevent(const char* path, int32_t limit, const char* t1, const char* t2, const char* t3,
                 const char* t4, const char* t5, const char* t6, const char* t7, const char* t8,
                 const char* t9, const char* t10, const char* t11, const char* t12,
                 const char* t13, const char* t14, const char* t15) {
  const char* given[kLogTexts] = {t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12, t13, t14, t15};
  LogRecord record;
  record.path = path;
  record.limit = limit;
  for (int i = 0; i < kLogTexts; ++i) record.texts[i] = (given[i] && *given[i]) ? given[i] : "-";
  return logwrite(record);
}

}  // namespace tavu

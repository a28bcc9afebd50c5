#include "eventlog/datefmt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/os.h"
#include "support/testtz.h"

namespace tavu {
namespace {

using test::ScopedTz;

constexpr int64_t kSample = 1374311103;  // Saturday 2013-07-20 09:05:03 UTC

// Every test runs in a zone of its own choosing; UTC unless it says so.
class DateFmt : public ::testing::Test {
 protected:
  ScopedTz utc_{"UTC0"};
};

// A record for a UTC date and time, with the weekday and day of the year
// filled in by the standard library.
std::tm at(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  ScopedTz utc("UTC0");
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  mktime64(&t);
  return t;
}

std::string fmt(const char* format, std::tm t) { return datefmt(format, &t); }

struct Case {
  const char* format;
  const char* expected;
};

TEST_F(DateFmt, SampleTimeInEveryMacroAndTheLogFormats) {
  const Case cases[] = {
      {"Y/m/d", "2013/07/20"},
      {"H:i:s", "09:05:03"},
      {"r", "Sat, 20 Jul 2013 09:05:03 +0000"},
      {"c", "2013-07-20T09:05:03+0000"},
      {"C", "Sat Jul 20 09:05:03 2013"},
      {"r c C", "Sat, 20 Jul 2013 09:05:03 +0000 c C"},  // one macro per call
      {"c r", "c Sat, 20 Jul 2013 09:05:03 +0000"},       // r wins; the c stays plain
      {"x C C", "x Sat Jul 20 09:05:03 2013 C"},          // first occurrence only
      {"lY", "Saturday2013"},                             // inserted text is not rescanned
      {"NY", "62013"},
      {"wY", "62013"},
      {"D l N w z", "Sat Saturday 6 6 200"},
      {"F M m n t", "July Jul 07 7 31"},
      {"L Y y o", "0 2013 13 13"},
      {"a A B g G h H i s", "am AM 0 9 09 09 09 05 03"},
      {"bfkpquvxEJKQRVX", "bfkpquvxEJKQRVX"},
      {"12 - 3.", "12 - 3."},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(timefmt(c.format, kSample), std::string(c.expected)) << c.format;
}

TEST_F(DateFmt, Escapes) {
  const Case cases[] = {
      {"\\Y", "Y"},
      {"\\\\Y", "\\2013"},
      {"Y\\", "2013\\"},
      {"\\", "\\"},
      {"\\Y\\m", "Ym"},
      {"\\\\\\Y", "\\Y"},
      // The macro is expanded before escapes are read: the backslash now
      // protects the expansion's first letter.
      {"\\r", "D, 20 Jul 2013 09:05:03 +0000"},
  };
  for (const Case& c : cases) EXPECT_EQ(timefmt(c.format, kSample), std::string(c.expected)) << c.format;
}

TEST_F(DateFmt, FormatLengthLimits) {
  std::tm t = at(2013, 7, 20);
  EXPECT_EQ(fmt(std::string(513, 'x').c_str(), t), "");
  EXPECT_EQ(datefmt(nullptr, &t), std::string());
  EXPECT_EQ(datefmt("Y", nullptr), std::string());

  // 512 characters: no free space, so only the first position is handled
  // (here an escape and the letter after it).
  std::string full = "\\jj" + std::string(509, 'x');
  EXPECT_EQ(fmt(full.c_str(), t), "j20" + std::string(509, 'x'));
  std::string late = std::string(511, 'x') + "j";
  EXPECT_EQ(fmt(late.c_str(), t), late);

  // A macro that would pass 512 characters is copied as a plain letter,
  // and then no other macro is tried.
  std::string macro = "rc" + std::string(496, 'x');
  EXPECT_EQ(fmt(macro.c_str(), t), macro);
  // Exactly 512 after the expansion: it is made, but no letter has room.
  std::string fits = "r" + std::string(496, 'x');
  EXPECT_EQ(fmt(fits.c_str(), t), "D, d M Y H:i:s O" + std::string(496, 'x'));
}

TEST_F(DateFmt, LetterThatWouldOverflowEndsFormatting) {
  // Each l grows the text by seven; the 59th would reach 513 characters.
  std::string format(100, 'l');
  std::string expected;
  for (int i = 0; i < 58; ++i) expected += "Saturday";
  expected += std::string(42, 'l');
  std::string got = fmt(format.c_str(), at(2013, 7, 20));
  EXPECT_EQ(got, expected);
  EXPECT_LE(got.size(), 512u);
}

TEST_F(DateFmt, DayOfMonthWithSuffix) {
  const std::pair<int, const char*> days[] = {
      {1, "1st"},   {2, "2nd"},   {3, "3rd"},   {4, "4th"},   {10, "10th"}, {11, "11th"},
      {12, "12th"}, {13, "13th"}, {20, "20th"}, {21, "21st"}, {22, "22nd"}, {23, "23rd"},
      {30, "30th"}, {31, "31st"},
  };
  for (auto [day, expected] : days) EXPECT_EQ(fmt("jS", at(2013, 1, day)), expected) << day;
}

TEST_F(DateFmt, TwelveHourClock) {
  EXPECT_EQ(fmt("g h a A", at(2013, 7, 20, 0, 30)), "0 00 am AM");
  EXPECT_EQ(fmt("g h a A", at(2013, 7, 20, 12, 30)), "0 00 pm PM");
  EXPECT_EQ(fmt("g h G H", at(2013, 7, 20, 23, 59)), "11 11 23 23");
}

TEST_F(DateFmt, YearLetters) {
  EXPECT_EQ(fmt("t", at(2012, 2, 1)), "28");  // February is always 28
  const struct {
    int year;
    const char* leap;
    const char* twodigits;
  } years[] = {{2000, "1", "00"}, {2012, "1", "12"}, {1900, "0", "00"},
               {2013, "0", "13"}, {1999, "0", "99"}, {2100, "0", "100"}};
  for (const auto& y : years) {
    EXPECT_EQ(fmt("L", at(y.year, 6, 1)), y.leap) << y.year;
    EXPECT_EQ(fmt("y", at(y.year, 6, 1)), y.twodigits) << y.year;
  }
  EXPECT_EQ(fmt("Y", at(999, 6, 1)), "0999");
}

TEST_F(DateFmt, IndexOutsideTheTables) {
  std::tm t = at(2013, 7, 20);
  t.tm_wday = 7;
  t.tm_mon = 12;
  EXPECT_EQ(fmt("D l M F t", t), "Err Error ERR Error 0");
  t.tm_wday = -1;
  t.tm_mon = -1;
  EXPECT_EQ(fmt("D l M F", t), "Err Error ERR Error");
}

TEST_F(DateFmt, IsoWeekExamples) {
  const struct {
    int year, month, day, week;
  } cases[] = {{2011, 1, 1, 52}, {2000, 1, 1, 52},  {2005, 1, 1, 53},
               {2012, 12, 31, 1}, {2010, 1, 4, 1},  {2013, 7, 20, 29}};
  for (const auto& c : cases)
    EXPECT_EQ(fmt("W", at(c.year, c.month, c.day)), std::to_string(c.week))
        << c.year << "-" << c.month << "-" << c.day;
}

#ifndef _WIN32
// The C library's %V is an independent ISO 8601 week number.
TEST_F(DateFmt, IsoWeekAgreesWithTheCLibraryEveryDay) {
  const int64_t first = -2177452800;  // 1901-01-01
  const int64_t last = 4102358400;    // 2099-12-31
  int mismatches = 0;
  for (int64_t t = first; t <= last && mismatches < 5; t += 86400) {
    time_t tt = static_cast<time_t>(t);
    std::tm broken;
    gmtime_r(&tt, &broken);
    char expected[8];
    std::strftime(expected, sizeof expected, "%V", &broken);
    if (std::to_string(isoweek(&broken)) != std::to_string(std::atoi(expected))) {
      ADD_FAILURE() << "day " << t / 86400 << ": " << isoweek(&broken) << " vs " << expected;
      ++mismatches;
    }
  }
}

// timefmt breaks times down itself; gmtime is the reference, far past 2038
// and before 1970.
TEST_F(DateFmt, BreakdownAgreesWithGmtime) {
  int mismatches = 0;
  for (int64_t t = -30610224000; t < 137438953472 && mismatches < 5; t += 7777777 + t % 97) {
    time_t tt = static_cast<time_t>(t);
    std::tm broken;
    gmtime_r(&tt, &broken);
    char expected[64];
    std::strftime(expected, sizeof expected, "%Y-%m-%d %H:%M:%S", &broken);
    std::string want =
        std::string(expected) + " " + std::to_string(broken.tm_yday) + " " + std::to_string(broken.tm_wday);
    std::string got = timefmt("Y-m-d H:i:s z w", t);
    if (got != want) {
      ADD_FAILURE() << t << ": " << got << " vs " << want;
      ++mismatches;
    }
  }
}
#endif

TEST_F(DateFmt, CalendarTimesPast2038AndBefore1970) {
  const struct {
    int64_t time;
    const char* expected;
  } cases[] = {
      {2147483647, "2038/01/19 03:14:07 Tue"},
      {2147483648, "2038/01/19 03:14:08 Tue"},
      {4102444800, "2100/01/01 00:00:00 Fri"},
      {253402300799, "9999/12/31 23:59:59 Fri"},
      {0, "1970/01/01 00:00:00 Thu"},
      {-1, "1969/12/31 23:59:59 Wed"},
      {-2208988800, "1900/01/01 00:00:00 Mon"},
  };
  for (const auto& c : cases) EXPECT_EQ(timefmt("Y/m/d H:i:s D", c.time), std::string(c.expected)) << c.time;
  // Beyond what a tm record can hold: nothing to format.
  EXPECT_EQ(timefmt("Y", INT64_MAX), std::string());
  EXPECT_EQ(timefmt("Y", INT64_MIN), std::string());
}

TEST_F(DateFmt, StandardOffsetLetters) {
  const struct {
    const char* tz;
    const char* expected;
  } zones[] = {
      {"UTC0", "+0000 +00:00 0"},
      {"XXX5", "-0500 -05:00 18000"},
      {"IST-5:30", "+0530 +05:30 -19800"},
      {"NST3:30", "-0330 -03:30 12600"},
      {"CET-1", "+0100 +01:00 -3600"},
  };
  for (const auto& z : zones) {
    ScopedTz zone(z.tz);
    EXPECT_EQ(timefmt("O P Z", kSample), std::string(z.expected)) << z.tz;
  }
  ScopedTz zone("XXX5");
  EXPECT_EQ(timefmt("r", kSample), std::string("Sat, 20 Jul 2013 09:05:03 -0500"));
}

Os withdaylight(int flag) {
  Os table = nativeos();
  table.daylightnow = flag ? +[] { return 1; } : +[] { return 0; };
  return table;
}

TEST_F(DateFmt, ZoneNameLetters) {
  Os summer = withdaylight(1);
  ScopedOs scripted(summer);
  ScopedTz zone("XXX5");
  EXPECT_EQ(timefmt("I", kSample), std::string("1"));
  {
    Os winter = withdaylight(0);
    ScopedOs scripted2(winter);
    EXPECT_EQ(timefmt("I", kSample), std::string("0"));
  }
#ifndef _WIN32  // the Windows runtime reads TZ names its own way
  EXPECT_EQ(timefmt("e T I", kSample), std::string("XXX XXX 1"));
  ScopedTz longname("<ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789>5");
  EXPECT_EQ(timefmt("e", kSample), std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwx"));
  EXPECT_EQ(timefmt("T", kSample), std::string("ABC"));
#endif
}

#ifndef _WIN32
TEST_F(DateFmt, EmptyZoneNameLeavesZoneLettersAlone) {
  ScopedTz zone("<>0");  // glibc: a zone with an empty name
  ASSERT_STREQ(tzname[0], "");
  // The scan does not move on an unchanged letter, so the letter after it
  // is still formatted.
  EXPECT_EQ(timefmt("e T I eY", kSample), std::string("e T I e2013"));
  EXPECT_EQ(timefmt("O", kSample), std::string("+0000"));
}
#endif

TEST_F(DateFmt, CalendarTimeLetter) {
  EXPECT_EQ(timefmt("U", kSample), std::to_string(kSample));
  {
    ScopedTz zone("XXX5");  // the fields are read as local standard time
    EXPECT_EQ(timefmt("U", kSample), std::to_string(kSample + 18000));
  }
  {
    ScopedTz zone("EST5EDT,M3.2.0,M11.1.0");  // daylight saving is never taken off
    EXPECT_EQ(timefmt("U", kSample), std::to_string(kSample + 18000));
  }
  // U normalises the record; the letters after it read the new fields.
  std::tm t = at(2013, 7, 20);
  t.tm_mday = 32;
  EXPECT_EQ(fmt("d Ud m", t), "32 137531520001 08");
  EXPECT_EQ(fmt("U", at(1969, 12, 31, 23, 59, 59)), "-1");
}

TEST(DateHelpers, LeapYearsAndSuffixes) {
  EXPECT_EQ(isleapyear(2000), 1);
  EXPECT_EQ(isleapyear(2012), 1);
  EXPECT_EQ(isleapyear(1900), 0);
  EXPECT_EQ(isleapyear(2013), 0);
  EXPECT_EQ(isleapyear(2400), 1);
  const std::pair<int, const char*> suffixes[] = {
      {0, "th"},  {1, "st"},   {2, "nd"},   {3, "rd"},   {4, "th"},  {10, "th"}, {11, "th"},
      {13, "th"}, {20, "th"},  {21, "st"},  {101, "st"}, {111, "st"}, {112, "nd"}, {-1, "st"},
      {-12, "th"}, {INT32_MIN, "th"},
  };
  for (auto [n, expected] : suffixes) EXPECT_STREQ(ordsuffix(n), expected) << n;
}

TEST(DateHelpers, StrFind) {
  EXPECT_EQ(strfind("abcabc", "c"), 3);
  EXPECT_EQ(strfind("abcabc", "ca"), 3);
  EXPECT_EQ(strfind("abc", "abc"), 1);
  EXPECT_EQ(strfind("abc", "d"), 0);
  EXPECT_EQ(strfind("abc", "abcd"), 0);
  EXPECT_EQ(strfind("abc", ""), 0);
  EXPECT_EQ(strfind("", "a"), 0);
  EXPECT_EQ(strfind(nullptr, "a"), 0);
  EXPECT_EQ(strfind("a", nullptr), 0);
}

// Both replace functions over one buffer with spare room behind the text,
// so a write past the stated size shows.
struct Replace {
  const char* text;
  int size;
  const char* search;
  const char* replacement;
  const char* expected;  // null: the call fails and leaves the text alone
};

void checkreplace(const Replace& c, char* (*fn)(char*, int, const char*, const char*)) {
  char area[64];
  std::memset(area, '#', sizeof area);
  std::strcpy(area, c.text);
  char* got = fn(area, c.size, c.search, c.replacement);
  if (c.expected) {
    EXPECT_EQ(got, area);
    EXPECT_STREQ(area, c.expected);
  } else {
    EXPECT_EQ(got, nullptr);
    EXPECT_STREQ(area, c.text);
  }
}

TEST(DateHelpers, StrReplace) {
  const Replace cases[] = {
      {"abcd", 10, "b", "XY", "aXYcd"},
      {"abcd", 10, "bc", "Z", "aZd"},
      {"abcd", 10, "abcd", "", ""},
      {"abab", 10, "b", "c", "acab"},   // first occurrence only
      {"abcd", 10, "x", "y", nullptr},  // no occurrence
      {"abcd", 4, "b", "b", nullptr},   // the text already fills the size
      {"abcd", 5, "b", "XY", "aXYcd"},  // new length exactly the size
      {"abcd", 5, "b", "XYZ", nullptr},
      {"abcd", 5, "bc", "Z", "aZd"},
      {"abcd", 10, nullptr, "y", "abcd"},  // returned unchanged
      {"abcd", 10, "b", nullptr, "abcd"},
      {"abcd", 0, "b", "y", "abcd"},
  };
  for (const Replace& c : cases) checkreplace(c, strreplace);
  EXPECT_EQ(strreplace(nullptr, 10, "a", "b"), nullptr);
}

TEST(DateHelpers, StrReplaceFit) {
  const Replace cases[] = {
      {"abcd", 10, "b", "XY", "aXYcd"},
      {"abcd", 6, "b", "XY", "aXYcd"},  // five characters and the terminator
      {"abcd", 5, "b", "XY", nullptr},
      {"abcd", 5, "bc", "Z", "aZd"},
      {"abcd", 4, "b", "b", nullptr},
      {"abcd", 10, "x", "y", nullptr},
      {"abcd", 10, nullptr, "y", nullptr},
      {"abcd", 10, "b", nullptr, nullptr},
      {"abcd", 0, "b", "y", nullptr},
  };
  for (const Replace& c : cases) checkreplace(c, strreplacefit);
  EXPECT_EQ(strreplacefit(nullptr, 10, "a", "b"), nullptr);
}

}  // namespace
}  // namespace tavu

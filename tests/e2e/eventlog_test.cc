// The event log as the real executable writes it.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/testsupport.h"
#include "support/testtz.h"

namespace tavu::test {
namespace {

// Runs the installed executable with the invalid drive letter "5:" to get an error row, then reads
// the CSV log back as CRLF-ended lines and matches each line whole against this row pattern, whose
// twelve trailing "-" fields are all required. stamptime reads the captured stamp as UTC seconds,
// so it can be checked against the clock read before and after the run. The fixture installs the
// executable into its own temporary folder and runs it there with TZ set, so the default log
// tavu.csv lands beside it.
const char* const kInvalidDriveRow =
    R"re("(\d{4}/\d\d/\d\d@\d\d:\d\d:\d\d)","0","Error","Invalid drive letter"(,"-"){12})re";
const char* const kInvalidDriveOutput =
    "Syntax error: Only drives A to Z and * are valid: use Tavu /? for help\n";

// Text after the last CRLF is not returned, so the EXPECT reports it; empty text gives no lines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    out.push_back(text.substr(start, end - start));
  EXPECT_EQ(start, text.size()) << "text after the last line end";
  return out;
}

// "2013/07/20@09:05:03" read as UTC.
int64_t stamptime(const std::string& stamp) {
  // Zero-initialised so that the fields not set stay 0; timegm ignores the local zone. For
  // "2013/07/20@09:05:03", tm_year is 113 and tm_mon is 6.
  std::tm t{};
  t.tm_year = std::stoi(stamp.substr(0, 4)) - 1900;
  t.tm_mon = std::stoi(stamp.substr(5, 2)) - 1;
  t.tm_mday = std::stoi(stamp.substr(8, 2));
  t.tm_hour = std::stoi(stamp.substr(11, 2));
  t.tm_min = std::stoi(stamp.substr(14, 2));
  t.tm_sec = std::stoi(stamp.substr(17, 2));
  return timegm(&t);
}

class EventLog : public ::testing::Test {
 protected:
  RunResult tavu(const std::vector<std::string>& args, const std::string& tz = "UTC0") {
    std::vector<std::string> argv{exe_};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, {.cwd = dir_.path(), .env = {{"TZ", tz}}});
  }

  TempDir dir_;
  // Members are initialised in declaration order, so dir_ must come first for exe_ and log_ to use
  // its path.
  std::string exe_ = installtavu(dir_.path());
  std::string log_ = dir_.file("tavu.csv");
};

TEST_F(EventLog, InvalidDriveLetterRow) {
  int64_t before = std::time(nullptr);
  RunResult r = tavu({"5:"});
  int64_t after = std::time(nullptr);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kInvalidDriveOutput);
  std::vector<std::string> rows = lines(readfile(log_));
  ASSERT_EQ(rows.size(), 1u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(rows[0], m, std::regex(kInvalidDriveRow))) << rows[0];
  // Standard offset 0: the stamp is the wall-clock time.
  EXPECT_GE(stamptime(m[1]), before);
  EXPECT_LE(stamptime(m[1]), after);
}

TEST_F(EventLog, StampIsUtcPlusTheDaylightShift) {
  const std::string zone = "EST5EDT,M3.2.0,M11.1.0";
  int64_t before = std::time(nullptr);
  ASSERT_EQ(tavu({"5:"}, zone).status, 1);
  int64_t after = std::time(nullptr);
  std::vector<std::string> rows = lines(readfile(log_));
  ASSERT_EQ(rows.size(), 1u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(rows[0], m, std::regex(kInvalidDriveRow))) << rows[0];

  std::tm local;
  {
    ScopedTz tz(zone.c_str());
    time_t now = static_cast<time_t>(before);
    // The daylight flag is taken for the time just before the run, in the same zone the executable
    // was given.
    localtime_r(&now, &local);
  }
  // In July, 12:00 UTC is in daylight time, so the expected stamp is 13:00. The one-second slack
  // on each side allows the zone check and the run to fall on either side of a second.
  int64_t shift = local.tm_isdst > 0 ? 3600 : 0;
  EXPECT_GE(stamptime(m[1]), before + shift - 1);
  EXPECT_LE(stamptime(m[1]), after + shift + 1);
}

TEST_F(EventLog, FiftyRunsAtOnceWriteFiftyWholeRows) {
  // sh gets exe_ as $0, starts 50 runs in the background and waits for all of them.
  RunResult r = run({"sh", "-c", "i=0; while [ $i -lt 50 ]; do \"$0\" 5: >/dev/null & i=$((i+1)); done; wait",
                     exe_},
                    {.cwd = dir_.path(), .env = {{"TZ", "UTC0"}}, .timeout_seconds = 120});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> rows = lines(readfile(log_));
  EXPECT_EQ(rows.size(), 50u);
  std::regex row(kInvalidDriveRow);
  for (const std::string& line : rows) EXPECT_TRUE(std::regex_match(line, row)) << line;
}

// The disk fills up in the middle of a row (a file-size limit stands in for
// it): the run leaves no half row for the next one to be joined onto.
TEST_F(EventLog, RowThatDoesNotFitIsNotLeftHalfWritten) {
  if (run({"prlimit", "--version"}).status != 0) GTEST_SKIP() << "no prlimit";
  const std::string before = "\"2013/07/20@09:05:03\",\"0\",\"Error\"\r\n";
  writefile(log_, before);
  // The limit is only 40 bytes past the existing content, which is shorter than a full error row,
  // so the write is cut off partway through.
  const std::string limit = "--fsize=" + std::to_string(before.size() + 40);
  RunResult r = run({"prlimit", limit, exe_, "5:"}, {.cwd = dir_.path()});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(readfile(log_), before);

  // If the earlier run had left a partial row, this row would be joined onto it and the line count
  // would not be 2.
  ASSERT_EQ(tavu({"5:"}).status, 1);
  std::vector<std::string> rows = lines(readfile(log_));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(std::regex_match(rows[1], std::regex(kInvalidDriveRow))) << rows[1];
}

TEST_F(EventLog, NoLogWritesNoRow) {
  RunResult r = tavu({"5:", "/nolog"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(std::filesystem::exists(log_));
}

TEST_F(EventLog, LogSwitchNamesTheFile) {
  std::string other = dir_.file("other.csv");
  RunResult r = tavu({"5:", "/log=" + other});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(std::filesystem::exists(log_));
  std::vector<std::string> rows = lines(readfile(other));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(std::regex_match(rows[0], std::regex(kInvalidDriveRow))) << rows[0];
}

TEST_F(EventLog, LogOverTheLimitIsStartedAgain) {
  // At exactly 12 bytes the log is not over the limit. After the first run appends, the log is
  // over it, so the second run clears it and writes the marker row first.
  writefile(log_, "0123456789\r\n");  // 12 bytes
  ASSERT_EQ(tavu({"5:", "/logmax=12"}).status, 1);
  EXPECT_EQ(lines(readfile(log_)).size(), 2u);  // at the limit: appended

  ASSERT_EQ(tavu({"5:", "/logmax=12"}).status, 1);
  std::vector<std::string> rows = lines(readfile(log_));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(std::regex_match(
      rows[0], std::regex(R"re("[0-9/@:]{19}","\* Log reached 12 bytes \(cleared\) \*","","")re")))
      << rows[0];
  EXPECT_TRUE(std::regex_match(rows[1], std::regex(kInvalidDriveRow))) << rows[1];
}

TEST_F(EventLog, UnwritableLogChangesNothingElse) {
  std::string missing = dir_.file("missing/tavu.csv");
  RunResult r = tavu({"5:", "/log=" + missing});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kInvalidDriveOutput);
  // The missing folder is not created to make room for the log.
  EXPECT_FALSE(std::filesystem::exists(dir_.file("missing")));
  EXPECT_FALSE(std::filesystem::exists(log_));
}

}  // namespace
}  // namespace tavu::test

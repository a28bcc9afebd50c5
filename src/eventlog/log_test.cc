#include "eventlog/log.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/os.h"
#include "support/testsupport.h"
#include "support/testtz.h"

namespace tavu {
namespace {

using test::readfile;
using test::ScopedTz;
using test::TempDir;
using test::writefile;

// The local clock of every test: Saturday 2013-07-20 09:05:03.
SysTime scriptedclock{2013, 7, 20, 9, 5, 3, 0};
void fixedlocal(SysTime* t) { *t = scriptedclock; }

const std::string kStamp = "\"2013/07/20@09:05:03\",";
const std::string kDashes = ",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\"";  // texts 8 to 15

std::string notice(const std::string& limit) {
  return kStamp + "\"* Log reached " + limit + " bytes (cleared) *\",\"\",\"\"\r\n";
}

// Columns of one line: quoted fields split at the commas between them.
std::vector<std::string> columns(const std::string& line) {
  std::vector<std::string> out;
  std::string field;
  bool quoted = false;
  for (char c : line) {
    if (c == '"')
      quoted = !quoted;
    else if (c == ',' && !quoted)
      out.push_back(std::exchange(field, {}));
    else
      field += c;
  }
  out.push_back(field);
  return out;
}

class Log : public ::testing::Test {
 protected:
  Log() : table_(nativeos()) {
    scriptedclock = SysTime{2013, 7, 20, 9, 5, 3, 0};
    table_.localtime = fixedlocal;
  }

  // Installs the table after a test has changed its entries.
  void script() { scripted_.emplace(table_); }

  ScopedTz utc_{"UTC0"};
  int32_t limit_ = kLogDefaultLimit;
  Os table_;
  std::optional<ScopedOs> scripted_;
  TempDir dir_;
  std::string path_ = dir_.file("tavu.csv");
};

TEST_F(Log, FirstRowCreatesTheFileWithSixteenColumns) {
  script();
  EXPECT_EQ(logevent(path_.c_str(), limit_, "0", "Success", "Map", "E:", "\\\\srv\\share", "bob", "alice"), 1);
  std::string row = readfile(path_);
  EXPECT_EQ(row, kStamp + "\"0\",\"Success\",\"Map\",\"E:\",\"\\\\srv\\share\",\"bob\",\"alice\"" +
                     kDashes + "\r\n");
  EXPECT_EQ(columns(row.substr(0, row.size() - 2)).size(), 16u);

  // Null and empty texts both become "-"; rows are appended.
  EXPECT_EQ(logevent(path_.c_str(), limit_, "0", "", nullptr), 1);
  std::string second = readfile(path_).substr(row.size());
  EXPECT_EQ(second, kStamp + "\"0\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\"" + kDashes + "\r\n");
}

TEST_F(Log, TextsAreWrittenUnchanged) {
  script();
  LogRecord record;
  record.path = path_.c_str();
  record.texts[0] = "\\\\srv\\sh are;x=1 [a]";
  record.texts[1] = "";
  record.texts[2] = "b";
  EXPECT_EQ(logwrite(record), 1);
  EXPECT_EQ(readfile(path_), kStamp + "\"\\\\srv\\sh are;x=1 [a]\",\"b\"\r\n");

  // An empty first text leaves two commas in a row; no texts at all leave
  // the stamp's comma at the end.
  LogRecord gap;
  gap.path = path_.c_str();
  gap.texts[1] = "b";
  LogRecord none;
  none.path = path_.c_str();
  std::filesystem::remove(path_);
  EXPECT_EQ(logwrite(gap), 1);
  EXPECT_EQ(logwrite(none), 1);
  EXPECT_EQ(readfile(path_), kStamp + ",\"b\"\r\n" + kStamp + "\r\n");
}

// A user name or path holding quotes and line breaks must not close its
// column or start a row of its own: quotes are doubled as CSV has it, and
// CR and LF become blanks.
TEST_F(Log, TextsCannotEndTheirColumnOrStartARow) {
  script();
  struct Case {
    const char* text;
    const char* written;
  };
  const Case cases[] = {
      {"say \"hi\", twice", "say \"\"hi\"\", twice"},
      {"bob\r\n\"2013/07/20@09:05:03\",\"0\",\"Success\"", "bob  \"\"2013/07/20@09:05:03\"\",\"\"0\"\",\"\"Success\"\""},
      {"\n", " "},
      {"\"", "\"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::filesystem::remove(path_);
    EXPECT_EQ(logevent(path_.c_str(), limit_, "0", "Failure", "Map", "E:", "\\\\s\\h", c.text), 1);
    std::string row = readfile(path_);
    EXPECT_EQ(row, kStamp + "\"0\",\"Failure\",\"Map\",\"E:\",\"\\\\s\\h\",\"" + c.written +
                       "\",\"-\"" + kDashes + "\r\n");
    EXPECT_EQ(columns(row.substr(0, row.size() - 2)).size(), 16u);
  }
}

TEST_F(Log, SizeLimit) {
  script();
  const struct {
    int32_t limit;
    size_t size;  // bytes already in the log
    bool cleared;
  } cases[] = {
      {1048576, 1048576, false},  // at the limit: appended to
      {1048576, 1048577, true},
      {0, 0, false},  // an empty log is not over any limit
      {0, 1, true},
      {-1, 2, false},  // compared as 4294967295
      {10, 11, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.limit) + " / " + std::to_string(c.size));
    limit_ = c.limit;
    std::string old(c.size, 'x');
    writefile(path_, old);
    EXPECT_EQ(logevent(path_.c_str(), limit_, "0", "Success", "Map"), 1);
    std::string row = kStamp + "\"0\",\"Success\",\"Map\",\"-\",\"-\",\"-\",\"-\"" + kDashes + "\r\n";
    EXPECT_EQ(readfile(path_), c.cleared ? notice(std::to_string(c.limit)) + row : old + row);
  }
}

TEST_F(Log, LimitIsComparedUnsignedAndPrintedSigned) {
  table_.findsize = [](const char*, uint32_t* low) {
    *low = 0x80000001u;
    return true;
  };
  script();
  writefile(path_, "old\r\n");
  limit_ = INT32_MIN;  // 2147483648 unsigned: the log is over it
  EXPECT_EQ(logevent(path_.c_str(), limit_, "0"), 1);
  EXPECT_EQ(readfile(path_).substr(0, notice("-2147483648").size()), notice("-2147483648"));

  limit_ = -1;  // 4294967295: nothing is ever over it
  table_.findsize = [](const char*, uint32_t* low) {
    *low = 0xffffffffu;
    return true;
  };
  std::string before = readfile(path_);
  EXPECT_EQ(logevent(path_.c_str(), limit_, "0"), 1);
  EXPECT_EQ(readfile(path_).substr(0, before.size()), before);
}

TEST_F(Log, NoticeAndRowGoOutInOneAppend) {
  static std::vector<std::string> appends;
  appends.clear();
  table_.appendfile = [](const char*, const char* data, size_t size) {
    appends.emplace_back(data, size);
    return true;
  };
  script();
  limit_ = 0;
  writefile(path_, "old");
  EXPECT_EQ(logevent(path_.c_str(), limit_, "0", "Error", "Invalid drive letter"), 1);
  ASSERT_EQ(appends.size(), 1u);
  EXPECT_EQ(appends[0].substr(0, notice("0").size()), notice("0"));
  EXPECT_FALSE(std::filesystem::exists(path_));  // the old log was deleted
}

TEST_F(Log, UndeletableLogKeepsItsRows) {
  table_.removefile = [](const char*) { return false; };
  script();
  limit_ = 0;
  writefile(path_, "old\r\n");
  EXPECT_EQ(logevent(path_.c_str(), limit_, "0"), 1);
  std::string text = readfile(path_);
  EXPECT_EQ(text.substr(0, 5 + notice("0").size()), "old\r\n" + notice("0"));
}

TEST_F(Log, WildcardFileNameIsNeverMeasuredOrCleared) {
  static int measured;
  measured = 0;
  table_.findsize = [](const char* path, uint32_t* low) {
    ++measured;
    return nativeos().findsize(path, low);
  };
  script();
  for (const char* name : {"a*.csv", "a?.csv", "*"}) {
    std::string path = dir_.file(name);
    EXPECT_EQ(filesize(path.c_str()), 0u) << name;
  }
  EXPECT_EQ(measured, 0);

#ifndef _WIN32  // names Windows cannot create
  // The same file name with a wildcard in a directory name is measured.
  std::filesystem::create_directory(dir_.file("d*"));
  writefile(dir_.file("d*/a.csv"), "12345");
  EXPECT_EQ(filesize(dir_.file("d*/a.csv").c_str()), 5u);
  EXPECT_EQ(measured, 1);

  // A log whose name holds a wildcard grows past the limit and is kept.
  limit_ = 0;
  std::string path = dir_.file("log*.csv");
  writefile(path, "old\r\n");
  EXPECT_EQ(logevent(path.c_str(), limit_, "0"), 1);
  EXPECT_EQ(readfile(path).substr(0, 5 + kStamp.size()), "old\r\n" + kStamp);
#endif
}

TEST_F(Log, FileSizeOfNothing) {
  script();
  EXPECT_EQ(filesize(nullptr), 0u);
  EXPECT_EQ(filesize(""), 0u);
  EXPECT_EQ(filesize(dir_.file("missing.csv").c_str()), 0u);
  writefile(path_, "12345");
  EXPECT_EQ(filesize(path_.c_str()), 5u);
}

TEST_F(Log, LogThatCannotBeWrittenTouchesNothing) {
  script();
  std::string missing = dir_.file("missing/tavu.csv");
  EXPECT_EQ(logevent(missing.c_str(), limit_, "0", "Error", "Invalid drive letter"), 0);
  EXPECT_EQ(logevent(nullptr, limit_, "0"), 0);
  EXPECT_EQ(logevent("", limit_, "0"), 0);
  EXPECT_EQ(logevent(dir_.path().c_str(), limit_, "0"), 0);  // a directory
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(Log, StampIsLocalTimeTakenAsStandardTime) {
  script();
  EXPECT_EQ(nowlocal(), 1374311103);
  {
    ScopedTz zone("XXX5");  // five hours west: UTC
    EXPECT_EQ(nowlocal(), 1374311103 + 18000);
  }
  {
    // Daylight saving is not taken off: UTC plus the one-hour shift.
    ScopedTz zone("EST5EDT,M3.2.0,M11.1.0");
    EXPECT_EQ(nowlocal(), 1374311103 + 18000);
    EXPECT_EQ(logevent(path_.c_str(), limit_, "0"), 1);
    EXPECT_EQ(readfile(path_).substr(0, kStamp.size()), "\"2013/07/20@14:05:03\",");
  }
}

TEST_F(Log, StampPast2038) {
  scriptedclock = SysTime{2040, 2, 29, 23, 59, 58, 0};
  script();
  EXPECT_EQ(logevent(path_.c_str(), limit_, "0"), 1);
  EXPECT_EQ(readfile(path_).substr(0, kStamp.size()), "\"2040/02/29@23:59:58\",");
}

TEST_F(Log, UnrepresentableTimeStillLogsTheRow) {
  scriptedclock = SysTime{INT_MIN, 1, 1, 0, 0, 0, 0};
  script();
  EXPECT_EQ(nowlocal(), -1);
  EXPECT_EQ(logevent(path_.c_str(), limit_, "0"), 1);
  EXPECT_EQ(readfile(path_).substr(0, 8), "\"-\",\"0\",");
}

}  // namespace
}  // namespace tavu

#include "platform/posix/smb-posix.h"

#include <gtest/gtest.h>

namespace tavu::posix {
namespace {

TEST(SmbRemoteName, SplitsServerShareAndFolders) {
  UncParts unc;
  ASSERT_EQ(splitunc(R"(\\srv\share)", &unc), 0);
  EXPECT_EQ(unc.server, "srv");
  EXPECT_EQ(unc.share, "share");
  EXPECT_TRUE(unc.folders.empty());

  ASSERT_EQ(splitunc(R"(\\10.0.0.1\share\a b\c)", &unc), 0);
  EXPECT_EQ(unc.server, "10.0.0.1");
  EXPECT_EQ(unc.folders, (std::vector<std::string>{"a b", "c"}));
}

TEST(SmbRemoteName, RefusesMalformedNames) {
  struct {
    const char* remote;
    int32_t code;
  } cases[] = {
      {nullptr, 67},
      {"", 67},
      {R"(srv\share)", 67},           // no leading backslashes
      {R"(\srv\share)", 67},          // one
      {R"(//srv/share)", 67},         // slashes are no separators
      {R"(\\\srv\share)", 67},        // empty server
      {R"(\\srv)", 67},               // no share
      {R"(\\srv\)", 67},              // empty share
      {R"(\\srv\\share)", 67},        // empty share
      {R"(\\user@srv\share)", 67},    // user info in the server part
      {R"(\\srv:139\share)", 67},     // a port in the server part
      {R"(\\srv?x=1\share)", 67},     // options in the server part
      {R"(\\s%72v\share)", 67},       // an escape in the server part
      {R"(\\srv/x\share)", 67},       // a path in the server part
      {R"(\\srv\share\)", 53},        // trailing backslash
      {R"(\\srv\share\a\\b)", 53},    // empty folder
  };
  for (const auto& c : cases) {
    UncParts unc;
    EXPECT_EQ(splitunc(c.remote, &unc), c.code) << (c.remote ? c.remote : "(null)");
  }
}

// Every byte that means something in an smb:// URL (user info, port,
// options, fragment, escapes, separators) travels escaped, so a typed name
// stays one component.
TEST(SmbUrl, EscapesEverythingButUnreservedBytes) {
  EXPECT_EQ(urlpart("Az09-._~"), "Az09-._~");
  EXPECT_EQ(urlpart("a@b:c;d?e#f%g/h i"), "a%40b%3Ac%3Bd%3Fe%23f%25g%2Fh%20i");
  EXPECT_EQ(urlpart("\xc3\xa4\x01\x7f"), "%C3%A4%01%7F");

  UncParts unc;
  ASSERT_EQ(splitunc(R"(\\127.0.0.1\sh@re?x#y\d;ir\f%41)", &unc), 0);
  EXPECT_EQ(smburl(unc, 0), "smb://127.0.0.1/sh%40re%3Fx%23y");
  EXPECT_EQ(smburl(unc, 1), "smb://127.0.0.1/sh%40re%3Fx%23y/d%3Bir");
  EXPECT_EQ(smburl(unc, 9), "smb://127.0.0.1/sh%40re%3Fx%23y/d%3Bir/f%2541");
}

TEST(SmbUserName, SplitsDomainAndRealm) {
  struct {
    const char* name;
    const char* domain;
    const char* user;
  } cases[] = {
      {"bob", "", "bob"},
      {R"(office\bob)", "office", "bob"},
      {"bob@corp.example", "corp.example", "bob"},
      {"b@b@corp", "corp", "b@b"},
      {R"(office\bob@corp)", "office", "bob@corp"},
      {R"(\bob)", "", "bob"},
      {R"(office\)", "office", ""},
      {"@corp", "corp", ""},
  };
  for (const auto& c : cases) {
    UserParts parts = splituser(c.name);
    EXPECT_EQ(parts.domain, c.domain) << c.name;
    EXPECT_EQ(parts.user, c.user) << c.name;
  }
}

TEST(SmbPort, TakesOnlyAValidNumber) {
  struct {
    const char* value;
    uint16_t port;
  } cases[] = {{nullptr, 445}, {"", 445},    {"139", 139},   {"65535", 65535}, {"0", 445},
               {"65536", 445}, {"-1", 445},  {"44x", 445},   {" 139", 445},    {"99999999999", 445}};
  for (const auto& c : cases) EXPECT_EQ(smbport(c.value), c.port) << (c.value ? c.value : "(null)");
}

}  // namespace
}  // namespace tavu::posix

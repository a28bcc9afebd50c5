#include "platform/posix/smb-posix.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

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

// libsmbclient's errno values read in each place: a share that let the user
// in but not the folder; a failed share; a failed share on a server whose
// IPC$ admitted the user; IPC$ failing too. A refused logon arrives as
// EACCES from libsmbclient 4.17 and as EPERM from newer releases: both must
// read as 1326, never as "not found" (53). The codes as numbers: 53
// ERROR_BAD_NETPATH, 67 ERROR_BAD_NET_NAME, 5 ERROR_ACCESS_DENIED, 1326
// ERROR_LOGON_FAILURE, 1208 ERROR_EXTENDED_ERROR.
TEST(SmbErrors, EachErrnoReadsInItsPlace) {
  constexpr int32_t kAsk = kAskServer;
  const ErrnoMeaning rows[] = {
      // errno        folder share logonok nologon
      {ECONNREFUSED, 53, 53, 53, 53},
      {EHOSTUNREACH, 53, 53, 53, 53},
      {ENETUNREACH, 53, 53, 53, 53},
      {EHOSTDOWN, 53, 53, 53, 53},
      {ENETDOWN, 53, 53, 53, 53},
      {ETIMEDOUT, 53, 53, 53, 53},
      {ECONNRESET, 53, 53, 53, 53},
      {ECONNABORTED, 53, 53, 53, 53},
      {ENETRESET, 53, 53, 53, 53},
      {EADDRNOTAVAIL, 53, 53, 53, 53},
      {EPIPE, 53, 53, 53, 53},
      {ESHUTDOWN, 53, 53, 53, 53},
      {ENOENT, 53, kAsk, 67, 53},
      {ENODEV, 53, kAsk, 67, 53},
      {EACCES, 5, kAsk, 5, 1326},
      {EPERM, 5, 1326, 5, 1326},
      {EINVAL, 53, kAsk, 1208, kAsk},
      // Anything else: the server answered something without a name.
      {EIO, 53, kAsk, 1208, kAsk},
      {ENOMEM, 53, kAsk, 1208, kAsk},
      {0, 53, kAsk, 1208, kAsk},
  };
  for (const ErrnoMeaning& want : rows) {
    const ErrnoMeaning& got = errnomeaning(want.err);
    SCOPED_TRACE(want.err);
    EXPECT_EQ(got.folder, want.folder);
    EXPECT_EQ(got.share, want.share);
    EXPECT_EQ(got.logonok, want.logonok);
    EXPECT_EQ(got.nologon, want.nologon);
  }
}

// The last question for a server that could not be told from an absent
// one: does it answer an anonymous logon at all? A refusal is an answer.
TEST(SmbErrors, RefusalsShowTheServerAnswered) {
  const struct {
    int err;
    bool answered;
  } rows[] = {{EACCES, true},         {EPERM, true},     {ENOENT, false}, {EINVAL, false},
              {ECONNREFUSED, false},  {ETIMEDOUT, false}, {EIO, false},    {0, false}};
  for (const auto& r : rows) EXPECT_EQ(serveranswered(r.err), r.answered) << r.err;
}

// The library's messages about logons, as libsmbclient 4.17 writes them,
// in the order they come.
TEST(SmbLogonLog, TellsTheLatestLogonAndItsStatus) {
  struct {
    const char* what;
    std::vector<const char*> messages;
    bool accepted, refused;
    uint32_t status;
    int32_t code;
  } cases[] = {
      {"nothing said", {"Connecting to 127.0.0.1 at port 445"}, false, false, 0, 1326},
      {"accepted", {"Got NTLMSSP neg_flags=0x62088215", " session setup ok", " tconx ok"}, true,
       false, 0, 1326},
      {"wrong password",
       {"SPNEGO login failed: The attempted logon is invalid.",
        "map_errno_from_nt_status: 32 bit codes: code=c000006d"},
       false, true, 0xc000006d, 1326},
      {"locked out",
       {"SPNEGO login failed: The user account has been automatically locked",
        "map_errno_from_nt_status: 32 bit codes: code=C0000234"},
       false, true, 0xc0000234, 1909},
      {"only the first status after the refusal counts",
       {"SPNEGO login failed: x", "map_errno_from_nt_status: 32 bit codes: code=c0000234",
        "map_errno_from_nt_status: 32 bit codes: code=c0000022"},
       false, true, 0xc0000234, 1909},
      {"a status before any refusal is a share's",
       {" session setup ok", "map_errno_from_nt_status: 32 bit codes: code=c0000022"}, true, false,
       0, 1326},
      {"a refusal without a status", {"SPNEGO login failed: x"}, false, true, 0, 1326},
      {"a status that is no number",
       {"SPNEGO login failed: x", "map_errno_from_nt_status: 32 bit codes: code=zz"}, false, true,
       0, 1326},
      {"Kerberos refused, then a password let in",
       {"SPNEGO login failed: x", "map_errno_from_nt_status: 32 bit codes: code=c000000d",
        " session setup ok"},
       true, false, 0, 1326},
      {"let in, then refused on another server (a DFS hop)",
       {" session setup ok", "SPNEGO login failed: x",
        "map_errno_from_nt_status: 32 bit codes: code=c000006d"},
       false, true, 0xc000006d, 1326},
  };
  for (const auto& c : cases) {
    LogonLog log;
    for (const char* m : c.messages) readlogline(&log, m);
    EXPECT_EQ(log.accepted, c.accepted) << c.what;
    EXPECT_EQ(log.refused, c.refused) << c.what;
    EXPECT_EQ(log.status, c.status) << c.what;
    EXPECT_EQ(logoncode(log.status), c.code) << c.what;
  }
}

}  // namespace
}  // namespace tavu::posix

// The SMB client library is loaded by the runs that connect, and only by
// them; without it a connect fails with its own code and the rest works.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/process.h"
#include "support/smbd.h"
#include "support/testsupport.h"

namespace tavu::test {
namespace {

const std::string kShare = R"(\\127.0.0.1\share)";
const std::string kLibraryLine = "tavu: the SMB client library can't be used (";

class SmbLibrary : public testing::Test {
 protected:
  SmbLibrary() : exe_(installtavu(dir_.path())) {
    mkdir(dir_.file("run").c_str(), 0700);
    options_.cwd = dir_.path();
    options_.env = {{"XDG_RUNTIME_DIR", dir_.file("run")},
                    {"XDG_STATE_HOME", dir_.file("state")},
                    {"HOME", dir_.path()},
                    {"KRB5CCNAME", "FILE:" + dir_.file("no-ticket")},
                    // Nothing listens there: a connect fails once it tries.
                    {"TAVU_SMB_PORT", std::to_string(freeport())}};
  }

  RunResult tavu(const std::vector<std::string>& args) {
    std::vector<std::string> argv{exe_};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, options_);
  }

  // Whether the run loaded the library, from the dynamic loader's own trace.
  bool loadslibrary(const std::vector<std::string>& args) {
    options_.env["LD_DEBUG"] = "files";
    RunResult r = tavu(args);
    options_.env.erase("LD_DEBUG");
    return r.err.find("libsmbclient") != std::string::npos;
  }

  static size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  TempDir dir_;
  std::string exe_;
  RunOptions options_;
};

TEST_F(SmbLibrary, OnlyConnectingLoadsIt) {
  const std::vector<std::vector<std::string>> without = {
      {},                                             // status listing
      {"*"},                                          // the whole table
      {"e:"},                                         // one drive
      {"/i"},                                         // information report
      {"/?"},                                         // help, no terminal
      {"e:", "x", "/d"},                              // disconnect one
      {"*", "x", "/d"},                               // and all
      {"a", "b", "c", "d", "e"},                      // command-line error
      {"x:", R"(\\127.0.0.1)", "pw", "/user:alice"},  // refused before any contact
  };
  for (const auto& args : without)
    EXPECT_FALSE(loadslibrary(args)) << (args.empty() ? "(none)" : args[0] + " " + args.back());
  EXPECT_TRUE(loadslibrary({"x:", kShare, "pw", "/user:alice"}));
}

TEST_F(SmbLibrary, MissingOrBrokenLibraryFailsOnlyTheConnect) {
  writefile(dir_.file("junk.so"), "not a shared object\n");
  const std::string missing = dir_.file("none/libsmbclient.so.0");
  for (const std::string& library : {missing, dir_.file("junk.so"), std::string("libc.so.6")}) {
    options_.env["TAVU_SMB_LIBRARY"] = library;
    RunResult r = tavu({"x:", kShare, "pw", "/user:alice"});
    EXPECT_EQ(r.out,
              "Error: (1222) There is no network present!\n"
              "Check command-line arguments for for user \"alice\" : use Tavu /? for help\n \n")
        << library;
    EXPECT_EQ(r.status, 1222 % 256) << library;
    EXPECT_EQ(count(r.err, kLibraryLine), 1u) << r.err;

    // The walk over the letters tells it once and stops there: no other
    // letter can do better.
    r = tavu({"*", kShare, "pw", "/user:alice"});
    EXPECT_EQ(r.status, 1222 % 256) << library;
    EXPECT_EQ(count(r.err, kLibraryLine), 1u) << r.err;

    // Whatever needs no server goes on working.
    r = tavu({"x:", R"(\\127.0.0.1)", "pw", "/user:alice"});
    EXPECT_EQ(r.status, 67) << library;
    EXPECT_EQ(r.err, "") << library;
    r = tavu({});
    EXPECT_EQ(r.status, 0) << library;
    EXPECT_EQ(r.err, "") << library;
  }
  EXPECT_NE(readfile(dir_.file("tavu.csv")).find("\"1222\",\"Failure\""), std::string::npos);
}

}  // namespace
}  // namespace tavu::test

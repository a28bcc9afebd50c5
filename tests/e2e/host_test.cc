// The real executable's information report against this machine's own
// host name and network adapters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/testsupport.h"

namespace tavu::test {
namespace {

std::string firstline(std::string s) {
  s = s.substr(0, s.find('\n'));
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// The value of one report line ("\xFE <label><padding><value>").
std::string reportvalue(const std::string& out, const std::string& label) {
  const std::string head = "\xFE " + label;
  size_t at = out.find(head);
  if (at == std::string::npos) return "(no line " + label + ")";
  return out.substr(at + head.size(), out.find('\n', at) - at - head.size());
}

struct Interface {
  int ifindex = 0;
  std::string name;
  std::string digits;  // hardware address, upper-case, no separators
  bool loopback = false;
};

// The interfaces as the kernel lists them, in interface-index order.
std::vector<Interface> interfaces() {
  std::vector<Interface> list;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net", ec)) {
    Interface i;
    i.name = entry.path().filename().string();
    std::string ifindex = firstline(readfile(entry.path() / "ifindex"));
    i.ifindex = ifindex.empty() ? 0 : std::stoi(ifindex);
    i.loopback = firstline(readfile(entry.path() / "type")) == "772";  // ARPHRD_LOOPBACK
    for (char c : firstline(readfile(entry.path() / "address")))
      if (c != ':') i.digits += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    list.push_back(i);
  }
  std::sort(list.begin(), list.end(),
            [](const Interface& a, const Interface& b) { return a.ifindex < b.ifindex; });
  return list;
}

TEST(HostIdentity, ReportShowsHostNameAndFirstAdaptersHardwareAddress) {
  TempDir dir;
  std::string exe = installtavu(dir.path());
  RunResult r = run({exe, "/i"}, {.cwd = dir.path()});
  ASSERT_EQ(r.status, 0) << r.out;

  RunResult host = run({"hostname"});
  ASSERT_EQ(host.status, 0);
  EXPECT_EQ(reportvalue(r.out, "Host name:                  "), firstline(host.out));

  // The first adapter that is not a loopback and has a non-zero hardware
  // address; failing that, the first adapter of all.
  std::vector<Interface> list = interfaces();
  ASSERT_FALSE(list.empty()) << "no /sys/class/net";
  const Interface* first = &list.front();
  for (const Interface& i : list) {
    if (!i.loopback && i.digits.find_first_not_of('0') != std::string::npos) {
      first = &i;
      break;
    }
  }
  std::string expected = first->digits.substr(0, 12);
  std::string mac = reportvalue(r.out, "MAC address:                ");
  EXPECT_EQ(mac, expected) << "adapter " << first->name;
  if (!first->loopback && expected.size() == 12) {
    EXPECT_EQ(mac.find_first_not_of("0123456789ABCDEF"), std::string::npos) << mac;
  }
}

}  // namespace
}  // namespace tavu::test

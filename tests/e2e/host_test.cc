// The real executable's information report against this machine's own
// host name and network adapters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>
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
  bool up = false;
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
    std::string flags = "0";
    flags.append(firstline(readfile(entry.path() / "flags")));
    i.up = std::stoul(flags, nullptr, 16) & 1;  // IFF_UP
    for (char c : firstline(readfile(entry.path() / "address")))
      if (c != ':') i.digits += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    list.push_back(i);
  }
  std::sort(list.begin(), list.end(),
            [](const Interface& a, const Interface& b) { return a.ifindex < b.ifindex; });
  return list;
}

// The interface of the default route with the lowest metric, as
// "ip route" would pick it; "" when there is none.
std::string defaultroute() {
  std::istringstream table(readfile("/proc/net/route"));
  std::string line, best;
  long bestmetric = 0;
  std::getline(table, line);  // titles
  while (std::getline(table, line)) {
    std::istringstream f(line);
    std::string ifname, dest, gateway, flags, refcnt, use, metric, mask;
    if (!(f >> ifname >> dest >> gateway >> flags >> refcnt >> use >> metric >> mask)) continue;
    if (dest != "00000000" || mask != "00000000" || !(std::stoul(flags, nullptr, 16) & 1)) continue;
    if (best.empty() || std::stol(metric) < bestmetric) {
      best = ifname;
      bestmetric = std::stol(metric);
    }
  }
  return best;
}

TEST(HostIdentity, ReportShowsHostNameAndTheUsedAdaptersHardwareAddress) {
  TempDir dir;
  std::string exe = installtavu(dir.path());
  RunResult r = run({exe, "/i"}, {.cwd = dir.path(), .env = {{"LC_ALL", "C"}}});
  ASSERT_EQ(r.status, 0) << r.out;

  RunResult host = run({"hostname"});
  ASSERT_EQ(host.status, 0);
  EXPECT_EQ(reportvalue(r.out, "Host name:                  "), firstline(host.out));

  // The adapter of the default route; else the first that is up and not a
  // loopback; else the first that is not a loopback and has a non-zero
  // hardware address; failing all, the first adapter of all.
  std::vector<Interface> list = interfaces();
  ASSERT_FALSE(list.empty()) << "no /sys/class/net";
  const std::string route = defaultroute();
  auto pick = [&](auto fits) -> const Interface* {
    for (const Interface& i : list)
      if (fits(i)) return &i;
    return nullptr;
  };
  const Interface* first = pick([&](const Interface& i) { return i.name == route; });
  if (!first) first = pick([](const Interface& i) { return i.up && !i.loopback; });
  if (!first)
    first = pick([](const Interface& i) {
      return !i.loopback && i.digits.find_first_not_of('0') != std::string::npos;
    });
  if (!first) first = &list.front();
  std::string expected = first->digits.substr(0, 12);
  std::string mac = reportvalue(r.out, "MAC address:                ");
  EXPECT_EQ(mac, expected) << "adapter " << first->name;
  if (!first->loopback && expected.size() == 12) {
    EXPECT_EQ(mac.find_first_not_of("0123456789ABCDEF"), std::string::npos) << mac;
  }
}

}  // namespace
}  // namespace tavu::test

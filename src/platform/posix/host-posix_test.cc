// The POSIX host-identity backend: its parsers over small fixture texts, and
// the adapter order.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/posix/host-posix.h"

namespace tavu::posix {
namespace {

// Each row feeds parseresolv a resolv.conf text. The domainname field starts as "stale" and
// dnscount as 2, so every row also checks that both are reset before parsing; the empty file, for
// example, must give "" and no servers.
TEST(HostPosix, ResolvConf) {
  struct Case {
    const char* name;
    const char* text;
    const char* domain;
    std::vector<std::string> dns;
  };
  // The look-alike row shows that "domainname" and "nameservers" don't match, since a blank must
  // follow the keyword. A line that begins with a space matches no keyword, and CR before LF is
  // dropped. The junk row accepts a tab separator, a trailing comment, and a last line without a
  // newline.
  const Case cases[] = {
      {"domain line", "domain corp.example\nnameserver 10.0.0.1\n", "corp.example", {"10.0.0.1"}},
      {"first search entry", "search a.example b.example\nnameserver 10.0.0.1\n", "a.example",
       {"10.0.0.1"}},
      {"last of domain and search wins", "domain one.example\nsearch two.example three\n",
       "two.example", {}},
      {"more than three servers",
       "nameserver 10.0.0.1\nnameserver 10.0.0.2\nnameserver 10.0.0.3\nnameserver 10.0.0.4\n", "",
       {"10.0.0.1", "10.0.0.2", "10.0.0.3"}},
      {"IPv6 and junk servers skipped",
       "nameserver 2001:db8::1\nnameserver fe80::1%eth0\nnameserver bogus\n"
       "nameserver\t192.168.1.1 # router\nnameserver 10.0.0.2",
       "", {"192.168.1.1", "10.0.0.2"}},
      {"comments, CRLF and look-alike keywords",
       "# domain commented.example\n; nameserver 10.9.9.9\r\ndomainname x\r\n"
       "nameservers 10.8.8.8\r\n options ndots:2\r\nnameserver 10.0.0.7\r\n",
       "", {"10.0.0.7"}},
      {"empty file", "", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawNetParams p;
    std::strcpy(p.domainname, "stale");
    p.dnscount = 2;
    parseresolv(c.text, &p);
    EXPECT_STREQ(p.domainname, c.domain);
    // ASSERT ends the row before dns is indexed past what was parsed.
    ASSERT_EQ(p.dnscount, static_cast<int>(c.dns.size()));
    for (size_t i = 0; i < c.dns.size(); ++i) EXPECT_EQ(p.dns[i], c.dns[i]);
  }
}

// The kernel's hexadecimal form of an address: the number its network-order
// bytes make on this machine.
std::string routehex(const char* dotted) {
  struct in_addr a;
  inet_pton(AF_INET, dotted, &a);
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08X", a.s_addr);
  return hex;
}

TEST(HostPosix, DefaultGatewayFromRouteTable) {
  // Flags use RTF_UP 1, RTF_GATEWAY 2 and RTF_HOST 4. The first row is up with a gateway, but its
  // mask FFFFFFFF makes it a host route. The second is a default route that isn't up (0002). Only
  // the third, with flags 0003, is eth0's usable default gateway. eth1 has only a network route.
  const std::string table =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      // A host route through a gateway (not a default route).
      "eth0\t" + routehex("10.1.2.3") + "\t" + routehex("192.168.2.254") +
      "\t0007\t0\t0\t0\tFFFFFFFF\t0\t0\t0\n"
      // A default route that is down.
      "eth0\t00000000\t" + routehex("192.168.2.253") + "\t0002\t0\t0\t0\t00000000\t0\t0\t0\n"
      "eth0\t00000000\t" + routehex("192.168.2.1") + "\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
      "eth0\t" + routehex("192.168.2.0") + "\t00000000\t0001\t0\t0\t0\t" +
      routehex("255.255.255.0") + "\t0\t0\t0\n"
      "wlan0\t00000000\t" + routehex("172.16.0.1") + "\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
      "eth1\t" + routehex("10.0.0.0") + "\t00000000\t0001\t0\t0\t0\t" + routehex("255.0.0.0") +
      "\t0\t0\t0\n";
  struct Case {
    const char* ifname;
    const char* gateway;
  };
  // "eth" must not match eth0 or eth1, since names compare whole; "lo" has no route at all.
  const Case cases[] = {{"eth0", "192.168.2.1"}, {"wlan0", "172.16.0.1"}, {"eth1", ""},
                        {"eth", ""}, {"lo", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ifname);
    // gw starts non-empty, so each miss also checks that out is cleared.
    char gw[16] = "stale";
    EXPECT_EQ(parsegateway(table.c_str(), c.ifname, gw), c.gateway[0] != '\0');
    EXPECT_STREQ(gw, c.gateway);
  }
  char gw[16];
  // An empty text has not even the titles line and must give false.
  EXPECT_FALSE(parsegateway("", "eth0", gw));
}

// Any hardware type without a mapping, such as 65534, becomes type 1.
TEST(HostPosix, AdapterTypes) {
  EXPECT_EQ(adaptertype(1), 6u);    // ARPHRD_ETHER: Ethernet
  EXPECT_EQ(adaptertype(772), 24u); // ARPHRD_LOOPBACK
  EXPECT_EQ(adaptertype(512), 23u); // ARPHRD_PPP
  EXPECT_EQ(adaptertype(65534), 1u); // ARPHRD_NONE (tunnels): other
}

// Builds a RawAdapter with only name, type and hardware address set; name must fit adaptername,
// and mac must fit address.
RawAdapter link(const char* name, uint32_t type, std::vector<uint8_t> mac) {
  RawAdapter a;
  std::strcpy(a.adaptername, name);
  a.type = type;
  a.addresslength = static_cast<uint32_t>(mac.size());
  std::copy(mac.begin(), mac.end(), a.address);
  return a;
}

TEST(HostPosix, TheAdapterTheHostUsesComesFirst) {
  struct Case {
    const char* name;
    std::vector<RawAdapter> in;
    std::vector<bool> up;
    const char* routeif;
    std::vector<std::string> out;
  };
  const std::vector<uint8_t> zero(6, 0);
  const std::vector<uint8_t> mac1 = {2, 0, 0, 0, 0, 1};
  const std::vector<uint8_t> mac2 = {2, 0, 0, 0, 0, 2};
  // The chosen adapter moves to the front while the rest keep their order, so {lo, docker0, eth0}
  // with eth0 chosen becomes {eth0, lo, docker0}. In "none qualifies", lo is up but a loopback and
  // tun0 has no address, so nothing moves.
  const Case cases[] = {
      // Nothing up and no default route: the first with a hardware address.
      {"loopback first",
       {link("lo", 24, zero), link("eth0", 6, mac1), link("eth1", 6, mac2)},
       {false, false, false}, "",
       {"eth0", "lo", "eth1"}},
      {"tunnels without address passed over",
       {link("lo", 24, zero), link("tun0", 1, {}), link("sit0", 1, {0, 0, 0, 0}),
        link("eth0", 6, mac1)},
       {false, false, false, false}, "",
       {"eth0", "lo", "tun0", "sit0"}},
      {"already first", {link("eth0", 6, mac1), link("lo", 24, zero)}, {false, false}, "",
       {"eth0", "lo"}},
      {"loopback with an address is still loopback",
       {link("lo", 24, mac2), link("eth0", 6, mac1)}, {false, false}, "", {"eth0", "lo"}},
      {"none qualifies", {link("lo", 24, zero), link("tun0", 1, {})}, {true, false}, "",
       {"lo", "tun0"}},
      // A down virtual device before the card in use.
      {"the default route's adapter",
       {link("lo", 24, zero), link("docker0", 6, mac2), link("eth0", 6, mac1)},
       {true, false, true}, "eth0",
       {"eth0", "lo", "docker0"}},
      {"the default route even over an earlier adapter that is up",
       {link("lo", 24, zero), link("eth0", 6, mac1), link("wg0", 1, {})},
       {true, true, true}, "wg0",
       {"wg0", "lo", "eth0"}},
      {"no default route: the first that is up",
       {link("lo", 24, zero), link("docker0", 6, mac2), link("eth0", 6, mac1)},
       {true, false, true}, "",
       {"eth0", "lo", "docker0"}},
      {"a route through an interface not listed",
       {link("lo", 24, zero), link("docker0", 6, mac2), link("eth0", 6, mac1)},
       {true, false, true}, "ppp0",
       {"eth0", "lo", "docker0"}},
      {"a loopback that is up is not chosen for it",
       {link("lo", 24, zero), link("docker0", 6, mac2)}, {true, false}, "",
       {"docker0", "lo"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RawAdapter> list = c.in;
    // A plain bool array is built because std::vector<bool> offers no bool pointer to pass.
    std::unique_ptr<bool[]> up(new bool[c.up.size()]);
    for (size_t i = 0; i < c.up.size(); ++i) up[i] = c.up[i];
    putprimaryfirst(list.data(), up.get(), static_cast<int>(list.size()), c.routeif);
    ASSERT_EQ(list.size(), c.out.size());
    for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].adaptername, c.out[i]);
  }
}

TEST(HostPosix, DefaultRouteInterface) {
  const std::string titles =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  auto route = [](const char* ifname, const char* dest, const char* flags, int metric,
                  const char* mask) {
    return std::string(ifname) + "\t" + routehex(dest) + "\t" + routehex("10.0.0.1") + "\t" +
           flags + "\t0\t0\t" + std::to_string(metric) + "\t" + routehex(mask) + "\t0\t0\t0\n";
  };
  struct Case {
    const char* name;
    std::string table;
    const char* ifname;
  };
  const Case cases[] = {
      {"one", titles + route("eth0", "0.0.0.0", "0003", 100, "0.0.0.0"), "eth0"},
      {"lowest metric wins",
       titles + route("wlan0", "0.0.0.0", "0003", 600, "0.0.0.0") +
           route("eth0", "0.0.0.0", "0003", 100, "0.0.0.0"),
       "eth0"},
      {"first of equals",
       titles + route("eth1", "0.0.0.0", "0003", 0, "0.0.0.0") +
           route("eth0", "0.0.0.0", "0003", 0, "0.0.0.0"),
       "eth1"},
      {"a default route without a gateway counts",
       titles + route("wg0", "0.0.0.0", "0001", 0, "0.0.0.0"), "wg0"},
      {"down routes and network routes don't",
       titles + route("eth0", "0.0.0.0", "0002", 0, "0.0.0.0") +
           route("eth1", "10.0.0.0", "0001", 0, "255.0.0.0"),
       ""},
      {"no table", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(defaultrouteif(c.table.c_str()), c.ifname) << c.name;
}

// Runs against the real host, so it expects only facts every Linux host has: a host name and at
// least one adapter.
TEST(HostPosix, ThisHostAnswers) {
  RawNetParams p;
  ASSERT_EQ(netparams(&p), 0);
  EXPECT_NE(p.hostname[0], '\0');
  RawAdapter list[kMaxAdapters];
  int count = 0;
  ASSERT_EQ(adapters(list, kMaxAdapters, &count), 0);
  ASSERT_GE(count, 1);  // every Linux host has at least the loopback
  // Capacity bounds what is written, not what is counted.
  RawAdapter one[1];
  int counted = 0;
  // With room for one adapter, the count must still equal the full call's, and the adapter written
  // must be the same primary one.
  ASSERT_EQ(adapters(one, 1, &counted), 0);
  EXPECT_EQ(counted, count);
  EXPECT_STREQ(one[0].adaptername, list[0].adaptername);
}

}  // namespace
}  // namespace tavu::posix

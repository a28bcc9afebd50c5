// Host identity on POSIX systems, in the shape of IP Helper's answers: the
// host name, the resolver's domain and name servers, and the network
// adapters in the kernel's order (by interface index), with the one the
// host uses moved to the front so that position 0 describes it (see
// putprimaryfirst). What the system does not know here (DHCP server, WINS,
// leases, NetBIOS node type) stays empty or 0.
#include "platform/posix/host-posix.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "text/text.h"

namespace tavu::posix {

namespace {

// IP Helper's MIB_IF_TYPE_* values.
constexpr uint32_t kTypeOther = 1;
constexpr uint32_t kTypeEthernet = 6;
constexpr uint32_t kTypeTokenRing = 9;
constexpr uint32_t kTypeFddi = 15;
constexpr uint32_t kTypePpp = 23;
constexpr uint32_t kTypeLoopback = 24;
constexpr uint32_t kTypeSlip = 28;

constexpr size_t kFileMax = 1 << 20;  // more than any resolv.conf or route table

// The whole text of a small system file; empty when it can't be read.
std::string readtext(const char* path) {
  std::string text;
  FILE* f = std::fopen(path, "rb");
  if (!f) return text;
  char chunk[4096];
  size_t n;
  while (text.size() < kFileMax && (n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
    text.append(chunk, n);
  std::fclose(f);
  return text;
}

// 1 when the file's text begins with "1" (the /proc/sys switches).
uint32_t readswitch(const char* path) { return readtext(path).starts_with('1') ? 1 : 0; }

bool blank(char c) { return c == ' ' || c == '\t'; }

// The next line of text starting at *p, without its line end; advances *p.
std::string nextline(const char** p) {
  const char* start = *p;
  const char* end = std::strchr(start, '\n');
  if (!end) end = start + std::strlen(start);
  *p = *end ? end + 1 : end;
  std::string line(start, end);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The argument of a resolver line "keyword value...": the first word after
// the keyword, or empty when the line holds another keyword.
std::string resolvarg(const std::string& line, const char* keyword) {
  size_t k = std::strlen(keyword);
  if (line.compare(0, k, keyword) != 0 || line.size() <= k || !blank(line[k])) return {};
  size_t start = line.find_first_not_of(" \t", k);
  if (start == std::string::npos) return {};
  size_t end = line.find_first_of(" \t", start);
  return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Dotted text of an IPv4 address held in network byte order.
void dotted(uint32_t netorder, char* out) {
  struct in_addr a;
  a.s_addr = netorder;
  if (!inet_ntop(AF_INET, &a, out, INET_ADDRSTRLEN)) out[0] = '\0';
}

void dotted(const struct sockaddr* sa, char* out) {
  out[0] = '\0';
  if (sa && sa->sa_family == AF_INET)
    dotted(reinterpret_cast<const struct sockaddr_in*>(sa)->sin_addr.s_addr, out);
}

// An interface name without the ":label" of an address alias (eth0:1).
std::string linkname(const char* name) {
  std::string s(name ? name : "");
  size_t colon = s.find(':');
  return colon == std::string::npos ? s : s.substr(0, colon);
}

struct Link {
  int ifindex = 0;
  bool hasipv4 = false;
  bool up = false;
  RawAdapter raw;
};

Link* findlink(std::vector<Link>& links, const std::string& name) {
  for (Link& l : links)
    if (name == l.raw.adaptername) return &l;
  return nullptr;
}

Link& addlink(std::vector<Link>& links, const std::string& name, int ifindex) {
  Link& l = links.emplace_back();
  l.ifindex = ifindex;
  strcopyn(l.raw.adaptername, name.c_str(), sizeof l.raw.adaptername - 1);
  strcopyn(l.raw.description, name.c_str(), sizeof l.raw.description - 1);
  l.raw.type = kTypeOther;
  return l;
}

}  // namespace

void parseresolv(const char* text, RawNetParams* out) {
  out->domainname[0] = '\0';
  out->dnscount = 0;
  if (!text) return;
  for (const char* p = text; *p;) {
    std::string line = nextline(&p);
    if (std::string arg = resolvarg(line, "domain"); !arg.empty()) {
      strcopyn(out->domainname, arg.c_str(), sizeof out->domainname - 1);
    } else if (std::string first = resolvarg(line, "search"); !first.empty()) {
      strcopyn(out->domainname, first.c_str(), sizeof out->domainname - 1);
    } else if (std::string server = resolvarg(line, "nameserver"); !server.empty()) {
      struct in_addr a;
      if (out->dnscount < 3 && inet_pton(AF_INET, server.c_str(), &a) == 1)
        dotted(a.s_addr, out->dns[out->dnscount++]);
    }
  }
}

namespace {

// One line of /proc/net/route.
struct Route {
  char ifname[64] = {};
  unsigned long dest = 0;
  unsigned long gateway = 0;
  unsigned flags = 0;
  long metric = 0;
  unsigned long mask = 0;

  bool isdefault() const { return dest == 0 && mask == 0 && (flags & RTF_UP); }
};

// Calls fn for each route of the table's text (after the column titles).
template <typename Fn>
void eachroute(const char* text, Fn fn) {
  if (!text) return;
  const char* p = text;
  nextline(&p);  // the column titles
  while (*p) {
    std::string line = nextline(&p);
    Route r;
    if (std::sscanf(line.c_str(), "%63s %lx %lx %x %*d %*u %ld %lx", r.ifname, &r.dest,
                    &r.gateway, &r.flags, &r.metric, &r.mask) == 6)
      if (!fn(r)) return;
  }
}

}  // namespace

bool parsegateway(const char* text, const char* ifname, char* out) {
  out[0] = '\0';
  if (!ifname) return false;
  eachroute(text, [&](const Route& r) {
    if (std::strcmp(r.ifname, ifname) != 0 || !r.isdefault() || !(r.flags & RTF_GATEWAY))
      return true;
    // The kernel prints the addresses as the numbers their network-order
    // bytes make on this machine.
    dotted(static_cast<uint32_t>(r.gateway), out);
    return false;
  });
  return out[0] != '\0';
}

std::string defaultrouteif(const char* text) {
  std::string best;
  long bestmetric = 0;
  eachroute(text, [&](const Route& r) {
    if (r.isdefault() && (best.empty() || r.metric < bestmetric)) {
      best = r.ifname;
      bestmetric = r.metric;
    }
    return true;
  });
  return best;
}

uint32_t adaptertype(unsigned hatype) {
  switch (hatype) {
    case ARPHRD_ETHER:
      return kTypeEthernet;
    case ARPHRD_IEEE802:
      return kTypeTokenRing;
    case ARPHRD_FDDI:
      return kTypeFddi;
    case ARPHRD_PPP:
      return kTypePpp;
    case ARPHRD_LOOPBACK:
      return kTypeLoopback;
    case ARPHRD_SLIP:
      return kTypeSlip;
    default:
      return kTypeOther;
  }
}

void putprimaryfirst(RawAdapter* list, const bool* up, int count, const char* routeif) {
  auto tofront = [&](int i) { std::rotate(list, list + i, list + i + 1); };
  auto loopback = [&](int i) { return list[i].type == kTypeLoopback; };
  if (routeif && *routeif) {
    for (int i = 0; i < count; ++i)
      if (std::strcmp(list[i].adaptername, routeif) == 0) return tofront(i);
  }
  for (int i = 0; i < count; ++i)
    if (up[i] && !loopback(i)) return tofront(i);
  for (int i = 0; i < count; ++i) {
    const RawAdapter& a = list[i];
    if (loopback(i)) continue;
    uint32_t n = std::min<uint32_t>(a.addresslength, sizeof a.address);
    if (std::all_of(a.address, a.address + n, [](uint8_t b) { return b == 0; })) continue;
    return tofront(i);
  }
}

int netparams(RawNetParams* out) {
  *out = RawNetParams{};
  if (gethostname(out->hostname, sizeof out->hostname - 1) != 0 || !out->hostname[0]) {
    struct utsname u;
    out->hostname[0] = '\0';
    if (uname(&u) == 0) strcopyn(out->hostname, u.nodename, sizeof out->hostname - 1);
  }
  out->hostname[sizeof out->hostname - 1] = '\0';

  std::string resolv = readtext("/etc/resolv.conf");
  parseresolv(resolv.c_str(), out);
  out->enablerouting = readswitch("/proc/sys/net/ipv4/ip_forward");
  out->enableproxy = readswitch("/proc/sys/net/ipv4/conf/all/proxy_arp");
  out->enabledns = out->dnscount > 0 ? 1 : 0;
  return 0;
}

int adapters(RawAdapter* out, int capacity, int* count) {
  *count = 0;
  struct ifaddrs* head = nullptr;
  if (getifaddrs(&head) != 0) return 4;
  std::unique_ptr<struct ifaddrs, void (*)(struct ifaddrs*)> guard(head, freeifaddrs);

  // One link-layer entry per interface: name, index, type, hardware address.
  std::vector<Link> links;
  for (struct ifaddrs* a = head; a; a = a->ifa_next) {
    if (!a->ifa_name || !a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* ll = reinterpret_cast<const struct sockaddr_ll*>(a->ifa_addr);
    if (findlink(links, a->ifa_name)) continue;
    Link& l = addlink(links, a->ifa_name, ll->sll_ifindex);
    l.up = (a->ifa_flags & IFF_UP) != 0;
    l.raw.type = (a->ifa_flags & IFF_LOOPBACK) ? kTypeLoopback : adaptertype(ll->sll_hatype);
    l.raw.addresslength = std::min<uint32_t>(ll->sll_halen, sizeof l.raw.address);
    std::memcpy(l.raw.address, ll->sll_addr, l.raw.addresslength);
  }
  // The first IPv4 address of each; an interface the link layer didn't
  // list (a system without packet sockets) is added without a hardware
  // address.
  for (struct ifaddrs* a = head; a; a = a->ifa_next) {
    if (!a->ifa_name || !a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    std::string name = linkname(a->ifa_name);
    Link* l = findlink(links, name);
    if (!l) {
      l = &addlink(links, name, static_cast<int>(if_nametoindex(name.c_str())));
      l->up = (a->ifa_flags & IFF_UP) != 0;
      if (a->ifa_flags & IFF_LOOPBACK) l->raw.type = kTypeLoopback;
    }
    if (l->hasipv4) continue;
    l->hasipv4 = true;
    dotted(a->ifa_addr, l->raw.ipaddress);
    dotted(a->ifa_netmask, l->raw.ipmask);
  }
  if (links.empty()) return 4;

  std::stable_sort(links.begin(), links.end(),
                   [](const Link& x, const Link& y) { return x.ifindex < y.ifindex; });
  std::string routes = readtext("/proc/net/route");
  std::vector<RawAdapter> list;
  auto up = std::make_unique<bool[]>(links.size());
  list.reserve(links.size());
  for (Link& l : links) {
    parsegateway(routes.c_str(), l.raw.adaptername, l.raw.gateway);
    up[list.size()] = l.up;
    list.push_back(l.raw);
  }
  putprimaryfirst(list.data(), up.get(), static_cast<int>(list.size()),
                  defaultrouteif(routes.c_str()).c_str());

  int filled = std::min(static_cast<int>(list.size()), capacity);
  for (int i = 0; i < filled; ++i) out[i] = list[i];
  *count = static_cast<int>(list.size());
  return 0;
}

}  // namespace tavu::posix

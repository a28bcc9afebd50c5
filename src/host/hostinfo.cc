// Host identity: fills HostNetInfo and HostAdapterInfo from the platform's
// network parameters and adapter list (os().netparams, os().adapters). The
// platform layer loads and releases whatever it needs within each call and
// answers 0 or one of the result codes 2 to 7; every text here is a copy.
#include "host/hostinfo.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "platform/os.h"

namespace tavu {

namespace {

// The two hardware address texts hold at most this many bytes. The platform
// allows longer addresses (up to 8 bytes); they are cut to their first 6.
constexpr uint32_t kMacBytes = 6;

// Copies a fixed-size platform field into an empty slot, reading no further
// than the field even when the platform left it unterminated.
template <size_t N>
void copyfield(strslot& slot, const char (&field)[N]) {
  char text[N];
  strcopyn(text, field, static_cast<int>(N - 1));
  newstr(slot, text);
}

void fillmac(HostAdapterInfo& info, const RawAdapter& raw) {
  char* plain = newbuf(info.macaddress, 2 * kMacBytes, 0);
  char* dashed = newbuf(info.macdashed, 3 * kMacBytes - 1, 0);
  if (!plain || !dashed) return;
  uint32_t length = raw.addresslength < kMacBytes ? raw.addresslength : kMacBytes;
  for (uint32_t i = 0; i < length; ++i) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%.2X", raw.address[i]);
    std::strcat(plain, digits);
    std::strcat(dashed, digits);
    if (i + 1 < length) std::strcat(dashed, "-");
  }
}

}  // namespace

int16_t getnetparams(HostNetInfo* info) {
  if (!info) return 1;
  *info = HostNetInfo{};

  RawNetParams raw;
  int rc = os().netparams(&raw);
  if (rc != 0) return static_cast<int16_t>(rc);

  copyfield(info->hostname, raw.hostname);
  copyfield(info->domainname, raw.domainname);
  if (raw.dnscount >= 1)
    copyfield(info->dnsserver1, raw.dns[0]);
  else
    newstr(info->dnsserver1, "");
  if (raw.dnscount >= 2) copyfield(info->dnsserver2, raw.dns[1]);
  if (raw.dnscount >= 3) copyfield(info->dnsserver3, raw.dns[2]);
  info->nodetype = raw.nodetype;
  info->enablerouting = raw.enablerouting;
  info->enableproxy = raw.enableproxy;
  info->enabledns = raw.enabledns;
  return 0;
}

int16_t getadapterinfo(HostAdapterInfo* info, int16_t index, int16_t details) {
  if (!info) return 1;
  *info = HostAdapterInfo{};

  std::unique_ptr<RawAdapter[]> list(new (std::nothrow) RawAdapter[kMaxAdapters]);
  if (!list) return 5;
  int count = 0;
  int rc = os().adapters(list.get(), kMaxAdapters, &count);
  if (rc != 0) return static_cast<int16_t>(rc);

  // The platform may report more adapters than it had room to describe.
  if (count < 0) count = 0;
  info->adaptercount = static_cast<int16_t>(count > INT16_MAX ? INT16_MAX : count);
  int described = count < kMaxAdapters ? count : kMaxAdapters;
  if (!details || index < 0 || index >= described) return 0;

  const RawAdapter& raw = list[index];
  info->adapterpos = index;
  copyfield(info->adaptername, raw.adaptername);
  copyfield(info->description, raw.description);
  fillmac(*info, raw);
  info->adaptertype = static_cast<int16_t>(static_cast<uint16_t>(raw.type & 0xffffu));
  copyfield(info->ipaddress, raw.ipaddress);
  copyfield(info->ipmask, raw.ipmask);
  copyfield(info->gateway, raw.gateway);
  info->dhcpenabled = raw.dhcpenabled;
  if (raw.dhcpenabled) copyfield(info->dhcpserver, raw.dhcpserver);
  if (raw.havewins) {
    info->havewins = raw.havewins;
    copyfield(info->winsprimary, raw.winsprimary);
    copyfield(info->winssecondary, raw.winssecondary);
  }
  // The records keep 32-bit times; the platform's 64-bit ones are cut to
  // their low 32 bits.
  info->leaseobtained = static_cast<int32_t>(raw.leaseobtained);
  info->leaseexpires = static_cast<int32_t>(raw.leaseexpires);
  return 0;
}

}  // namespace tavu

// Host identity: host name, domain, DNS servers and one network adapter.
#pragma once

#include <cstdint>

#include "text/text.h"

namespace tavu {

struct HostNetInfo {
  strslot hostname;
  strslot domainname;
  strslot dnsserver1;
  strslot dnsserver2;
  strslot dnsserver3;
  uint32_t nodetype = 0;
  uint32_t enablerouting = 0;
  uint32_t enableproxy = 0;
  uint32_t enabledns = 0;
};

struct HostAdapterInfo {
  strslot ipaddress;
  strslot ipmask;
  int16_t adaptercount = 0;
  int16_t adapterpos = 0;
  strslot adaptername;
  strslot description;
  strslot macaddress;  // 12 upper-case hexadecimal digits, no separators
  strslot macdashed;   // the same with '-' between byte pairs
  int16_t adaptertype = 0;
  strslot gateway;
  uint32_t dhcpenabled = 0;
  strslot dhcpserver;
  uint32_t havewins = 0;
  strslot winsprimary;
  strslot winssecondary;
  int32_t leaseobtained = 0;
  int32_t leaseexpires = 0;
};

// Result codes: 0 done, 1 no record, 2 library not loaded, 3 function not
// found, 4 size query failed, 5 no memory, 6 size too small, 7 call failed.
int16_t getnetparams(HostNetInfo* info);
int16_t getadapterinfo(HostAdapterInfo* info, int16_t index, int16_t details);

}  // namespace tavu

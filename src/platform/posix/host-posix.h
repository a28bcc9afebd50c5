// Host identity on POSIX systems: the pure parts of host-posix.cc, which
// read the texts of the system's files, kept apart so they can be tested
// with small fixtures.
#pragma once

#include <cstdint>
#include <string>

#include "platform/os.h"

namespace tavu::posix {

// From the text of /etc/resolv.conf: the domain (the argument of a "domain"
// line or the first one of a "search" line, the last such line winning, as
// the resolver reads it) and up to three IPv4 "nameserver" addresses, in
// file order. IPv6 servers are passed over: their texts don't fit the
// 15-character address fields.
void parseresolv(const char* text, RawNetParams* out);

// From the text of /proc/net/route: the gateway of the interface's first
// default route, as dotted text in out (16 bytes). Returns false, with out
// empty, when the interface has none.
bool parsegateway(const char* text, const char* ifname, char* out);

// The IP Helper adapter type (MIB_IF_TYPE_*) for a Linux ARPHRD_* type.
uint32_t adaptertype(unsigned hatype);

// The interface that carries the default route: of the table's default
// routes that are up, the one with the lowest metric (the first of equals);
// "" when there is none.
std::string defaultrouteif(const char* text);

// Moves the adapter the host uses to the front of the list: the one named
// routeif (the default route's), else the first that is up (up[i]) and not a
// loopback, else the first that is not a loopback and has a non-zero
// hardware address. The others keep their order.
void putprimaryfirst(RawAdapter* list, const bool* up, int count, const char* routeif);

}  // namespace tavu::posix

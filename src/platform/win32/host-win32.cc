// Host identity from the IP Helper library. IPHlpApi.DLL is not linked: each
// query loads it by name, looks its one function up, and releases it again
// before returning, whatever the outcome.
#include <windows.h>
#include <iphlpapi.h>

#include <cstdlib>
#include <cstring>

#include "platform/backend.h"
#include "text/text.h"

namespace tavu::win32 {

namespace {

static_assert(sizeof(FIXED_INFO) == 584, "FIXED_INFO in its 32-bit layout");

// The DLL for the length of one query.
class IpHelper {
 public:
  IpHelper() : module_(LoadLibraryA("IPHlpApi.DLL")) {}
  ~IpHelper() {
    if (module_) FreeLibrary(module_);
  }
  IpHelper(const IpHelper&) = delete;
  IpHelper& operator=(const IpHelper&) = delete;

  bool loaded() const { return module_ != nullptr; }
  // The named function as a pointer of type Fn, or null.
  template <typename Fn>
  Fn find(const char* name) const {
    FARPROC p = GetProcAddress(module_, name);
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(p));
  }

 private:
  HMODULE module_;
};

// A block from malloc, freed when it goes.
struct Block {
  explicit Block(ULONG size) : p(std::malloc(size ? size : 1)) {}
  ~Block() { std::free(p); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  void* p;
};

// GetNetworkParams and GetAdaptersInfo share one shape and one protocol: a
// size query with no buffer, then the call with a buffer of that size.
using QueryFn = DWORD(WINAPI*)(void* buffer, PULONG size);

template <typename Record, typename Use>
int query(const char* function, Use use) {
  IpHelper lib;
  if (!lib.loaded()) return 2;
  QueryFn fn = lib.find<QueryFn>(function);
  if (!fn) return 3;
  ULONG size = 0;
  DWORD rc = fn(nullptr, &size);
  if (rc != ERROR_SUCCESS && rc != ERROR_BUFFER_OVERFLOW) return 4;
  Block buf(size);
  if (!buf.p) return 5;
  if (size < sizeof(Record)) return 6;
  if (fn(buf.p, &size) != ERROR_SUCCESS) return 7;
  use(*static_cast<const Record*>(buf.p));
  return 0;
}

// Copies a fixed-size text field of the platform's record into ours; both
// have the same size, so at most size - 1 characters are read.
template <size_t N>
void copyfield(char (&dest)[N], const char (&src)[N]) {
  strcopyn(dest, src, static_cast<int>(N - 1));
}

}  // namespace

int netparams(RawNetParams* out) {
  if (!out) return 1;
  *out = RawNetParams();
  return query<FIXED_INFO>("GetNetworkParams", [out](const FIXED_INFO& fi) {
    copyfield(out->hostname, fi.HostName);
    copyfield(out->domainname, fi.DomainName);
    const IP_ADDR_STRING* node = &fi.DnsServerList;
    for (int i = 0; node && i < 3; ++i, node = node->Next) {
      copyfield(out->dns[i], node->IpAddress.String);
      out->dnscount = i + 1;
    }
    out->nodetype = fi.NodeType;
    out->enablerouting = fi.EnableRouting;
    out->enableproxy = fi.EnableProxy;
    out->enabledns = fi.EnableDns;
  });
}

// Fills out[0 .. capacity-1] from the chain and sets *count to the length of
// the whole chain, which may be more than capacity.
int adapters(RawAdapter* out, int capacity, int* count) {
  if (!count || (!out && capacity > 0)) return 1;
  *count = 0;
  for (int i = 0; i < capacity; ++i) out[i] = RawAdapter();
  return query<IP_ADAPTER_INFO>("GetAdaptersInfo", [&](const IP_ADAPTER_INFO& first) {
    int n = 0;
    for (const IP_ADAPTER_INFO* a = &first; a; a = a->Next, ++n) {
      if (n >= capacity) continue;
      RawAdapter& r = out[n];
      copyfield(r.adaptername, a->AdapterName);
      copyfield(r.description, a->Description);
      r.addresslength = a->AddressLength < sizeof r.address ? a->AddressLength : sizeof r.address;
      std::memcpy(r.address, a->Address, sizeof r.address);
      r.type = a->Type;
      copyfield(r.ipaddress, a->IpAddressList.IpAddress.String);
      copyfield(r.ipmask, a->IpAddressList.IpMask.String);
      copyfield(r.gateway, a->GatewayList.IpAddress.String);
      r.dhcpenabled = a->DhcpEnabled;
      copyfield(r.dhcpserver, a->DhcpServer.IpAddress.String);
      r.havewins = static_cast<uint32_t>(a->HaveWins);
      copyfield(r.winsprimary, a->PrimaryWinsServer.IpAddress.String);
      copyfield(r.winssecondary, a->SecondaryWinsServer.IpAddress.String);
      r.leaseobtained = static_cast<int64_t>(a->LeaseObtained);
      r.leaseexpires = static_cast<int64_t>(a->LeaseExpires);
    }
    *count = n;
  });
}

}  // namespace tavu::win32

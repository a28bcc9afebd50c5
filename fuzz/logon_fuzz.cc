// What a logon reads that others wrote: a Kerberos credentials cache file
// and libsmbclient's log messages.
// Input: the whole input is a cache file; its lines are log messages.
//
// Properties: the cache reader never reads past the end and gives an owner
// of the form name@realm (or none), and a ticket end only with an owner;
// every prefix of the input reads without fault. The log reader keeps its
// state consistent: never accepted and refused at once, a status only with
// a refusal, and a refused logon's code is 1326 or 1909.
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz.h"
#include "platform/posix/base/ticket-posix.h"
#include "platform/posix/smb-posix.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavu::posix;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  TicketCache cache = parseccache(input);
  if (!cache.owner.empty() && cache.owner.find('@') == std::string::npos) std::abort();
  if (cache.tgtend != 0 && cache.owner.empty()) std::abort();
  if (cache.present) std::abort();
  (void)ownsticket(input.substr(0, input.find('\n')), cache);

  LogonLog log;
  std::string_view rest = input;
  while (!rest.empty()) {
    size_t lf = rest.find('\n');
    readlogline(&log, rest.substr(0, lf));
    if (log.accepted && log.refused) std::abort();
    if (log.status != 0 && !log.refused) std::abort();
    int32_t code = logoncode(log.status);
    if (code != 1326 && code != 1909) std::abort();
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
  }
  return 0;
}

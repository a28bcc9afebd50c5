// The Link of a drive server's libsmbclient context (see session.h): the
// credentials it logs on with, the connections the library keeps for it,
// and new credentials as they come.
//
// The context asks for credentials (its auth function) before each new
// connection, and keeps each connection the server let in (logged on and
// joined to the share) in its cache: what passes through the cache's add
// and remove functions tells how many connections are open now, and when a
// new logon was accepted.
#pragma once

#include <libsmbclient.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "drive/credentials.h"
#include "drive/session.h"

namespace tavu::drive {

class SmbLink : public Link {
 public:
  // ctx logs on with creds, and holds that one connection when connected
  // (the connect's own context; a new one makes its first connection at its
  // first call); ticketcache is the file of the Kerberos credentials cache
  // watched while a Kerberos logon is stopped (empty: none to watch).
  SmbLink(SMBCCTX* ctx, const Credentials& creds, std::string ticketcache,
          bool connected = true);
  ~SmbLink() override;
  SmbLink(const SmbLink&) = delete;
  SmbLink& operator=(const SmbLink&) = delete;

  void drop() override;
  bool connected() override { return open_ > 0; }
  uint64_t generation() override { return generation_; }
  bool renewed(bool stopped) override;
  bool ticketended() override;

  // New credentials, from any thread: taken at the next call.
  void give(const Credentials& creds);

 private:
  static void auth(SMBCCTX* ctx, const char* server, const char* share, char* workgroup,
                   int workgrouplen, char* user, int userlen, char* password, int passwordlen);
  static int added(SMBCCTX* ctx, SMBCSRV* srv, const char* server, const char* share,
                   const char* workgroup, const char* user);
  static int removed(SMBCCTX* ctx, SMBCSRV* srv);
  void use(const Credentials& creds);
  // Notes when the ticket in the cache ends, for a logon made with it now.
  void noteticket();
  // The cache file's identity: it changes whenever a ticket is written.
  std::string cacheid() const;

  SMBCCTX* ctx_;
  Credentials creds_;
  smbc_add_cached_srv_fn add_ = nullptr;
  smbc_remove_cached_srv_fn remove_ = nullptr;
  std::set<SMBCSRV*> servers_;  // the connections made here, while cached
  int open_ = 1;                // the connect's own connection is cached
  uint64_t generation_ = 1;

  std::string ticketcache_;
  std::string seencache_;  // the cache's identity at the last logon
  int64_t ticketend_ = 0;  // when the ticket of the last logon ends, 0: unknown

  std::mutex lock_;
  Credentials given_;
  std::atomic<bool> hasgiven_{false};
};

}  // namespace tavu::drive

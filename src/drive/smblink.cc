#include "drive/smblink.h"

#include <sys/stat.h>

#include <cerrno>
#include <ctime>

#include "platform/posix/base/ticket-posix.h"

#include "text/text.h"

namespace tavu::drive {

namespace {

SmbLink* linkof(SMBCCTX* ctx) { return static_cast<SmbLink*>(smbc_getOptionUserData(ctx)); }

void put(char* buf, int size, const std::string& text) {
  if (buf && size > 0) strcopyn(buf, text.c_str(), size - 1);
}

}  // namespace

SmbLink::SmbLink(SMBCCTX* ctx, const Credentials& creds, std::string ticketcache,
                 bool connected)
    : ctx_(ctx), open_(connected ? 1 : 0), ticketcache_(std::move(ticketcache)) {
  use(creds);
  noteticket();  // the connect's own logon was made with the ticket in the cache now
  smbc_setOptionUserData(ctx_, this);
  smbc_setFunctionAuthDataWithContext(ctx_, auth);
  add_ = smbc_getFunctionAddCachedServer(ctx_);
  remove_ = smbc_getFunctionRemoveCachedServer(ctx_);
  smbc_setFunctionAddCachedServer(ctx_, added);
  smbc_setFunctionRemoveCachedServer(ctx_, removed);
}

SmbLink::~SmbLink() {
  smbc_setFunctionAddCachedServer(ctx_, add_);
  smbc_setFunctionRemoveCachedServer(ctx_, remove_);
  smbc_setOptionUserData(ctx_, nullptr);
}

void SmbLink::auth(SMBCCTX* ctx, const char*, const char*, char* workgroup, int workgrouplen,
                   char* user, int userlen, char* password, int passwordlen) {
  SmbLink* l = linkof(ctx);
  if (!l) return;
  // The ticket this logon is made with: a later one is worth a new try.
  if (l->creds_.kerberos) l->seencache_ = l->cacheid();
  if (!l->creds_.domain.empty()) put(workgroup, workgrouplen, l->creds_.domain);
  put(user, userlen, l->creds_.user);
  put(password, passwordlen, l->creds_.password);
}

int SmbLink::added(SMBCCTX* ctx, SMBCSRV* srv, const char* server, const char* share,
                   const char* workgroup, const char* user) {
  SmbLink* l = linkof(ctx);
  int r = l->add_(ctx, srv, server, share, workgroup, user);
  if (r == 0) {
    l->servers_.insert(srv);
    ++l->open_;
    ++l->generation_;
    // The library asks for credentials before every call, so only a new
    // connection tells which ticket its session lasts as long as.
    l->noteticket();
  }
  return r;
}

int SmbLink::removed(SMBCCTX* ctx, SMBCSRV* srv) {
  SmbLink* l = linkof(ctx);
  int r = l->remove_(ctx, srv);
  if (r == 0) {
    l->servers_.erase(srv);
    if (l->open_ > 0) --l->open_;
  }
  return r;
}

// Connections no file uses any more are closed; those that files still
// use are taken out of the cache, so that no new call goes to them.
void SmbLink::drop() {
  smbc_getFunctionPurgeCachedServers(ctx_)(ctx_);
  std::set<SMBCSRV*> left = servers_;
  for (SMBCSRV* srv : left) removed(ctx_, srv);
  open_ = 0;
}

void SmbLink::use(const Credentials& creds) {
  creds_ = creds;
  smbc_setOptionUseKerberos(ctx_, creds.kerberos);
  // Without a password a refused ticket has nothing to fall back on: no
  // logon with an empty password reaches the server.
  smbc_setOptionFallbackAfterKerberos(ctx_, creds.kerberos && !creds.password.empty());
  smbc_setOptionUseCCache(ctx_, creds.ccache);
}

void SmbLink::give(const Credentials& creds) {
  std::lock_guard<std::mutex> g(lock_);
  given_ = creds;
  hasgiven_ = true;
}

std::string SmbLink::cacheid() const {
  struct stat st;
  if (ticketcache_.empty() || stat(ticketcache_.c_str(), &st) != 0) return {};
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
         std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_ctim.tv_nsec);
}

void SmbLink::noteticket() {
  ticketend_ = creds_.kerberos && !ticketcache_.empty()
                   ? posix::ticketcacheat(ticketcache_).tgtend
                   : 0;
}

bool SmbLink::ticketended() {
  return creds_.kerberos && ticketend_ > 0 && std::time(nullptr) >= ticketend_;
}

bool SmbLink::renewed(bool stopped) {
  if (hasgiven_) {
    {
      std::lock_guard<std::mutex> g(lock_);
      use(given_);
      given_ = Credentials{};
      hasgiven_ = false;
    }
    drop();
    return true;
  }
  // Stopped with a Kerberos logon: a ticket written to the cache since the
  // last logon was tried is worth trying (one stat, nothing sent).
  if (!stopped || !creds_.kerberos || cacheid() == seencache_) return false;
  drop();
  return true;
}

}  // namespace tavu::drive

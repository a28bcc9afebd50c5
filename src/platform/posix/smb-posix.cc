// WNetAddConnection2A for POSIX systems: checks the connection tables, reaches
// the share with libsmbclient under the given credentials, and records what
// the server accepted.
//
// A connection with a letter is served at the letter's folder by a drive
// server (src/drive/) that keeps the logon made here; a connection without
// one does not outlive the process. What lasts is the entry in the session
// table (and in the profile with CONNECT_UPDATE_PROFILE), written only after
// the server accepted the logon, the share and folder were found and the
// folder was mounted.
#include "platform/posix/smb-posix.h"

#include <ifaddrs.h>
#include <libsmbclient.h>
#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>

#include "drive/drive.h"
#include "platform/backend.h"
#include "platform/posix/base/conntable-posix.h"
#include "platform/posix/base/testhook.h"
#include "platform/posix/base/ticket-posix.h"
#include "platform/posix/smblib.h"
#include "text/text.h"

namespace tavu::posix {

namespace {

constexpr uint16_t kDefaultPort = 445;

// ------------------------------------------------------------ error table
//
// What libsmbclient's errno values mean, as Win32 codes. The library turns
// the server's NT status into an errno and loses the rest, so one errno can
// stand for several answers. Whether the server let the user in to a share
// is known apart from the errno (see Attempt), and so, from the library's
// log, is whether it accepted or refused the logon and with which status
// (LogonLog): a refused logon then gives its code at once, and a logon it
// accepted the share's own answer (the logonok column). Only when the log
// tells neither (a library that writes other messages) do the columns read
// each errno in its place:
//
//   folder   the share let the user in, the folder below it failed. Windows
//            answers 53 (ERROR_BAD_NETPATH) for a folder it can't find, as
//            for a trailing backslash.
//   share    the share failed; kAsk: the errno doesn't tell whether the
//            logon or the share was refused (or, for ENOENT, whether the
//            server was found at all), so the server's IPC$ share, which
//            admits every user the server has logged on, is tried.
//   logonok  the share failed, IPC$ let the user in: the share's own answer.
//   nologon  IPC$ failed too, with this errno: the server was not found or
//            not reached (53), or it refused the logon (1326); kAsk: either,
//            so an anonymous logon to IPC$ is tried: when the server answers
//            it at all (admits it, or refuses it), the user's logon was
//            refused (1326); when not, the server was not reached (53).
//
// Measured with libsmbclient 4.17 against smbd 4.17 on 127.0.0.1:
//   wrong password, unknown user, disabled account        EACCES
//   locked-out account                                    EINVAL
//   missing share                                         ENOENT
//   server name not found: a short name; a long one or    ENOENT; EINVAL
//     one looked up in DNS
//   missing folder; a file where the folder should be     ENOENT; success
//   share refused to the user ("valid users")             EACCES
//   nothing listening on the port                         ECONNREFUSED
// Newer libsmbclient versions give EPERM for every refused logon.
//
// So by its errno a refused logon is 1326 whatever the reason: no errno
// tells a locked out (1909) or disabled (1331) account, or a wrong password
// alone (86), from a wrong user name. A locked-out account arrives as
// EINVAL, as does every refusal the library has no errno for (expired
// account, password to be changed), and as does a server name that was not
// found. The log's status tells a locked-out account (1909); the rest stay
// 1326.
constexpr int32_t kAsk = kAskServer;

constexpr ErrnoMeaning kErrnoTable[] = {
    // errno        folder share logonok nologon
    {ECONNREFUSED, kErrorBadNetpath, kErrorBadNetpath, kErrorBadNetpath, kErrorBadNetpath},
    {EHOSTUNREACH, kErrorBadNetpath, kErrorBadNetpath, kErrorBadNetpath, kErrorBadNetpath},
    {ENETUNREACH, kErrorBadNetpath, kErrorBadNetpath, kErrorBadNetpath, kErrorBadNetpath},
    {EHOSTDOWN, kErrorBadNetpath, kErrorBadNetpath, kErrorBadNetpath, kErrorBadNetpath},
    {ENETDOWN, kErrorBadNetpath, kErrorBadNetpath, kErrorBadNetpath, kErrorBadNetpath},
    {ETIMEDOUT, kErrorBadNetpath, kErrorBadNetpath, kErrorBadNetpath, kErrorBadNetpath},
    {ECONNRESET, kErrorBadNetpath, kErrorBadNetpath, kErrorBadNetpath, kErrorBadNetpath},
    {ECONNABORTED, kErrorBadNetpath, kErrorBadNetpath, kErrorBadNetpath, kErrorBadNetpath},
    {ENETRESET, kErrorBadNetpath, kErrorBadNetpath, kErrorBadNetpath, kErrorBadNetpath},
    {EADDRNOTAVAIL, kErrorBadNetpath, kErrorBadNetpath, kErrorBadNetpath, kErrorBadNetpath},
    {EPIPE, kErrorBadNetpath, kErrorBadNetpath, kErrorBadNetpath, kErrorBadNetpath},
    {ESHUTDOWN, kErrorBadNetpath, kErrorBadNetpath, kErrorBadNetpath, kErrorBadNetpath},
    {ENOENT, kErrorBadNetpath, kAsk, kErrorBadNetName, kErrorBadNetpath},
    {ENODEV, kErrorBadNetpath, kAsk, kErrorBadNetName, kErrorBadNetpath},
    {EACCES, kErrorAccessDenied, kAsk, kErrorAccessDenied, kErrorLogonFailure},
    {EPERM, kErrorAccessDenied, kErrorLogonFailure, kErrorAccessDenied, kErrorLogonFailure},
    {EINVAL, kErrorBadNetpath, kAsk, kErrorExtendedError, kAsk},
};
// Any other errno: the server answered something the library has no name
// for.
constexpr ErrnoMeaning kOtherErrno = {0, kErrorBadNetpath, kAsk, kErrorExtendedError, kAsk};

const ErrnoMeaning& meaning(int err) {
  for (const ErrnoMeaning& m : kErrnoTable)
    if (m.err == err) return m;
  return kOtherErrno;
}

// ------------------------------------------------------------ credentials

// How a context logs on: with the Kerberos ticket of the user's credentials
// cache, and when that fails (or the server takes no tickets) with the user
// name and password as well; or with the user name and password alone.
struct LogonWay {
  bool ticket = false;
  bool fallback = false;
};

// One connection attempt: the credentials to log on with, and the shares the
// server let the user in to. The context's user data while it works.
struct Attempt {
  std::string domain;  // empty: the library's workgroup
  std::string user;
  std::string password;
  bool anonymous = false;  // log on with no user name and no password
  // Stop each request once the server has let the user in to the share: the
  // tree connect alone answers it, and the request's own round trip (and
  // the connection's later tree disconnect and logoff) is saved. The
  // connection is then not kept for later requests of the context.
  bool stopatshare = false;
  // The share's connection is kept for a drive server to work on: no
  // request is stopped short.
  bool keepshare = false;
  smbc_add_cached_srv_fn keepserver = nullptr;  // the library's own
  std::vector<std::string> admitted;
  LogonLog log;  // what the library's messages told of the latest logon
  LogonWay way;

  Attempt() = default;
  Attempt(const Attempt&) = delete;
  Attempt& operator=(const Attempt&) = delete;
  ~Attempt() { memclear(password.data(), password.size()); }

  bool admittedto(const std::string& share) const {
    for (const std::string& s : admitted)
      if (strsame(s.c_str(), share.c_str())) return true;
    return false;
  }
};

Attempt* attemptof(SMBCCTX* ctx) { return static_cast<Attempt*>(smbc_getOptionUserData(ctx)); }

void putauth(char* buf, int size, const std::string& text) {
  if (buf && size > 0) strcopyn(buf, text.c_str(), size - 1);
}

// libsmbclient asks for the credentials of each new server connection.
void giveauth(SMBCCTX* ctx, const char*, const char*, char* workgroup, int workgrouplen,
              char* user, int userlen, char* password, int passwordlen) {
  const Attempt* a = attemptof(ctx);
  if (!a) return;
  if (!a->domain.empty()) putauth(workgroup, workgrouplen, a->domain);
  putauth(user, userlen, a->anonymous ? std::string() : a->user);
  putauth(password, passwordlen, a->anonymous ? std::string() : a->password);
}

// libsmbclient keeps every server connection it made, logged on and joined
// to a share, in its cache: what passes here is a share the server let the
// user in to, whatever the later request on it answered. With stopatshare
// the connection is refused to the cache, which ends the request there (the
// library drops its record of the server; the socket closes when the
// process ends).
int keepserver(SMBCCTX* ctx, SMBCSRV* srv, const char* server, const char* share,
               const char* workgroup, const char* user) {
  Attempt* a = attemptof(ctx);
  if (share) a->admitted.emplace_back(share);
  if (a->stopatshare) {
    errno = ECANCELED;
    return 1;
  }
  return a->keepserver(ctx, srv, server, share, workgroup, user);
}

// libsmbclient's log, while a logon is made (debug level 10): read for
// the logon's outcome, never printed.
void logline(void* data, int, const char* message) {
  if (data && message) readlogline(&static_cast<Attempt*>(data)->log, message);
}

// What a drive server goes on logging on with: the way the logon was made.
drive::Credentials credentialsof(const Attempt& a) {
  drive::Credentials c;
  c.domain = a.domain;
  c.user = a.user;
  c.password = a.password;
  c.kerberos = a.way.ticket;
  c.ccache = a.way.ticket;
  return c;
}

// ------------------------------------------------------------ library

// libsmbclient writes its diagnostics to standard output until told
// otherwise, and reads its configuration (printing what it can't parse) when
// the first context is made. Standard output belongs to the program's own
// messages, so while the library works it goes to standard error.
class StdoutToStderr {
 public:
  StdoutToStderr() {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    if (saved_ < 0) return;
    if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
      int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
      if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        close(null);
      }
    }
  }
  ~StdoutToStderr() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  StdoutToStderr(const StdoutToStderr&) = delete;
  StdoutToStderr& operator=(const StdoutToStderr&) = delete;

 private:
  int saved_ = -1;
};

struct ContextFree {
  void operator()(SMBCCTX* ctx) const { smbc_free_context(ctx, 1); }
};
using Context = std::unique_ptr<SMBCCTX, ContextFree>;

// The library's debug level while a logon is made: the level of its
// message that names the status of a refused logon.
constexpr int kLogonDebug = 10;

// A context that logs on as the attempt says (the attempt must outlive it).
Context opencontext(Attempt* attempt, LogonWay way) {
  Context ctx(smbc_new_context());
  if (!ctx) return ctx;
  SMBCCTX* c = ctx.get();
  smbc_setLogCallback(c, attempt, logline);
  smbc_setDebug(c, kLogonDebug);
  smbc_setOptionUserData(c, attempt);
  smbc_setFunctionAuthDataWithContext(c, giveauth);
  attempt->keepserver = smbc_getFunctionAddCachedServer(c);
  smbc_setFunctionAddCachedServer(c, keepserver);
  // A refused logon must fail, not turn into an anonymous one.
  smbc_setOptionNoAutoAnonymousLogin(c, 1);
  smbc_setPort(c, smbport(std::getenv("TAVU_SMB_PORT")));
  smbc_setOptionUseKerberos(c, way.ticket);
  smbc_setOptionFallbackAfterKerberos(c, way.fallback);
  smbc_setOptionUseCCache(c, way.ticket);
  if (!smbc_init_context(c)) ctx.reset();
  return ctx;
}

// 0 when the URL names a folder (isdir) or a file, else the errno.
int statof(SMBCCTX* c, const std::string& url, bool* isdir) {
  struct stat st = {};
  errno = 0;
  if (smbc_getFunctionStat(c)(c, url.c_str(), &st) == 0) {
    if (isdir) *isdir = S_ISDIR(st.st_mode);
    return 0;
  }
  return errno ? errno : EINVAL;
}

// Logs on to the server and looks up the share and the folder: 0 or the
// Win32 code of the first thing that failed. The share alone is proved by
// the tree connect; a folder below it by one lookup of the folder. The
// checks of IPC$ need only its tree connect too.
int32_t reachshare(SMBCCTX* c, Attempt& attempt, const UncParts& unc) {
  bool isdir = false;
  attempt.stopatshare = unc.folders.empty() && !attempt.keepshare;
  attempt.log = LogonLog{};
  int err = statof(c, smburl(unc, unc.folders.size()), &isdir);
  attempt.stopatshare = !attempt.keepshare;
  if (err == 0) return isdir ? kErrorSuccess : kErrorBadNetpath;
  const ErrnoMeaning& m = meaning(err);
  if (attempt.admittedto(unc.share)) return unc.folders.empty() ? kErrorSuccess : m.folder;
  // The library's log tells a refused logon from a share that refused a
  // user it let in: no second logon needed to find out.
  if (attempt.log.refused) return logoncode(attempt.log.status);
  if (attempt.log.accepted) return m.logonok;
  if (m.share != kAsk) return m.share;
  const UncParts ipc{unc.server, "IPC$", {}};
  const std::string ipcurl = smburl(ipc, 0);
  int ipcerr = statof(c, ipcurl, nullptr);
  if (attempt.admittedto(ipc.share)) return m.logonok;
  int32_t code = meaning(ipcerr).nologon;
  if (code != kAsk) return code;
  attempt.anonymous = true;
  int anonerr = statof(c, ipcurl, nullptr);
  bool answered = attempt.admittedto(ipc.share) || serveranswered(anonerr);
  return answered ? kErrorLogonFailure : kErrorBadNetpath;
}

// ------------------------------------------------------------ logon

// The logon of the latest request and the server's answer to it. A request
// for the same remote name with the same credentials gets that answer
// without asking the server again: the walk to the next free letter asks
// for one letter after another and logs on once. A request that differs
// replaces it (its context freed, unless a drive server works on it); the
// last one lasts for the process (freeing its context would only send the
// server a tree disconnect and a logoff before the process ends anyway).
struct Logon {
  std::string remote;
  bool hasuser = false;
  std::string user;
  std::string password;
  bool keepshare = false;
  Attempt attempt;
  Context ctx;
  int32_t rc = kErrorSuccess;
  // A drive server works on this logon: freeing the context would log its
  // session off under it.
  bool served = false;

  bool sameas(const char* r, const char* u, const char* p, bool keep) const {
    return remote == r && hasuser == (u != nullptr) && user == (u ? u : "") &&
           password == (p ? p : "") && keepshare == keep;
  }
  ~Logon() {
    if (served) (void)ctx.release();
    memclear(password.data(), password.size());
  }
};

Logon* latest = nullptr;

// 0 when the server let the user in to the share and its folder, else the
// Win32 code of what failed. user is null for the logged-on user. keepshare:
// the logon goes on to serve a drive, so the share's connection stays in
// the context (latest->ctx).
int32_t logon(const char* remote, const UncParts& unc, const char* user, const char* password,
              bool keepshare) {
  // A server that could not be reached may be up by the next request (a
  // caller waiting for the network asks again): that answer is not kept.
  if (latest && latest->sameas(remote, user, password, keepshare) &&
      latest->rc != kErrorBadNetpath)
    return latest->rc;
  delete latest;
  latest = new Logon;
  Logon& l = *latest;
  l.remote = remote;
  l.hasuser = user != nullptr;
  if (user) l.user = user;
  if (password) l.password = password;
  l.keepshare = keepshare;

  Attempt& attempt = l.attempt;
  attempt.keepshare = keepshare;
  if (user) {
    UserParts parts = splituser(user);
    attempt.domain = std::move(parts.domain);
    attempt.user = std::move(parts.user);
  } else {
    char own[kNameMax + 1];
    if (os().logonuser(own, sizeof own)) attempt.user = own;
  }
  attempt.password = l.password;

  // The user asked for is the user logged on: the ticket serves the
  // logged-on user (no user name given) or the user name that names its
  // owner; any other user logs on with the password given.
  const TicketCache cache = readticketcache();
  LogonWay way;
  way.ticket = cache.usable(std::time(nullptr)) && (!user || ownsticket(user, cache));
  way.fallback = way.ticket && !l.password.empty();

  attempt.way = way;
  StdoutToStderr quiet;
  l.ctx = opencontext(&attempt, way);
  l.rc = l.ctx ? reachshare(l.ctx.get(), attempt, unc) : kErrorExtendedError;
  if (l.ctx) smbc_setDebug(l.ctx.get(), 0);
  if (l.rc == kErrorLogonFailure && l.password.empty())
    std::fprintf(stderr,
                 "tavu: a Kerberos ticket or a password is needed to log on to %s"
                 " (get a ticket with kinit, or give the password)\n",
                 unc.server.c_str());
  return l.rc;
}

// Whether any network interface is up with an address, as libsmbclient
// looks for one when it starts: without one it ends the whole process.
bool networkup() {
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return true;  // let the library find out
  bool up = false;
  for (struct ifaddrs* i = list; i && !up; i = i->ifa_next)
    up = (i->ifa_flags & IFF_UP) && i->ifa_addr && i->ifa_netmask &&
         (i->ifa_addr->sa_family == AF_INET || i->ifa_addr->sa_family == AF_INET6);
  freeifaddrs(list);
  return up;
}

// Host names, NetBIOS names and IPv4 addresses: letters, digits, '-', '.',
// '_', and any non-ASCII byte.
bool servernamebyte(unsigned char c) {
  return c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// Serves the share at the claimed folder with the latest logon: 0 or the
// code of the failure (nothing is left running then).
int32_t servedrive(const UncParts& unc, drive::Claim& claim, drive::Server* server) {
  std::string source = "//" + unc.server + "/" + unc.share;
  for (const std::string& f : unc.folders) source += "/" + f;
  // The server keeps its state file and socket in the session table's
  // folder: made (and checked) now, as for the table itself.
  if (int32_t rc = conntable::updatetable(conntable::Table::session,
                                          [](conntable::Entries&) { return 0; }))
    return rc;
  SMBCCTX* ctx = latest->ctx.get();
  // The drive server keeps the library's own cache of connections.
  smbc_setFunctionAddCachedServer(ctx, latest->attempt.keepserver);
  int32_t rc = drive::start(ctx, smburl(unc, unc.folders.size()), source, claim,
                            credentialsof(latest->attempt),
                            conntable::tabledir(conntable::Table::session), server);
  // The logon becomes the drive server's: logging off here would end it,
  // so the context stays as it is until this process ends.
  if (rc == kErrorSuccess) latest->served = true;
  return rc;
}

// Gives the caller the drive's folder, when there is room for it.
void tellfolder(const std::string& path, char* folder, size_t size) {
  if (folder && path.size() < size) std::memcpy(folder, path.c_str(), path.size() + 1);
}

// A letter whose drive shows "Unavailable" (stopped after refused logons,
// or its server gone) asked for again with the same remote name: the run
// logs on with the credentials given and hands them to the running drive
// server, whose folder stays mounted, or starts a new server in place of a
// dead one. kNotRevived for every other letter (the usual checks answer).
constexpr int32_t kNotRevived = -1;
int32_t revive(const NetResource* res, const char* user, const char* password, char* folder,
               size_t size) {
  conntable::Entries session;
  if (conntable::loadtable(conntable::Table::session, &session) != 0) return kNotRevived;
  const conntable::ConnEntry* e = conntable::findletter(session, res->localname);
  if (!e || e->mount.folder.empty() || !strsame(e->remote.c_str(), res->remotename))
    return kNotRevived;
  const std::string rundir = conntable::tabledir(conntable::Table::session);
  const drive::Server old{e->mount.folder, static_cast<pid_t>(e->mount.pid), e->mount.start};
  if (drive::usable(old, rundir)) return kNotRevived;

  UncParts unc;
  if (int32_t rc = splitunc(res->remotename, &unc)) return rc;
  if (user && splituser(user).user.empty()) return kErrorBadUsername;
  if (!networkup()) return kErrorNoNetwork;
  if (int32_t rc = smblibload()) return rc;
  const bool running = drive::alive(old);
  if (int32_t rc = logon(res->remotename, unc, user, password, !running)) return rc;
  conntable::Mount mount = e->mount;
  if (running) {
    // Recorded (and checked against the other connections) first: nothing
    // is handed over that the table would refuse.
    if (int32_t rc = conntable::rebind(res->localname, res->remotename, user, mount)) return rc;
    if (drive::renew(old, rundir, credentialsof(latest->attempt))) {
      tellfolder(old.folder, folder, size);
      return 0;
    }
    // It did not take them: a new server in place of the old one.
    if (int32_t rc = logon(res->remotename, unc, user, password, true)) return rc;
  }
  if (int32_t rc = drive::stop(old, true)) return rc;
  drive::forget(old, rundir);
  drive::Claim claim;
  if (int32_t rc = drive::claimfolder(upperch(res->localname[0]), &claim)) return rc;
  drive::Server server;
  if (int32_t rc = servedrive(unc, claim, &server)) {
    drive::unclaim(claim);
    return rc;
  }
  mount = conntable::Mount{server.folder, server.pid, server.start};
  int32_t rc = conntable::rebind(res->localname, res->remotename, user, mount);
  // As for a new connect: the new server keeps the folder only once its row
  // is on disk.
  if (rc != kErrorSuccess) {
    claim.commit.reset();
    drive::stop(server, true);
    return rc;
  }
  drive::confirm(claim);
  tellfolder(server.folder, folder, size);
  return rc;
}

}  // namespace

const ErrnoMeaning& errnomeaning(int err) { return meaning(err); }

bool worthwaiting(int32_t code) { return code != kErrorNoNetwork || !networkup(); }

bool serveranswered(int err) { return err == EACCES || err == EPERM; }

// The library's messages (libsmbclient 4.17): " session setup ok" (level
// 4) when a logon succeeded; "SPNEGO login failed: <text>" (level 3) when
// one failed, followed by "map_errno_from_nt_status: 32 bit codes:
// code=<hex>" (level 10) as the status becomes the errno.
void readlogline(LogonLog* log, std::string_view message) {
  static constexpr std::string_view kOk = "session setup ok";
  static constexpr std::string_view kFailed = "SPNEGO login failed";
  static constexpr std::string_view kCode = "map_errno_from_nt_status: 32 bit codes: code=";
  while (!message.empty() && message.front() == ' ') message.remove_prefix(1);
  if (message.starts_with(kOk)) {
    *log = LogonLog{.accepted = true};
  } else if (message.starts_with(kFailed)) {
    *log = LogonLog{.refused = true, .awaiting = true};
  } else if (log->awaiting && message.starts_with(kCode)) {
    message.remove_prefix(kCode.size());
    uint32_t status = 0;
    size_t digits = 0;
    for (; digits < message.size() && digits < 8; ++digits) {
      char c = lowerch(message[digits]);
      int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (v < 0) break;
      status = status << 4 | static_cast<uint32_t>(v);
    }
    if (digits > 0) log->status = status;
    log->awaiting = false;
  }
}

int32_t logoncode(uint32_t status) {
  constexpr uint32_t kStatusAccountLockedOut = 0xc0000234;
  return status == kStatusAccountLockedOut ? kErrorAccountLockedOut : kErrorLogonFailure;
}

int32_t splitunc(const char* remote, UncParts* out) {
  *out = UncParts{};
  if (!remote || remote[0] != '\\' || remote[1] != '\\') return kErrorBadNetName;
  std::vector<std::string> parts;
  std::string_view rest(remote + 2);
  for (;;) {
    size_t cut = rest.find('\\');
    parts.emplace_back(rest.substr(0, cut));
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  if (parts.size() < 2 || parts[0].empty() || parts[1].empty()) return kErrorBadNetName;
  for (char c : parts[0])
    if (!servernamebyte(static_cast<unsigned char>(c))) return kErrorBadNetName;
  for (size_t i = 2; i < parts.size(); ++i)
    if (parts[i].empty()) return kErrorBadNetpath;
  out->server = std::move(parts[0]);
  out->share = std::move(parts[1]);
  out->folders.assign(std::make_move_iterator(parts.begin() + 2),
                      std::make_move_iterator(parts.end()));
  return kErrorSuccess;
}

std::string smburl(const UncParts& unc, size_t folders) {
  std::string url = "smb://";
  url += urlpart(unc.server);
  url += '/';
  url += urlpart(unc.share);
  for (size_t i = 0; i < folders && i < unc.folders.size(); ++i) {
    url += '/';
    url += urlpart(unc.folders[i]);
  }
  return url;
}

uint16_t smbport(const char* value) {
  if (!value || !*value) return kDefaultPort;
  long port = 0;
  for (const char* p = value; *p; ++p) {
    if (*p < '0' || *p > '9') return kDefaultPort;
    port = port * 10 + (*p - '0');
    if (port > 65535) return kDefaultPort;
  }
  return port == 0 ? kDefaultPort : static_cast<uint16_t>(port);
}

// The refusals that need no server come first, in the order Windows gives
// them: the local name (1200), a letter in use in this session (85) or
// remembered for another resource (1202), a server held under another user
// name (1219), then the form of the remote name (67, 53) and of the user
// name (2202). Only then is the server asked.
int32_t addconnection(const NetResource* res, const char* password, const char* username,
                      uint32_t flags, char* folder, size_t size) {
  if (!res || !res->remotename) return kErrorBadNetName;
  const char* user = username && *username ? username : nullptr;
  const bool letter = res->localname && *res->localname;
  if (letter)
    if (int32_t rc = revive(res, user, password, folder, size); rc != kNotRevived) return rc;
  if (int32_t rc = conntable::precheck(res->localname, res->remotename, user)) return rc;
  UncParts unc;
  if (int32_t rc = splitunc(res->remotename, &unc)) return rc;

  if (user && splituser(user).user.empty()) return kErrorBadUsername;

  // The letter's folder is checked before the server is asked.
  drive::Claim claim;
  if (letter) {
    if (int32_t rc = drive::needfuse()) return rc;
    if (int32_t rc = drive::claimfolder(upperch(res->localname[0]), &claim)) return rc;
  }
  auto fail = [&](int32_t rc) {
    drive::unclaim(claim);
    return rc;
  };
  if (!networkup()) return fail(kErrorNoNetwork);
  if (int32_t rc = smblibload()) return fail(rc);
  if (int32_t rc = logon(res->remotename, unc, user, password, letter)) return fail(rc);

  conntable::Mount mount;
  drive::Server server;
  if (letter) {
    if (int32_t rc = servedrive(unc, claim, &server)) return fail(rc);
    mount = conntable::Mount{server.folder, server.pid, server.start};
  }
  int32_t rc = conntable::commit(res->localname, res->remotename, user,
                                 (flags & kConnectUpdateProfile) != 0, mount);
  if (!letter) return rc;
  // The drive lasts only with its row on disk: told so, its server keeps
  // the folder; otherwise (or should this run die first) it gives it up.
  if (rc != kErrorSuccess) {
    claim.commit.reset();
    drive::stop(server, true);
    drive::unclaim(claim);
    return rc;
  }
  killpoint("recorded");
  drive::confirm(claim);
  tellfolder(server.folder, folder, size);
  return rc;
}

}  // namespace tavu::posix

// The session table and the profile of remembered connections (see
// conntable-posix.h for locations, format and codes).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/posix/base/conntable-posix.h"
#include "platform/posix/base/file-posix.h"
#include "platform/posix/base/testhook.h"
#include "platform/posix/base/userdirs-posix.h"
#include "platform/os.h"
#include "text/text.h"

namespace tavu::conntable {

namespace {

using posix::Fd;

// No real table comes near this size (26 letters and a few connections
// without one); a larger file is damaged, and is not read into memory.
constexpr off_t kTableMax = 1 << 20;

// ------------------------------------------------------------------ places

struct Place {
  const char* header;   // first line of the file
  const char* header2;  // first line of a table with mounts, or null
  const char* name;     // file name inside the folder
  const char* lock;     // lock file name inside the folder
  const char* temp;     // name written before the rename
  int32_t trouble;      // code for every failure of this table
  bool letters_only;    // entries without a letter are not allowed
  int slot;             // its place in the snapshots
};

const Place& place(Table which) {
  static const Place kSession = {"tavu-connections 1", "tavu-connections 2", "connections",
                                 "connections.lock",   "connections.new",    kSessionTrouble,
                                 false,                0};
  static const Place kProfile = {"tavu-remembered 1", nullptr, "remembered", "remembered.lock",
                                 "remembered.new", kProfileTrouble, true, 1};
  return which == Table::session ? kSession : kProfile;
}

// The session folder in the shared temporary folder (no XDG_RUNTIME_DIR):
// anybody may have made it there first.
bool sharedplace(Table which) {
  return which == Table::session && posix::absoluteenv("XDG_RUNTIME_DIR").empty();
}

// What the folder's owner and mode must be: the user's, and nobody else may
// write to it; in the shared temporary folder nobody else may use it at all
// (mode 0700).
bool ownfolder(Table which, const struct stat& st) {
  mode_t others = sharedplace(which) ? 077 : 022;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & others) == 0;
}

// Opens the table's folder, creating it when asked. The folder must be a
// real folder of the user's own that nobody else can write to. Returns 0,
// 1 when the folder is missing and create is clear, or the trouble code.
int32_t openfolder(Table which, bool create, Fd* out) {
  const Place& p = place(which);
  std::string dir = tabledir(which);
  if (dir.empty()) return p.trouble;
  if (create) {
    // The session folder's parent is the system's (runtime or temporary
    // folder): only the last step is ours to make.
    bool made = which == Table::profile ? posix::makefolders(dir)
                                        : (mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST);
    if (!made) return p.trouble;
  }
  Fd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.ok()) return (!create && errno == ENOENT) ? 1 : p.trouble;
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || !ownfolder(which, st)) return p.trouble;
  *out = std::move(fd);
  return 0;
}

// ------------------------------------------------------------------ format

bool plaintext(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

bool letterlocal(const std::string& local) {
  return local.size() == 2 && local[0] >= 'A' && local[0] <= 'Z' && local[1] == ':';
}

// "x:" or "X:" as "X:"; anything else unchanged.
std::string normallocal(const char* local) {
  std::string s = local ? local : "";
  if (s.size() == 2 && s[1] == ':') s[0] = upperch(s[0]);
  return s;
}

// 0, or the code of the first field that can't be stored.
int32_t checkfields(const ConnEntry& e) {
  if (!e.local.empty() && !letterlocal(e.local)) return kErrorBadDevice;
  if (e.remote.empty() || !plaintext(e.remote)) return kErrorBadNetName;
  if (!plaintext(e.user)) return kErrorBadUsername;
  const Mount& m = e.mount;
  if (!m.folder.empty() &&
      (m.folder[0] != '/' || !plaintext(m.folder) || m.pid <= 0 || e.local.empty()))
    return kErrorBadDevice;
  if (m.folder.empty() && (m.pid != 0 || m.start != 0)) return kErrorBadDevice;
  return 0;
}

bool hasmounts(const Entries& entries) {
  for (const ConnEntry& e : entries)
    if (!e.mount.folder.empty()) return true;
  return false;
}

// A whole decimal number as the writer writes it: digits only, no
// leading zero (a number read is written back the same).
bool number(const std::string& text, uint64_t* out) {
  if (text.empty() || text.size() > 19 || (text.size() > 1 && text[0] == '0')) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  *out = v;
  return true;
}

// The tab-separated fields of a line.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  size_t pos = 0;
  for (;;) {
    size_t tab = line.find('\t', pos);
    out.push_back(line.substr(pos, tab == std::string::npos ? tab : tab - pos));
    if (tab == std::string::npos) return out;
    pos = tab + 1;
  }
}

// Every letter at most once; letterless entries only where allowed.
bool consistent(const Entries& entries, bool letters_only) {
  bool seen[26] = {};
  for (const ConnEntry& e : entries) {
    if (e.local.empty()) {
      if (letters_only) return false;
      continue;
    }
    int i = e.local[0] - 'A';
    if (seen[i]) return false;
    seen[i] = true;
  }
  return true;
}

bool parse(const std::string& text, const Place& p, Entries* out) {
  std::string header = std::string(p.header) + "\n";
  bool withmounts = false;
  if (text.compare(0, header.size(), header) != 0) {
    if (!p.header2) return false;
    header = std::string(p.header2) + "\n";
    if (text.compare(0, header.size(), header) != 0) return false;
    withmounts = true;
  }
  if (text.back() != '\n') return false;
  Entries entries;
  size_t pos = header.size();
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    std::vector<std::string> f = fields(text.substr(pos, end - pos));
    pos = end + 1;
    if (f.size() != 3 && !(withmounts && f.size() == 6)) return false;
    ConnEntry e{f[0], f[1], f[2], {}};
    if (f.size() == 6) {
      uint64_t pid = 0;
      if (f[3].empty() || !number(f[4], &pid) || !number(f[5], &e.mount.start)) return false;
      e.mount.folder = f[3];
      e.mount.pid = static_cast<int64_t>(pid);
    }
    if (checkfields(e) != 0) return false;
    entries.push_back(std::move(e));
  }
  if (!consistent(entries, p.letters_only)) return false;
  *out = std::move(entries);
  return true;
}

std::string format(const Entries& entries, const Place& p) {
  bool withmounts = p.header2 && hasmounts(entries);
  std::string text = std::string(withmounts ? p.header2 : p.header) + "\n";
  for (const ConnEntry& e : entries) {
    text += e.local + "\t" + e.remote + "\t" + e.user;
    if (!e.mount.folder.empty())
      text += "\t" + e.mount.folder + "\t" + std::to_string(e.mount.pid) + "\t" +
              std::to_string(e.mount.start);
    text += "\n";
  }
  return text;
}

// --------------------------------------------------------------- snapshots
//
// What this process last read or wrote of each table, with the identity of
// the file it came from. A table is only ever replaced whole, by a rename,
// so a file of the same identity holds the same entries: a run that asks
// about every letter reads each table once, and a run that changes it reads
// it again only when another process has replaced it meanwhile.

struct FileId {
  dev_t dirdev = 0;
  ino_t dirino = 0;
  bool missing = true;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec mtime = {};
  struct timespec ctime = {};
};

bool sametime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool operator==(const FileId& a, const FileId& b) {
  if (a.dirdev != b.dirdev || a.dirino != b.dirino || a.missing != b.missing) return false;
  return a.missing || (a.dev == b.dev && a.ino == b.ino && a.size == b.size &&
                       sametime(a.mtime, b.mtime) && sametime(a.ctime, b.ctime));
}

// The identity of the folder and of the file (st: null for a missing file).
bool identify(int dirfd, const struct stat* st, FileId* id) {
  struct stat dir;
  if (fstat(dirfd, &dir) != 0) return false;
  *id = FileId{};
  id->dirdev = dir.st_dev;
  id->dirino = dir.st_ino;
  if (st) {
    id->missing = false;
    id->dev = st->st_dev;
    id->ino = st->st_ino;
    id->size = st->st_size;
    id->mtime = st->st_mtim;
    id->ctime = st->st_ctim;
  }
  return true;
}

// The file's identity as it is now in the folder.
bool identifyname(int dirfd, const Place& p, FileId* id) {
  struct stat st;
  if (fstatat(dirfd, p.name, &st, AT_SYMLINK_NOFOLLOW) == 0) return identify(dirfd, &st, id);
  return errno == ENOENT && identify(dirfd, nullptr, id);
}

struct Snapshot {
  bool valid = false;
  FileId id;
  Entries entries;
};

Snapshot snapshots[2];

void remember(const Place& p, const FileId& id, const Entries& entries) {
  snapshots[p.slot] = Snapshot{true, id, entries};
}

// ------------------------------------------------------------------- files

// Reads the table from its folder; a missing file is an empty table.
int32_t readtable(int dirfd, const Place& p, Entries* out) {
  FileId now;
  const Snapshot& known = snapshots[p.slot];
  if (known.valid && identifyname(dirfd, p, &now) && now == known.id) {
    *out = known.entries;
    return 0;
  }
  // Without blocking: a pipe in the table's place must not hold the run.
  Fd fd(openat(dirfd, p.name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.ok()) {
    if (errno == ENOENT) {
      out->clear();
      if (identify(dirfd, nullptr, &now)) remember(p, now, *out);
      return 0;
    }
    return p.trouble;
  }
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kTableMax)
    return p.trouble;
  std::string text;
  // The limit also holds for a file that grew while read.
  if (!posix::readall(fd.get(), &text, static_cast<size_t>(kTableMax))) return p.trouble;
  if (!parse(text, p, out)) return p.trouble;
  if (identify(dirfd, &st, &now)) remember(p, now, *out);
  return 0;
}

// Replaces the table with the entries: temporary file, fsync, rename,
// fsync of the folder.
int32_t writetable(int dirfd, const Place& p, const Entries& entries) {
  for (const ConnEntry& e : entries)
    if (int32_t rc = checkfields(e)) return rc;
  if (!consistent(entries, p.letters_only)) return p.trouble;
  if (!p.header2 && hasmounts(entries)) return p.trouble;
  std::string text = format(entries, p);
  if (!posix::replacefile(dirfd, p.name, p.temp, {.data = text, .mode = 0600}))
    return p.trouble;
  FileId written;
  if (identifyname(dirfd, p, &written)) remember(p, written, entries);
  return 0;
}

// A table held under its exclusive lock, with its entries as read.
struct Locked {
  Table which = Table::session;
  Fd dir;
  Fd lock;
  Entries entries;

  int32_t store(const Entries& changed) {
    int32_t rc = writetable(dir.get(), place(which), changed);
    if (rc == 0) entries = changed;
    return rc;
  }
};

int32_t lockandload(Table which, Locked* out) {
  const Place& p = place(which);
  out->which = which;
  int32_t rc = openfolder(which, true, &out->dir);
  if (rc != 0) return p.trouble;
  out->lock = posix::openlock(out->dir.get(), p.lock);
  if (!out->lock.ok() || !posix::lockwait(out->lock.get(), posix::kWaitForever))
    return p.trouble;
  return readtable(out->dir.get(), p, &out->entries);
}

// ------------------------------------------------------------------ checks

std::string effectiveuser(const std::string& user) {
  if (!user.empty()) return user;
  char buf[kNameMax + 1];
  if (os().logonuser(buf, sizeof buf)) return buf;
  return {};
}

// The checks of a new connection against the tables as they are.
int32_t checkconnect(const ConnEntry& want, const Entries& session, const Entries* profile) {
  if (!want.local.empty()) {
    if (findletter(session, want.local)) return kErrorAlreadyAssigned;
    if (profile) {
      const ConnEntry* remembered = findletter(*profile, want.local);
      if (remembered && !strsame(remembered->remote.c_str(), want.remote.c_str()))
        return kErrorDeviceAlreadyRemembered;
    }
  }
  std::string server = servername(want.remote);
  std::string user = effectiveuser(want.user);
  for (const ConnEntry& e : session) {
    if (!strsame(servername(e.remote).c_str(), server.c_str())) continue;
    if (!strsame(effectiveuser(e.user).c_str(), user.c_str()))
      return kErrorSessionCredentialConflict;
  }
  return 0;
}

ConnEntry requested(const char* local, const char* remote, const char* user) {
  return ConnEntry{normallocal(local), remote ? remote : "", user ? user : "", {}};
}

}  // namespace

// ------------------------------------------------------------------- API

std::string tabledir(Table which) {
  if (which == Table::session) {
    std::string runtime = posix::absoluteenv("XDG_RUNTIME_DIR");
    if (!runtime.empty()) return runtime + "/tavu";
    std::string tmp = posix::absoluteenv("TMPDIR");
    if (tmp.empty()) tmp = "/tmp";
    return tmp + "/tavu-" + std::to_string(static_cast<unsigned long>(geteuid()));
  }
  std::string state = posix::xdgbase("XDG_STATE_HOME", posix::homedir(), ".local/state");
  if (state.empty()) return {};
  return state + "/tavu";
}

std::string tablefile(Table which) {
  std::string dir = tabledir(which);
  return dir.empty() ? dir : dir + "/" + place(which).name;
}

std::string troubletext(Table which) {
  std::string dir = tabledir(which);
  if (dir.empty()) return "there is no home folder for the table of remembered connections";
  struct stat st;
  if (sharedplace(which) && lstat(dir.c_str(), &st) == 0 && !ownfolder(which, st))
    return "the folder " + dir +
           " is not yours with mode 0700 (another user may have made it): set XDG_RUNTIME_DIR "
           "to a folder of your own";
  Entries entries;
  const char* what = loadtable(which, &entries) == 0 ? "written" : "read";
  return "the connection table " + tablefile(which) + " can't be " + what;
}

int32_t loadtable(Table which, Entries* out) {
  out->clear();
  Fd dir;
  int32_t rc = openfolder(which, false, &dir);
  if (rc == 1) return 0;  // no folder yet: nothing recorded
  if (rc != 0) return rc;
  return readtable(dir.get(), place(which), out);
}

int32_t updatetable(Table which, const std::function<int32_t(Entries&)>& fn) {
  Locked t;
  if (int32_t rc = lockandload(which, &t)) return rc;
  Entries changed = t.entries;
  int32_t rc = fn(changed);
  if (rc != 0 || changed == t.entries) return rc;
  return t.store(changed);
}

bool parsetable(Table which, const std::string& text, Entries* out) {
  return parse(text, place(which), out);
}

std::string formattable(Table which, const Entries& entries) {
  return format(entries, place(which));
}

const ConnEntry* findletter(const Entries& entries, const std::string& local) {
  if (local.empty()) return nullptr;
  for (const ConnEntry& e : entries)
    if (strsame(e.local.c_str(), local.c_str())) return &e;
  return nullptr;
}

std::string servername(const std::string& remote) {
  size_t start = remote.find_first_not_of('\\');
  if (start == std::string::npos) return {};
  size_t end = remote.find('\\', start);
  return remote.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

int32_t precheck(const char* local, const char* remote, const char* user) {
  ConnEntry want = requested(local, remote, user);
  if (int32_t rc = checkfields(want)) return rc;
  Entries session, profile;
  if (int32_t rc = loadtable(Table::session, &session)) return rc;
  if (!want.local.empty())
    if (int32_t rc = loadtable(Table::profile, &profile)) return rc;
  return checkconnect(want, session, want.local.empty() ? nullptr : &profile);
}

int32_t commit(const char* local, const char* remote, const char* user, bool profile,
               const Mount& mount) {
  ConnEntry want = requested(local, remote, user);
  if (int32_t rc = checkfields(want)) return rc;
  // Session lock first, then the profile's: the order every change keeps.
  Locked session;
  if (int32_t rc = lockandload(Table::session, &session)) return rc;
  Locked remembered;
  bool withletter = !want.local.empty();
  if (withletter)
    if (int32_t rc = lockandload(Table::profile, &remembered)) return rc;
  if (int32_t rc = checkconnect(want, session.entries, withletter ? &remembered.entries : nullptr))
    return rc;

  // Windows keeps one connection without a letter for a remote and user:
  // connecting it again adds nothing, so the table never grows with them.
  if (!withletter)
    for (const ConnEntry& e : session.entries)
      if (e.local.empty() && strsame(e.remote.c_str(), want.remote.c_str()) &&
          strsame(effectiveuser(e.user).c_str(), effectiveuser(want.user).c_str()))
        return 0;

  Entries before = session.entries;
  Entries added = before;
  added.push_back(want);
  added.back().mount = mount;
  if (int32_t rc = checkfields(added.back())) return rc;
  if (int32_t rc = session.store(added)) return rc;
  posix::killpoint("session");
  // A profile that already remembers exactly this connection stays as it is.
  const ConnEntry* known = withletter ? findletter(remembered.entries, want.local) : nullptr;
  if (profile && withletter && !(known && *known == want)) {
    Entries changed;
    for (const ConnEntry& e : remembered.entries)
      if (!strsame(e.local.c_str(), want.local.c_str())) changed.push_back(e);
    changed.push_back(want);
    if (int32_t rc = remembered.store(changed)) {
      session.store(before);  // not remembered: don't keep it half made
      return rc;
    }
  }
  return 0;
}

int32_t rebind(const char* local, const char* remote, const char* user, const Mount& mount) {
  ConnEntry want = requested(local, remote, user);
  want.mount = mount;
  if (int32_t rc = checkfields(want)) return rc;
  return updatetable(Table::session, [&](Entries& session) -> int32_t {
    Entries others;
    ConnEntry* mine = nullptr;
    for (ConnEntry& e : session) {
      if (strsame(e.local.c_str(), want.local.c_str()))
        mine = &e;
      else
        others.push_back(e);
    }
    if (!mine || !strsame(mine->remote.c_str(), want.remote.c_str())) return kErrorNotConnected;
    ConnEntry asked = want;
    asked.local.clear();  // the letter itself is the one being changed
    if (int32_t rc = checkconnect(asked, others, nullptr)) return rc;
    mine->user = want.user;
    mine->mount = want.mount;
    return 0;
  });
}

}  // namespace tavu::conntable

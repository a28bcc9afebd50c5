#include "drive/session.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

namespace tavu::drive {
namespace {

// A file server and the connection to it, in memory. The connection logs
// on when a call finds none open; the server refuses a logon with a
// password other than its own. A restart leaves the client's connection
// looking open until a call finds it dead (ECONNRESET), as a TCP
// connection does; handles of an older connection are unknown to the
// server (EBADF).
class FakeServer : public Remote, public Link {
 public:
  struct Node {
    bool dir = false;
    std::string data;
    ino_t ino = 0;
  };
  std::map<std::string, Node> nodes{{"/", {true, "", 1}}};
  std::string password = "old";  // the server's
  std::string given = "old";     // the drive's
  std::string handed;            // credentials handed over, not yet taken
  bool linked = true;            // the client's connection
  bool dead = false;             // the server lost it (restarted)
  bool down = false;             // not answering at all
  bool landthenlose = false;     // the next change is made, its answer lost
  bool ended = false;            // the session's Kerberos ticket ended
  uint64_t gen = 1;
  int refused = 0;  // refused logons, as the server counts them
  int sent = 0;     // calls that reached the server
  ino_t lastino = 100;
  struct Handle {
    std::string path;
    uint64_t gen;
  };
  std::map<uint64_t, Handle> handles;
  uint64_t lasth = 0;

  void restart() { dead = true; }
  void add(const std::string& path, const std::string& data) { nodes[path] = {false, data, ++lastino}; }

  // Link
  void drop() override { linked = false; }
  bool connected() override { return linked && !dead; }
  uint64_t generation() override { return gen; }
  bool ticketended() override { return ended; }
  bool renewed(bool) override {
    if (handed.empty()) return false;
    given = handed;
    handed.clear();
    linked = false;
    return true;
  }

  // 0 when the call reaches the server on an open connection.
  int enter() {
    if (down) {
      linked = false;
      return -ETIMEDOUT;
    }
    if (linked && dead) {
      linked = false;
      dead = false;
      return -ECONNRESET;
    }
    if (linked && ended) return -EINVAL;  // the server ended the session
    dead = false;
    if (!linked) {
      ++sent;
      if (given != password) {
        ++refused;
        return -EACCES;
      }
      linked = true;
      ended = false;
      ++gen;
    }
    ++sent;
    return 0;
  }
  // After a change was made: its answer lost when asked to.
  int answer() {
    if (!landthenlose) return 0;
    landthenlose = false;
    linked = false;
    return -ECONNRESET;
  }

  int stat(const std::string& path, struct stat* st) override {
    if (int r = enter()) return r;
    if (path == "/bad:name") return -EINVAL;  // a name the server takes for none
    auto it = nodes.find(path);
    if (it == nodes.end()) return -ENOENT;
    *st = {};
    st->st_mode = it->second.dir ? S_IFDIR | 0755 : S_IFREG | 0644;
    st->st_size = static_cast<off_t>(it->second.data.size());
    st->st_ino = it->second.ino;
    return 0;
  }
  int list(const std::string& path, const ListFn& each) override {
    if (int r = enter()) return r;
    for (const auto& [p, n] : nodes)
      if (p != path && p.rfind(path, 0) == 0) {
        struct stat st = {};
        each(p.c_str() + path.size(), st);
        if (landthenlose) return answer();  // cut off half way
      }
    return 0;
  }
  int open(const std::string& path, int flags, mode_t, uint64_t* fh) override {
    if (int r = enter()) return r;
    bool exists = nodes.count(path) != 0;
    if (!exists && !(flags & O_CREAT)) return -ENOENT;
    if (exists && (flags & O_EXCL)) return -EEXIST;
    if (!exists) add(path, "");
    *fh = ++lasth;
    handles[*fh] = {path, gen};
    return answer();
  }
  ssize_t read(uint64_t fh, char* buf, size_t size, off_t off) override {
    if (int r = enter()) return r;
    auto it = handles.find(fh);
    if (it == handles.end() || it->second.gen != gen) return -EBADF;
    const std::string& d = nodes[it->second.path].data;
    if (static_cast<size_t>(off) >= d.size()) return 0;
    return static_cast<ssize_t>(d.copy(buf, size, static_cast<size_t>(off)));
  }
  ssize_t write(uint64_t fh, const char* buf, size_t size, off_t off) override {
    if (int r = enter()) return r;
    auto it = handles.find(fh);
    if (it == handles.end() || it->second.gen != gen) return -EBADF;
    std::string& d = nodes[it->second.path].data;
    if (d.size() < off + size) d.resize(off + size);
    d.replace(static_cast<size_t>(off), size, buf, size);
    return static_cast<ssize_t>(size);
  }
  int truncate(uint64_t, off_t) override { return enter(); }
  int close(uint64_t fh) override {
    handles.erase(fh);
    return 0;
  }
  int unlink(const std::string& path) override {
    if (int r = enter()) return r;
    if (!nodes.erase(path)) return -ENOENT;
    return answer();
  }
  int mkdir(const std::string& path, mode_t) override {
    if (int r = enter()) return r;
    if (nodes.count(path)) return -EEXIST;
    nodes[path] = {true, "", ++lastino};
    return answer();
  }
  int rmdir(const std::string& path) override { return unlink(path); }
  int rename(const std::string& from, const std::string& to) override {
    if (int r = enter()) return r;
    auto it = nodes.find(from);
    if (it == nodes.end()) return -ENOENT;
    if (nodes.count(to)) return -EEXIST;
    nodes[to] = it->second;
    nodes.erase(from);
    return answer();
  }
  int utimes(const std::string&, const struct timeval*) override { return enter(); }
  int setreadonly(const std::string&, bool) override { return enter(); }
  int statvfs(const std::string&, struct statvfs*) override { return enter(); }
};

struct Fixture {
  FakeServer server;
  std::vector<bool> reports;
  Gate gate{[this](bool blocked) { reports.push_back(blocked); }};
  Session session{server, server, gate};
};

int statof(Session& s, const std::string& path) {
  struct stat st;
  return s.stat(path, &st);
}

// A changed password: two refused logons in all, then nothing is sent
// however many calls are made, until new credentials come; they heal the
// drive without anything else.
TEST(Session, RefusedLogonsStopAtTwoUntilNewCredentials) {
  Fixture f;
  f.server.add("/a", "x");
  ASSERT_EQ(statof(f.session, "/a"), 0);
  f.server.password = "new";
  f.server.restart();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(statof(f.session, "/a"), -EACCES) << i;
  uint64_t fh = 0;
  EXPECT_EQ(f.session.open("/a", O_RDONLY, 0, &fh), -EACCES);
  EXPECT_EQ(f.session.mkdir("/d", 0700), -EACCES);
  EXPECT_EQ(f.server.refused, kMaxRefusals);
  int sent = f.server.sent;
  EXPECT_EQ(statof(f.session, "/a"), -EACCES);
  EXPECT_EQ(f.server.sent, sent) << "a stopped drive sends nothing";
  EXPECT_TRUE(f.gate.blocked());
  EXPECT_EQ(f.reports, std::vector<bool>{true});

  f.server.handed = "new";
  EXPECT_EQ(statof(f.session, "/a"), 0);
  EXPECT_FALSE(f.gate.blocked());
  EXPECT_EQ(f.reports, (std::vector<bool>{true, false}));
  EXPECT_EQ(f.server.refused, kMaxRefusals);

  // Credentials that are refused again stop it again, after two more.
  f.server.password = "newer";
  f.server.restart();
  EXPECT_EQ(statof(f.session, "/a"), -EACCES);
  EXPECT_EQ(statof(f.session, "/a"), -EACCES);
  EXPECT_EQ(f.server.refused, 2 * kMaxRefusals);
}

// The Kerberos ticket a session was made with ends and the server ends the
// session: its calls answer EINVAL. With a new ticket in the cache the call
// logs on again and succeeds; without one the logons are refused, and stop
// at two, as for a changed password. EINVAL for any other reason is the
// call's own answer: no new logon.
TEST(Session, ASessionEndedWithItsTicketLogsOnAgain) {
  Fixture f;
  f.server.add("/a", "x");
  ASSERT_EQ(statof(f.session, "/a"), 0);
  const uint64_t gen = f.server.gen;
  EXPECT_EQ(statof(f.session, "/bad:name"), -EINVAL);
  EXPECT_EQ(f.server.gen, gen);

  f.server.ended = true;  // a renewed ticket in the cache
  EXPECT_EQ(statof(f.session, "/a"), 0);
  EXPECT_EQ(f.server.gen, gen + 1);
  EXPECT_EQ(f.server.refused, 0);

  f.server.ended = true;  // no valid ticket any more
  f.server.given = "expired";
  for (int i = 0; i < 10; ++i) EXPECT_EQ(statof(f.session, "/a"), -EACCES) << i;
  EXPECT_EQ(f.server.refused, kMaxRefusals);
  EXPECT_EQ(f.reports, std::vector<bool>{true});
}

// A refusal that a later logon gets past (the password set back on the
// server) does not count against later ones.
TEST(Session, AnAcceptedLogonStartsTheCountOver) {
  Fixture f;
  f.server.add("/a", "x");
  f.server.password = "new";
  f.server.restart();
  EXPECT_EQ(statof(f.session, "/a"), -EACCES);
  EXPECT_EQ(f.gate.refusals(), 1);
  f.server.password = "old";
  EXPECT_EQ(statof(f.session, "/a"), 0);
  EXPECT_EQ(f.gate.refusals(), 0);
  EXPECT_TRUE(f.reports.empty());
}

// After a restart the first call succeeds; changes whose answer was lost
// are checked, not repeated.
TEST(Session, LostConnectionIsMadeAgainOnce) {
  Fixture f;
  f.server.add("/a", "x");
  f.server.add("/b", "y");
  f.server.restart();
  EXPECT_EQ(statof(f.session, "/a"), 0);

  struct {
    const char* what;
    std::function<int(Session&)> change;
    std::function<bool(FakeServer&)> done;
  } cases[] = {
      {"unlink", [](Session& s) { return s.unlink("/a"); },
       [](FakeServer& v) { return v.nodes.count("/a") == 0; }},
      {"mkdir", [](Session& s) { return s.mkdir("/d", 0700); },
       [](FakeServer& v) { return v.nodes.count("/d") == 1; }},
      {"rmdir", [](Session& s) { return s.rmdir("/d"); },
       [](FakeServer& v) { return v.nodes.count("/d") == 0; }},
      {"rename", [](Session& s) { return s.rename("/b", "/c"); },
       [](FakeServer& v) { return v.nodes.count("/b") == 0 && v.nodes.count("/c") == 1; }},
      {"exclusive create",
       [](Session& s) {
         uint64_t fh = 0;
         return s.open("/new", O_CREAT | O_EXCL | O_WRONLY, 0600, &fh);
       },
       [](FakeServer& v) { return v.nodes.count("/new") == 1; }},
  };
  for (const auto& c : cases) {
    f.server.landthenlose = true;
    EXPECT_EQ(c.change(f.session), 0) << c.what;
    EXPECT_TRUE(c.done(f.server)) << c.what;
  }

  // A listing cut off half way is made again, each name given once.
  f.server.landthenlose = true;
  std::vector<std::string> names;
  ASSERT_EQ(f.session.list("/", [&](const char* n, const struct stat&) { names.push_back(n); }), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"c", "new"}));
  EXPECT_EQ(f.server.refused, 0);

  // A server that does not answer: tried twice, then its errno.
  f.server.down = true;
  EXPECT_EQ(statof(f.session, "/c"), -ETIMEDOUT);
  EXPECT_FALSE(f.gate.blocked());
}

// An open file whose connection was lost is opened again by its path when
// that is still the same file; otherwise that file alone fails with EIO.
TEST(Session, StaleHandleIsOpenedAgainOrFailsAlone) {
  Fixture f;
  f.server.add("/kept", "kept");
  f.server.add("/replaced", "old");
  uint64_t kept = 0, replaced = 0;
  ASSERT_EQ(statof(f.session, "/kept"), 0);
  ASSERT_EQ(f.session.open("/kept", O_RDWR, 0, &kept), 0);
  ASSERT_EQ(statof(f.session, "/replaced"), 0);
  ASSERT_EQ(f.session.open("/replaced", O_RDONLY, 0, &replaced), 0);
  uint64_t created = 0;
  ASSERT_EQ(f.session.open("/created", O_CREAT | O_EXCL | O_WRONLY, 0600, &created), 0);
  ASSERT_EQ(statof(f.session, "/created"), 0);  // as the kernel asks after a create

  f.server.restart();
  f.server.add("/replaced", "new");  // another file under the name
  char buf[8] = {};
  EXPECT_EQ(f.session.write(kept, "KE", 2, 0), 2);
  EXPECT_EQ(f.server.nodes["/kept"].data, "KEpt");
  EXPECT_EQ(f.session.read(replaced, buf, sizeof buf, 0), -EIO);
  EXPECT_EQ(f.session.read(replaced, buf, sizeof buf, 0), -EIO);
  EXPECT_EQ(statof(f.session, "/replaced"), 0) << "other calls go on";
  EXPECT_EQ(f.session.write(created, "c", 1, 0), 1);
  EXPECT_EQ(f.server.nodes["/created"].data, "c");
  EXPECT_EQ(f.session.read(kept, buf, 4, 0), 4);
  EXPECT_EQ(f.session.close(replaced), 0);
  EXPECT_EQ(f.session.close(kept), 0);
  EXPECT_EQ(f.session.close(created), 0);
  EXPECT_TRUE(f.server.handles.empty());
}

}  // namespace
}  // namespace tavu::drive

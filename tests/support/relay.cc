#include "support/relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

namespace tavu::test {

namespace {

constexpr size_t kBuffer = 64 << 10;

int64_t nowus() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

sockaddr_in loopback(int port) {
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// One direction of one connection: what was read from `from` and waits to
// be written to `to`.
struct Pipe {
  int from = -1;
  int to = -1;
  std::string data;
  bool eof = false;
};

struct Link {
  int client = -1;
  int server = -1;
  Pipe up;    // client to server
  Pipe down;  // server to client
  bool dead = false;
  ~Link() {
    if (client >= 0) close(client);
    if (server >= 0) close(server);
  }
};

// The bytes one direction may send now: a bucket that fills at the rate
// and holds at most a tenth of a second's worth (at least one segment).
struct Bucket {
  double tokens = 0;
  int64_t last = nowus();
  void fill(uint64_t rate) {
    int64_t now = nowus();
    if (rate == 0) tokens = 0;  // a dead link lets nothing through
    double cap = std::max(static_cast<double>(rate) / 10, 1448.0);
    tokens = std::min(cap, tokens + static_cast<double>(rate) * static_cast<double>(now - last) / 1e6);
    last = now;
  }
};

}  // namespace

Relay::Relay(int target_port, uint64_t bytes_per_second, int listen_port)
    : target_(target_port), rate_(bytes_per_second) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr = loopback(listen_port);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    close(fd);
    return;
  }
  listen_ = fd;
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { loop(); });
}

Relay::~Relay() {
  if (listen_ < 0) return;
  if (write(wake_[1], "x", 1) < 0) {
  }
  if (thread_.joinable()) thread_.join();
  close(listen_);
  close(wake_[0]);
  close(wake_[1]);
}

void Relay::loop() {
  std::vector<std::unique_ptr<Link>> links;
  Bucket up, down;
  for (;;) {
    const uint64_t rate = rate_.load();
    up.fill(rate);
    down.fill(rate);
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
    bool throttled = false;
    for (auto& l : links) {
      for (Pipe* p : {&l->up, &l->down}) {
        short want = 0;
        if (!p->eof && p->data.size() < kBuffer) want |= POLLIN;
        fds.push_back({p->from, want, 0});
        Bucket& b = p == &l->up ? up : down;
        short out = 0;
        if (!p->data.empty()) {
          if (b.tokens >= 1)
            out = POLLOUT;
          else
            throttled = true;
        }
        fds.push_back({p->to, out, 0});
      }
    }
    int r = poll(fds.data(), fds.size(), throttled ? 5 : 200);
    if (r < 0 && errno != EINTR) return;
    if (fds[0].revents) return;
    size_t i = 2;
    for (auto& l : links) {
      for (Pipe* p : {&l->up, &l->down}) {
        const pollfd& in = fds[i++];
        const pollfd& out = fds[i++];
        if (in.revents & (POLLIN | POLLHUP | POLLERR)) {
          char buf[16 << 10];
          ssize_t n = read(p->from, buf, std::min(sizeof buf, kBuffer - p->data.size()));
          if (n > 0)
            p->data.append(buf, static_cast<size_t>(n));
          else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            p->eof = true;
        }
        Bucket& b = p == &l->up ? up : down;
        if ((out.revents & POLLOUT) && !p->data.empty() && b.tokens >= 1) {
          size_t allowed = std::min(p->data.size(), static_cast<size_t>(b.tokens));
          ssize_t n = write(p->to, p->data.data(), allowed);
          if (n > 0) {
            p->data.erase(0, static_cast<size_t>(n));
            b.tokens -= static_cast<double>(n);
            relayed_ += static_cast<uint64_t>(n);
          } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            l->dead = true;
          }
        } else if (out.revents & (POLLERR | POLLHUP)) {
          l->dead = true;
        }
        if (p->eof && p->data.empty()) {
          shutdown(p->to, SHUT_WR);
          if (l->up.eof && l->down.eof && l->up.data.empty() && l->down.data.empty()) l->dead = true;
        }
      }
    }
    std::erase_if(links, [](const std::unique_ptr<Link>& l) { return l->dead; });
    // New connections last: the descriptors polled above are the older ones'.
    if (fds[1].revents & POLLIN) {
      int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (c >= 0) {
        auto l = std::make_unique<Link>();
        l->client = c;
        l->server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = loopback(target_);
        if (l->server >= 0 &&
            connect(l->server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
          fcntl(l->server, F_SETFL, O_NONBLOCK);
          int one = 1;
          setsockopt(l->client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          setsockopt(l->server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          l->up = Pipe{l->client, l->server, {}, false};
          l->down = Pipe{l->server, l->client, {}, false};
          links.push_back(std::move(l));
        }
      }
    }

  }
}

}  // namespace tavu::test

// A loopback HTTP server that answers every request after a set delay, as sites on the real web
// take their time, for latency_bench.sh.
//
//   delay_server PORT DELAY_MS
//
// It listens on every address (all of 127.0.0.0/8 inside the bench's network namespace), reads a
// request, and DELAY_MS later answers "200 OK" with a two-byte body and closes. A path that
// holds "/dead/" is never answered: a site that accepts and then says nothing. One thread, epoll
// and a timer heap; it runs until killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <queue>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bench_server.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kAnswer[] =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nConnection: close\r\n\r\n"
    "ok";

struct Connection {
  std::string in;
  bool waiting = false;  // answered after its delay, or never
  uint64_t serial = 0;   // tells a reused descriptor from the one a timer was set for
};

}  // namespace

namespace bench = qp::bench;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: delay_server PORT DELAY_MS\n");
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  const auto delay = std::chrono::milliseconds(std::atoi(argv[2]));
  const bench::Listening listening =
      bench::ListenAndWatch(INADDR_ANY, static_cast<uint16_t>(std::atoi(argv[1])), 65535);
  if (listening.listener < 0) {
    std::perror("delay_server");
    return 1;
  }
  const int listener = listening.listener;
  const int epoll = listening.epoll;

  std::unordered_map<int, Connection> connections;
  using Due = std::pair<Clock::time_point, std::pair<int, uint64_t>>;
  std::priority_queue<Due, std::vector<Due>, std::greater<>> timers;
  uint64_t nextSerial = 1;
  auto drop = [&](int fd) { bench::Drop(epoll, fd, &connections); };

  std::vector<epoll_event> events(4096);
  char buffer[4096];
  for (;;) {
    int timeoutMs = -1;
    if (!timers.empty()) {
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(timers.top().first -
                                                                     Clock::now());
      timeoutMs = static_cast<int>(std::max<int64_t>(0, wait.count()));
    }
    const int n = epoll_wait(epoll, events.data(), static_cast<int>(events.size()), timeoutMs);
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == listener) {
        for (int client; (client = accept4(listener, nullptr, nullptr,
                                            SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
          Connection& c = connections[client];
          c = Connection();
          c.serial = nextSerial++;
          bench::WatchConnection(epoll, client);
        }
        continue;
      }
      auto it = connections.find(fd);
      if (it == connections.end()) continue;
      Connection& c = it->second;
      if (events[i].events & (EPOLLERR | EPOLLHUP | EPOLLRDHUP)) {
        drop(fd);
        continue;
      }
      const ssize_t got = read(fd, buffer, sizeof buffer);
      if (got <= 0) {
        if (got < 0 && errno == EAGAIN) continue;
        drop(fd);
        continue;
      }
      if (c.waiting) continue;
      c.in.append(buffer, static_cast<size_t>(got));
      if (c.in.find("\r\n\r\n") == std::string::npos) continue;
      c.waiting = true;
      if (c.in.find("/dead/") != std::string::npos) continue;  // never answered
      timers.push({Clock::now() + delay, {fd, c.serial}});
    }
    const auto now = Clock::now();
    while (!timers.empty() && timers.top().first <= now) {
      const auto [fd, serial] = timers.top().second;
      timers.pop();
      auto it = connections.find(fd);
      if (it == connections.end() || it->second.serial != serial) continue;
      [[maybe_unused]] ssize_t sent = send(fd, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
      drop(fd);
    }
  }
}
